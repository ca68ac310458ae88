#pragma once

namespace ravelo {

// The process's entry point: calls run.
[[noreturn]] void program_entry();

// Assembles the program from its parts and hands the main thread to the
// window host's event loop, which ends the process.
[[noreturn]] void run();

}  // namespace ravelo
