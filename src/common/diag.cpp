#include "common/diag.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ravelo {
namespace {
std::mutex g_mutex;
DiagCapture* g_capture = nullptr;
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

void debug_line(std::string_view text) {
  std::lock_guard lock(g_mutex);
  if (g_capture != nullptr) {
    g_capture->add(text);
    return;
  }
  std::string line;
  line.reserve(text.size() + 8);
  line.append("DEBUG: ").append(text).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace ravelo
