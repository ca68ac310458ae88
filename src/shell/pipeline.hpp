#pragma once

#include "platform/hotkeys.hpp"
#include "shell/app.hpp"

namespace ravelo {

// The receiver thread's body: runs hotkey_receiver_loop. Never returns.
[[noreturn]] void hotkey_thread_body(App& app, platform::HotkeyEventQueue& queue);

// Takes one event after another from the queue and handles each press
// completely before the next. Never returns.
[[noreturn]] void hotkey_receiver_loop(App& app, platform::HotkeyEventQueue& queue);

// One turn of the loop: everything that one event causes.
void handle_hotkey_event(App& app, const HotkeyEvent& event);

}  // namespace ravelo
