#pragma once

namespace ravelo {

// Makes SIGTERM, SIGINT and SIGHUP end the process only after before_end has
// run, on a thread of its own (so it may use Xlib and locks, which a signal
// handler may not). The process then dies of the same signal, so whoever
// started it still sees why it ended. A signal that was ignored when the
// process started (nohup) stays ignored. Call while the process has one
// thread.
void end_after_on_signals(void (*before_end)());

}  // namespace ravelo
