#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace ravelo {

struct SizedThreadError {
  enum class Kind {
    CannotCreate,  // description: the system's error text
    BodyFailed,    // the body threw
  };
  Kind kind;
  std::string description;
};

// Runs body on a new thread with a stack of stack_size bytes and the given
// name (at most 15 characters), and waits until it has ended.
std::expected<void, SizedThreadError> run_on_sized_thread(std::size_t stack_size, const char* name,
                                                          std::function<void()> body);

}  // namespace ravelo
