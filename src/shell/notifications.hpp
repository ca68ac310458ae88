#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace ravelo {

// Bodies of the start-up notification thread; exactly one of them runs.
void notify_started(App& app);
void notify_hotkey_conflicts(App& app, std::vector<std::string> conflicts);

// The most characters (code points) a notification body gets. No
// notification service shows more, and a body of many megabytes would make
// the session bus drop the program's connection, which ends the program.
inline constexpr std::size_t NOTIFICATION_BODY_LIMIT = 4000;

// The text whole when it fits, else its first NOTIFICATION_BODY_LIMIT - 1
// characters followed by "…", cut between UTF-8 characters.
std::string fit_notification_body(std::string text);

}  // namespace ravelo
