#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ravelo::test {

// Runs the default main context until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void pump_for(std::chrono::milliseconds duration);

// A child process whose standard output we read. The main loop keeps running
// while we wait for it to end, so it can read the clipboard we serve.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv,
                 const std::optional<std::string>& input = std::nullopt);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output (without its line feed), waiting at most timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Waits for the end while serving the main loop; the exit status, or -1 on time-out.
  int wait(std::chrono::milliseconds timeout);
  // Everything written to standard output that was not read as lines.
  const std::string& output() const { return out_; }
  void terminate();

 private:
  void drain();
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int status_ = -1;
  std::string out_;
};

struct Run {
  int status;
  std::string out;
};

// Runs a command to its end (at most 20 s) with the main loop served meanwhile.
Run run(const std::vector<std::string>& argv, const std::optional<std::string>& input = std::nullopt);

// Another X client that takes CLIPBOARD on a connection of its own and holds
// it, offering nothing, until destroyed. Taking it needs no main loop of ours.
class ClipboardTaker {
 public:
  ClipboardTaker();
  ~ClipboardTaker();
  ClipboardTaker(const ClipboardTaker&) = delete;
  ClipboardTaker& operator=(const ClipboardTaker&) = delete;

 private:
  void* display_ = nullptr;
};

// Runs a command to its end without serving the main loop, as a program
// whose main thread is busy elsewhere would; the exit status.
int run_without_loop(const std::vector<std::string>& argv);

// The X modifier state of the keyboard's locks: LockMask and NumLock's bit.
unsigned int locked_modifiers();

}  // namespace ravelo::test
