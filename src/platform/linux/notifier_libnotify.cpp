// Desktop notifications through libnotify (org.freedesktop.Notifications).
// notify_notification_show waits on D-Bus, and without a notification
// service it may wait for D-Bus activation to time out, so every notification
// is shown from one worker thread and notify() only queues it.
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/notifier.hpp"

namespace ravelo::platform {
namespace {

// The id of packaging/linux/ravelo.desktop, so that the service can find the
// program's name and icon.
constexpr const char* DESKTOP_ENTRY_ID = "ravelo";

// Beyond this many waiting notifications new ones are dropped: a service
// that hangs must not make the queue grow without bound.
constexpr std::size_t MAX_WAITING = 64;

struct Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, std::string>> waiting;
  bool closed = false;
};

// libnotify's state is process-wide; the first notifier names the program.
bool init_once(const std::string& app_id) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return notify_is_initted() || notify_init(app_id.c_str());
}

// A service that reads markup in bodies would swallow or garble a literal
// '<' or '&' (an error message may hold them); the user is to see the text
// as it is, so it is escaped for such a service only.
// nullopt when the service did not answer.
std::optional<bool> service_reads_markup() {
  GList* caps = notify_get_server_caps();
  if (!caps) return std::nullopt;
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    markup = markup || g_strcmp0(static_cast<char*>(c->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

void show_one(const std::string& title, const std::string& body, bool escape_body) {
  gchar* text = escape_body ? g_markup_escape_text(body.c_str(), -1) : g_strdup(body.c_str());
  NotifyNotification* n = notify_notification_new(title.c_str(), text, nullptr);
  g_free(text);
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(DESKTOP_ENTRY_ID));
  GError* error = nullptr;
  if (!notify_notification_show(n, &error) && error) g_error_free(error);
  g_object_unref(n);
}

void worker(std::shared_ptr<Queue> queue, std::string app_id) {
  // libnotify's D-Bus proxy delivers its signals to the context that was the
  // thread's default when it was made: keep them on this thread, away from
  // the main loop, and drain them after each notification.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool ready = init_once(app_id);
  // Asked when the first notification is due, and again until a service has
  // answered: it may start later than the program.
  std::optional<bool> markup;
  while (true) {
    std::pair<std::string, std::string> next;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->closed || !queue->waiting.empty(); });
      if (queue->waiting.empty()) break;
      next = std::move(queue->waiting.front());
      queue->waiting.pop_front();
    }
    if (ready) {
      if (!markup) markup = service_reads_markup();
      show_one(next.first, next.second, markup.value_or(false));
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_id) : queue_(std::make_shared<Queue>()) {
    // Detached: a notification stuck in D-Bus must not hold up whoever drops
    // the last reference; the thread owns the queue and ends once it is
    // closed and empty.
    std::thread(worker, queue_, std::move(app_id)).detach();
  }
  ~LibnotifyNotifier() override {
    {
      std::lock_guard lock(queue_->mutex);
      queue_->closed = true;
    }
    queue_->wake.notify_one();
  }

  void notify(std::string title, std::string body) override {
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->closed || queue_->waiting.size() >= MAX_WAITING) return;
      queue_->waiting.emplace_back(std::move(title), std::move(body));
    }
    queue_->wake.notify_one();
  }

 private:
  std::shared_ptr<Queue> queue_;
};

}  // namespace

std::shared_ptr<Notifier> make_notifier(std::string app_id) {
  return std::make_shared<LibnotifyNotifier>(std::move(app_id));
}

}  // namespace ravelo::platform
