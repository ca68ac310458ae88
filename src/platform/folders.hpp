#pragma once

#include <filesystem>
#include <optional>

namespace ravelo::platform {

// The user's roaming application-data folder (on Linux the XDG user
// configuration folder), or nullopt when it cannot be found. Defined by the
// linked backend.
std::optional<std::filesystem::path> roaming_app_data_dir();

}  // namespace ravelo::platform
