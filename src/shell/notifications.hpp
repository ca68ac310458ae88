#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace ravelo {

// Bodies of the start-up notification thread; exactly one of them runs.
void notify_started(App& app);
void notify_hotkey_conflicts(App& app, std::vector<std::string> conflicts);

// What the user is told when keys stayed held down and Ravelo typed nothing,
// with the matching diagnostic lines.
inline constexpr const char* COPY_KEYS_HELD_LINE = "Copy not simulated: keys stayed held down.";
inline constexpr const char* PASTE_KEYS_HELD_LINE = "Paste not simulated: keys stayed held down.";
void notify_nothing_copied_keys_held(App& app);
void notify_paste_by_hand(App& app);

// One notice for any number of presses that waited too long to be run.
void notify_presses_skipped(App& app, std::size_t count);

// The most characters (code points) a notification body gets. No
// notification service shows more, and a body of many megabytes would make
// the session bus drop the program's connection, which ends the program.
inline constexpr std::size_t NOTIFICATION_BODY_LIMIT = 4000;

// The text whole when it fits, else its first NOTIFICATION_BODY_LIMIT - 1
// characters followed by "…", cut between UTF-8 characters.
std::string fit_notification_body(std::string text);

}  // namespace ravelo
