/*
 * Runs a function to its end on a pthread with a chosen stack size. The Job is kept on the
 * caller's stack, which works because the caller joins the thread before returning. Exceptions are
 * caught inside the thread and come back as a flag.
 */
#include "shell/sized_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <utility>

namespace ravelo {
namespace {

struct Job {
  const char* name;
  std::function<void()> body;
  bool threw = false;
};

void* thread_start(void* arg) {
  auto* job = static_cast<Job*>(arg);
  pthread_setname_np(pthread_self(), job->name);
  try {
    job->body();
  } catch (...) {
    // Letting the exception leave the thread start would end the process, so it is recorded here
    // and turned into BodyFailed.
    job->threw = true;
  }
  return nullptr;
}

}  // namespace

std::expected<void, SizedThreadError> run_on_sized_thread(std::size_t stack_size, const char* name,
                                                          std::function<void()> body) {
  Job job{name, std::move(body)};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_start, &job);
    pthread_attr_destroy(&attr);
    // Joined only after a successful create; a failure in attr_init, setstacksize or create leaves
    // rc nonzero and becomes CannotCreate.
    if (rc == 0) pthread_join(thread, nullptr);
  }
  if (rc != 0)
    return std::unexpected(SizedThreadError{SizedThreadError::Kind::CannotCreate, std::strerror(rc)});
  if (job.threw) return std::unexpected(SizedThreadError{SizedThreadError::Kind::BodyFailed, {}});
  return {};
}

}  // namespace ravelo
