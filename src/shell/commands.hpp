#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/window_host.hpp"
#include "shell/app.hpp"

namespace ravelo {

// The page's five commands, selected by their exact names; nullopt leaves any
// other name to the window host. Main thread only.
std::optional<platform::CommandResult> dispatch_command(App& app, std::string_view command,
                                                        const nlohmann::json& args);

}  // namespace ravelo
