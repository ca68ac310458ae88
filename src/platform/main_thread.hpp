#pragma once

#include <chrono>
#include <functional>

namespace ravelo::platform {

// The one way back to the GUI thread. Defined by the linked backend.

// Queues fn to run on the main thread's event loop, in order of posting;
// returns at once.
void post_to_main(std::function<void()> fn);

// Runs fn on the main thread and waits until it has run, at most timeout.
// Runs fn inline when called on the main thread. False when fn had not
// started within timeout; it is then dropped and never runs. Once started, fn
// is waited for to the end, so it may refer to the caller's locals.
bool run_on_main(std::function<void()> fn, std::chrono::milliseconds timeout);

bool on_main_thread();

}  // namespace ravelo::platform
