#pragma once

#include <filesystem>
#include <optional>

namespace ravelo::testing {

// What platform::roaming_app_data_dir() answers in test programs linked with
// ravelo_fake_folders. Until a test sets it, a fresh folder of its own under
// the system's temporary folder, so that a forgetful test writes nothing
// into the working directory. Set nullopt to mean "no roaming folder".
void set_roaming_app_data_dir(std::optional<std::filesystem::path> dir);

}  // namespace ravelo::testing
