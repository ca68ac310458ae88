// The CLIPBOARD selection's text through GTK, which is main-thread only. Other
// threads hand the work to the main thread and wait for it; reads use GTK's
// asynchronous request so the main loop keeps serving, which matters when the
// text being read is our own.

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clipboard.hpp"
#include "platform/main_thread.hpp"

namespace ravelo::platform {
namespace {

constexpr std::chrono::seconds kTimeout{5};

struct PendingRead {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<std::string> text;
};

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  // The reference taken when the request was made; the reader may be gone.
  std::unique_ptr<std::shared_ptr<PendingRead>> owner(static_cast<std::shared_ptr<PendingRead>*>(data));
  PendingRead& read = **owner;
  {
    std::lock_guard lock(read.mutex);
    if (text != nullptr) read.text = text;
    read.done = true;
  }
  read.ready.notify_all();
}

std::expected<std::string, std::string> no_text() {
  return std::unexpected(std::string("The clipboard holds no text"));
}

class GtkTextClipboard final : public Clipboard {
 public:
  std::expected<std::string, std::string> get_text() override {
    if (on_main_thread()) {
      gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      if (text == nullptr) return no_text();
      std::string result(text);
      g_free(text);
      return result;
    }

    auto read = std::make_shared<PendingRead>();
    post_to_main([read] {
      gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_text,
                                 new std::shared_ptr<PendingRead>(read));
    });
    std::unique_lock lock(read->mutex);
    if (!read->ready.wait_for(lock, kTimeout, [&] { return read->done; })) {
      return std::unexpected(std::string("The clipboard did not answer in time"));
    }
    if (!read->text) return no_text();
    return std::move(*read->text);
  }

  std::expected<void, std::string> set_text(std::string text) override {
    bool ran = run_on_main(
        [&text] {
          gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                                 static_cast<gint>(text.size()));
        },
        kTimeout);
    if (!ran) return std::unexpected(std::string("The main thread did not take the clipboard text in time"));
    return {};
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<GtkTextClipboard>(); }

}  // namespace ravelo::platform
