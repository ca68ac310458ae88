#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ravelo {

// Writes "DEBUG: <text>" and a line feed to standard output, flushed at once so
// that lines keep their order when the output is a pipe. Safe from any thread.
void debug_line(std::string_view text);

// Writes the message and a line feed to standard error and ends the process
// with exit code 101.
[[noreturn]] void fatal(std::string_view message);

// While alive, diagnostic lines go to this object (without the "DEBUG: "
// prefix) instead of standard output. For tests.
class DiagCapture {
 public:
  DiagCapture();
  ~DiagCapture();
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  std::vector<std::string> lines() const;

 private:
  friend void debug_line(std::string_view);
  void add(std::string_view line);
  struct Impl;
  Impl* impl_;
};

}  // namespace ravelo
