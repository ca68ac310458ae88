// The one way back to the GUI thread: a FIFO drained by an idle source on
// GLib's default main context.

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/diag.hpp"
#include "platform/main_thread.hpp"

namespace ravelo::platform {
namespace {

// Static initialisation runs on the process's first thread, which is the one
// that runs GTK.
const std::thread::id g_main_thread = std::this_thread::get_id();

struct Dispatcher {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool scheduled = false;
};

Dispatcher& dispatcher() {
  static Dispatcher instance;
  return instance;
}

gboolean drain(gpointer) {
  Dispatcher& d = dispatcher();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(d.mutex);
    batch.swap(d.queue);
    d.scheduled = false;
  }
  // Anything posted while the batch runs comes later in a fresh idle source,
  // so the order of posting holds.
  for (auto& fn : batch) {
    // An exception must not unwind through GLib's C frames.
    try {
      fn();
    } catch (const std::exception& e) {
      debug_line(std::string("Dropped an exception from a main-thread task: ") + e.what());
    } catch (...) {
      debug_line("Dropped an exception from a main-thread task (not a std::exception)");
    }
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
  Dispatcher& d = dispatcher();
  bool schedule = false;
  {
    std::lock_guard lock(d.mutex);
    d.queue.push_back(std::move(fn));
    schedule = !d.scheduled;
    d.scheduled = true;
  }
  // g_idle_add_full attaches to the default context and wakes it up.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

bool run_on_main(std::function<void()> fn, std::chrono::milliseconds timeout) {
  if (on_main_thread()) {
    fn();
    return true;
  }

  enum class Stage { Waiting, Running, Done, Cancelled };
  struct Call {
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
    std::function<void()> fn;
  };
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);

  post_to_main([call] {
    {
      std::lock_guard lock(call->mutex);
      if (call->stage == Stage::Cancelled) return;
      call->stage = Stage::Running;
    }
    try {
      call->fn();
    } catch (...) {
    }
    call->fn = nullptr;  // drop the captures on the main thread, before waking the caller
    {
      std::lock_guard lock(call->mutex);
      call->stage = Stage::Done;
    }
    call->changed.notify_all();
  });

  std::unique_lock lock(call->mutex);
  if (call->changed.wait_for(lock, timeout, [&] { return call->stage != Stage::Waiting; })) {
    // Once it has started it finishes; its captures may refer to our caller.
    call->changed.wait(lock, [&] { return call->stage == Stage::Done; });
    return true;
  }
  call->stage = Stage::Cancelled;
  return false;
}

}  // namespace ravelo::platform
