// The CLIPBOARD selection's text through GTK, which is main-thread only. Other
// threads hand the work to the main thread and wait for it; reads use GTK's
// asynchronous request so the main loop keeps serving, which matters when the
// text being read is our own.
//
// A read asks for the UTF8_STRING bytes and takes all of them: GTK's text
// reading ends the text at its first NUL. Owners that offer no UTF8_STRING,
// or bytes that are not UTF-8, are read through GTK's text reading, which
// knows the older text targets.

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/clipboard.hpp"
#include "platform/main_thread.hpp"

namespace ravelo::platform {
namespace {

constexpr std::chrono::seconds TIMEOUT{5};

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

GdkAtom utf8_target() { return gdk_atom_intern_static_string("UTF8_STRING"); }

// UTF-8 with NULs in it: each piece between them must be valid.
bool is_utf8(const char* bytes, std::size_t length) {
  while (length > 0) {
    const void* nul = std::memchr(bytes, '\0', length);
    std::size_t piece = nul ? static_cast<const char*>(nul) - bytes : length;
    if (!g_utf8_validate(bytes, static_cast<gssize>(piece), nullptr)) return false;
    std::size_t step = nul ? piece + 1 : piece;
    bytes += step;
    length -= step;
  }
  return true;
}

std::optional<std::string> utf8_bytes(GtkSelectionData* data) {
  if (data == nullptr || gtk_selection_data_get_data_type(data) != utf8_target()) return std::nullopt;
  gint length = -1;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  if (bytes == nullptr || length < 0) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(bytes);
  if (!is_utf8(text, static_cast<std::size_t>(length))) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(length));
}

struct PendingRead {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<std::string> text;

  void finish(std::optional<std::string> result) {
    {
      std::lock_guard lock(mutex);
      text = std::move(result);
      done = true;
    }
    ready.notify_all();
  }
};

using ReadRef = std::shared_ptr<PendingRead>;

// The callbacks get a reference taken when the request was made; the reader
// may be gone.
void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<ReadRef> read(static_cast<ReadRef*>(data));
  (*read)->finish(text ? std::optional<std::string>(text) : std::nullopt);
}

void on_contents(GtkClipboard* board, GtkSelectionData* data, gpointer ref) {
  std::optional<std::string> text = utf8_bytes(data);
  if (!text) {
    gtk_clipboard_request_text(board, on_text, ref);
    return;
  }
  std::unique_ptr<ReadRef> read(static_cast<ReadRef*>(ref));
  (*read)->finish(std::move(text));
}

std::expected<std::string, std::string> no_text() {
  return std::unexpected(std::string("The clipboard holds no text"));
}

class GtkTextClipboard final : public Clipboard {
 public:
  std::expected<std::string, std::string> get_text() override {
    if (on_main_thread()) {
      GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard(), utf8_target());
      std::optional<std::string> text = utf8_bytes(data);
      if (data != nullptr) gtk_selection_data_free(data);
      if (text) return std::move(*text);
      gchar* fallback = gtk_clipboard_wait_for_text(clipboard());
      if (fallback == nullptr) return no_text();
      std::string result(fallback);
      g_free(fallback);
      return result;
    }

    auto read = std::make_shared<PendingRead>();
    post_to_main([read] {
      gtk_clipboard_request_contents(clipboard(), utf8_target(), on_contents, new ReadRef(read));
    });
    std::unique_lock lock(read->mutex);
    if (!read->ready.wait_for(lock, TIMEOUT, [&] { return read->done; })) {
      return std::unexpected(std::string("The clipboard did not answer in time"));
    }
    if (!read->text) return no_text();
    return std::move(*read->text);
  }

  std::expected<void, std::string> set_text(std::string text) override {
    bool ran = run_on_main(
        [&text] { gtk_clipboard_set_text(clipboard(), text.data(), static_cast<gint>(text.size())); },
        TIMEOUT);
    if (!ran) return std::unexpected(std::string("The main thread did not take the clipboard text in time"));
    return {};
  }

  // Not yet known with gtk_clipboard_set_text; served from our own buffer next.
  bool holds_own_text() override { return false; }
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<GtkTextClipboard>(); }

}  // namespace ravelo::platform
