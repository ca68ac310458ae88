#include "shell/end_signals.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "common/diag.hpp"

namespace ravelo {
namespace {

// The signals are not blocked in the threads instead (for sigwait): the web
// processes WebKit spawns would inherit the mask through exec and could then
// not be ended with kill -TERM. A handler is reset by exec; the pipe is closed.
constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};

void on_end_signal(int signo) {
  int saved = errno;
  auto byte = static_cast<unsigned char>(signo);
  // Non-blocking: a second signal while the first is handled is dropped.
  ssize_t written = write(g_pipe[1], &byte, 1);
  (void)written;
  errno = saved;
}

[[noreturn]] void end_by(int signo) {
  std::fflush(nullptr);
  std::signal(signo, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signo);
  // Only reached if the default action somehow did not end the process.
  std::_Exit(128 + signo);
}

}  // namespace

void end_after_on_signals(void (*before_end)()) {
  if (pipe2(g_pipe, O_CLOEXEC) != 0) fatal("failed to create the signal pipe");
  fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);

  try {
    std::thread([before_end] {
      unsigned char byte = 0;
      for (;;) {
        ssize_t got = read(g_pipe[0], &byte, 1);
        if (got == 1) break;
        if (got < 0 && errno == EINTR) continue;
        return;
      }
      before_end();
      end_by(byte);
    }).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("failed to spawn thread: ") + error.what());
  }

  struct sigaction action {};
  action.sa_handler = on_end_signal;
  sigemptyset(&action.sa_mask);
  for (int signo : END_SIGNALS) sigaddset(&action.sa_mask, signo);
  action.sa_flags = SA_RESTART;
  for (int signo : END_SIGNALS) {
    struct sigaction before {};
    sigaction(signo, nullptr, &before);
    if (before.sa_handler == SIG_IGN) continue;
    sigaction(signo, &action, nullptr);
  }
}

}  // namespace ravelo
