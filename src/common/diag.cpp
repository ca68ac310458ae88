/*
 * Sends diagnostic lines either to the live DiagCapture or to standard output, and ends the
 * process on fatal errors. One global mutex guards the pointer to the current capture and
 * serialises the writes to standard output. Each capture keeps its own mutex for its line list.
 * The capture built last wins.
 */
#include "common/diag.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ravelo {
namespace {

std::mutex g_mutex;
DiagCapture* g_capture = nullptr;

// Texts may carry user data (a provider or model name edited by hand); a line
// break in one must not split the diagnostic into two lines.
std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct DiagCapture::Impl {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

DiagCapture::DiagCapture() : impl_(new Impl) {
  std::lock_guard lock(g_mutex);
  g_capture = this;
}

DiagCapture::~DiagCapture() {
  {
    std::lock_guard lock(g_mutex);
    // A capture that is destroyed after a newer one was built must leave the newer one registered.
    if (g_capture == this) g_capture = nullptr;
  }
  delete impl_;
}

std::vector<std::string> DiagCapture::lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

void DiagCapture::add(std::string_view line) {
  std::lock_guard lock(impl_->mutex);
  impl_->lines.emplace_back(line);
}

void debug_line(std::string_view raw) {
  std::string text = single_line(raw);
  std::lock_guard lock(g_mutex);
  if (g_capture != nullptr) {
    // `g_mutex` is still held here, and the destructor takes it before unregistering, so the
    // capture cannot unregister during this call.
    g_capture->add(text);
    return;
  }
  text.insert(0, "DEBUG: ");
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void fatal(std::string_view message) {
  // Standard output is flushed first so that earlier debug lines come out before the message.
  // `_Exit` then skips atexit handlers and static destructors.
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace ravelo
