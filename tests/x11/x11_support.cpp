/*
 * Support code for the X11 tests: it runs other programs while the GLib default main context keeps
 * turning, and it holds the test program's main. Child forks a command with its standard output on
 * a non-blocking pipe and optional standard input, and gathers that output through drain, which
 * read_line, wait and terminate all call. wait polls waitpid inside pump_until, so the context is
 * served until the child ends; run wraps this with a 20 s limit, while run_without_loop blocks
 * without pumping. locked_modifiers and ClipboardTaker each open an X connection of their own.
 */
#include "x11_support.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace ravelo::test {

using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // The iteration never blocks; when it dispatched nothing, a 2 ms sleep keeps the loop from
    // spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return done();
}

void pump_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The extra second keeps pump_until's own limit from cutting the wait short, so the predicate is
  // what ends it.
  pump_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

Child::Child(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  int out_pipe[2];
  int in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
  if (input && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  // Built before fork: the child may only make async-signal-safe calls.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (input) {
      dup2(in_pipe[0], STDIN_FILENO);
      close(in_pipe[0]);
      close(in_pipe[1]);
    } else {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
    }
    execvp(args[0], args.data());
    // Reached only when execvp fails; 127 is the status shells give for a command not found.
    _exit(127);
  }
  // Unless the parent closes its copy of the write end, reads would never see end of file.
  close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  // Non-blocking, so drain returns once the pipe is empty instead of waiting for more.
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  if (input) {
    close(in_pipe[0]);
    // The commands fed this way read all of their input before they need us.
    std::size_t written = 0;
    while (written < input->size()) {
      ssize_t n = write(in_pipe[1], input->data() + written, input->size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    close(in_pipe[1]);
  }
}

Child::~Child() {
  // A child still running is sent SIGTERM and reaped, so no zombie is left.
  if (!exited_) terminate();
  if (out_fd_ >= 0) close(out_fd_);
}

void Child::drain() {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n > 0) {
      out_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // EINTR retries; end of file, EAGAIN or any other error ends the drain.
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain();
    // Only whole lines are returned; a trailing fragment stays in out_ and shows in output().
    if (auto nl = out_.find('\n'); nl != std::string::npos) {
      std::string line = out_.substr(0, nl);
      out_.erase(0, nl + 1);
      return line;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    poll(&p, 1, 20);
  }
}

int Child::wait(std::chrono::milliseconds timeout) {
  pump_until(
      [&] {
        drain();
        // Draining here keeps the child from blocking on a full pipe; WNOHANG lets the pump go on
        // while it runs.
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return exited_;
      },
      timeout);
  drain();
  if (!exited_) return -1;
  // A death by signal maps to 128 plus its number, as shells report it: SIGTERM (15) gives 143.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

void Child::terminate() {
  if (exited_ || pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, &status_, 0);
  exited_ = true;
  drain();
}

Run run(const std::vector<std::string>& argv, const std::optional<std::string>& input) {
  Child child(argv, input);
  // On a time-out the status is -1, and the destructor then terminates the child.
  int status = child.wait(20s);
  return Run{status, child.output()};
}

int run_without_loop(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

unsigned int locked_modifiers() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XCloseDisplay(display);
  return state.locked_mods;
}

ClipboardTaker::ClipboardTaker() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no display for the clipboard taker");
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
  // The display stays open, since closing the connection would give up the ownership.
  XSync(display, False);
  display_ = display;
}

ClipboardTaker::~ClipboardTaker() { XCloseDisplay(static_cast<Display*>(display_)); }

}  // namespace ravelo::test

int main(int argc, char** argv) {
  // Must come before any other Xlib call, so that connections may be used from more than one
  // thread.
  XInitThreads();
  testing::InitGoogleTest(&argc, argv);
  // Runs after GoogleTest has taken its own flags; without a display no test can run, so the
  // program exits with 1.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
