#pragma once

#include <chrono>

#include "platform/hotkeys.hpp"
#include "shell/app.hpp"

namespace ravelo {

// The receiver thread's body: runs hotkey_receiver_loop. Never returns.
[[noreturn]] void hotkey_thread_body(App& app, platform::HotkeyEventQueue& queue);

// Takes one event after another from the queue and handles each press
// completely before the next. Never returns.
[[noreturn]] void hotkey_receiver_loop(App& app, platform::HotkeyEventQueue& queue);

// Everything that one event causes.
void handle_hotkey_event(App& app, const HotkeyEvent& event);

// A press that waited in the queue longer than this is not run.
inline constexpr std::chrono::seconds STALE_PRESS_AGE{60};

// One turn of the loop: waits for the next event and handles it. A press
// that waited too long is skipped, with the stale ones queued right behind
// it, and the user is told once for them all; the first fresh event after
// them is handled.
void handle_next_events(App& app, platform::HotkeyEventQueue& queue);

}  // namespace ravelo
