#pragma once

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace ravelo {

// Bodies of the start-up notification thread; exactly one of them runs.
void notify_started(App& app);
void notify_hotkey_conflicts(App& app, std::vector<std::string> conflicts);

}  // namespace ravelo
