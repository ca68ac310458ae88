// The CLIPBOARD selection's text through GTK, which is main-thread only. Other
// threads hand the work to the main thread and wait for it; reads use GTK's
// asynchronous request so the main loop keeps serving, which matters when the
// text being read is our own.
//
// A read asks for the UTF8_STRING bytes and takes all of them: GTK's text
// reading ends the text at its first NUL. Owners that offer no UTF8_STRING,
// or bytes that are not UTF-8, are read through GTK's text reading, which
// knows the older text targets.
//
// The text we set is served from our own buffer, moved in, with its length:
// gtk_clipboard_set_text would keep a copy that ends at the first NUL. The
// UTF-8 targets get every byte; the older ones go through GTK's conversion.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
GdkAtom utf8_plain_target() { return gdk_atom_intern_static_string("text/plain;charset=utf-8"); }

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

// GTK keeps the bytes it read until its retrieval timer next ticks, up to a
// second later, when a large selection's answer may be here and being pasted.
// It does not look at them again once it has handed them over, so the whole
// pages among them are given back as soon as they are copied.
constexpr std::size_t GIVE_BACK_FROM = 1024 * 1024;

void give_back_pages(const guchar* bytes, std::size_t length) {
  if (length < GIVE_BACK_FROM) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  const std::uintptr_t from = (start + page - 1) / page * page;
  const std::uintptr_t to = (start + length) / page * page;
  if (to > from) (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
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
  give_back_pages(gtk_selection_data_get_data(data), text->size());
  std::unique_ptr<ReadRef> read(static_cast<ReadRef*>(ref));
  (*read)->finish(std::move(text));
}

std::expected<std::string, std::string> no_text() {
  return std::unexpected(std::string("The clipboard holds no text"));
}

// The process has one CLIPBOARD, whichever object set it. GTK holds a Served
// for as long as it serves that text and hands it back through release().
struct Ownership {
  std::uint64_t last_set = 0;  // main thread only
  // The text GTK still serves, if it is the one set last; 0 when none.
  std::atomic<std::uint64_t> held{0};
  std::atomic<unsigned long> owner_window{0};

  // A connection of our own, so any thread can ask the X server who owns
  // CLIPBOARD without touching GTK's. It lives as long as the process: closing
  // it at exit could meet a server that is already gone.
  std::mutex x_mutex;
  Display* x = nullptr;
  Atom clipboard_atom = 0;
};

Ownership& ownership() {
  static Ownership instance;
  return instance;
}

struct Served {
  std::string text;
  std::uint64_t generation;
};

void serve(GtkClipboard*, GtkSelectionData* data, guint, gpointer user_data) {
  const auto* served = static_cast<const Served*>(user_data);
  const auto* bytes = reinterpret_cast<const guchar*>(served->text.data());
  auto length = static_cast<gint>(served->text.size());
  GdkAtom target = gtk_selection_data_get_target(data);
  if (target == utf8_target() || target == utf8_plain_target()) {
    gtk_selection_data_set(data, target, 8, bytes, length);
  } else {
    gtk_selection_data_set_text(data, served->text.data(), length);
  }
}

// Runs when another owner takes CLIPBOARD, or when we set a newer text (then
// from inside gtk_clipboard_set_with_data, before the newer one counts).
void release(GtkClipboard*, gpointer user_data) {
  auto* served = static_cast<Served*>(user_data);
  std::uint64_t generation = served->generation;
  ownership().held.compare_exchange_strong(generation, 0);
  delete served;
}

void open_own_connection(Ownership& own) {
  std::lock_guard lock(own.x_mutex);
  if (own.x != nullptr) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  own.x = XOpenDisplay(gdk_display_get_name(display));
  if (own.x != nullptr) own.clipboard_atom = XInternAtom(own.x, "CLIPBOARD", False);
}

// Main thread only.
bool take_clipboard(std::string text) {
  Ownership& own = ownership();
  open_own_connection(own);
  own.held = 0;
  auto* served = new Served{std::move(text), ++own.last_set};

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  bool taken =
      gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(count), serve, release, served);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete served;
    return false;
  }
  // As gtk_clipboard_set_text does: a clipboard manager may keep the text
  // after we exit.
  gtk_clipboard_set_can_store(clipboard(), nullptr, 0);

  GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
  own.owner_window = owner != nullptr && GDK_IS_X11_WINDOW(owner) ? gdk_x11_window_get_xid(owner) : 0;
  own.held = served->generation;
  return true;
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
    // GTK measures selection data in gint.
    if (text.size() > static_cast<std::size_t>(G_MAXINT)) {
      return std::unexpected(std::string("The text is too large for the clipboard"));
    }
    bool taken = false;
    bool ran = run_on_main([&] { taken = take_clipboard(std::move(text)); }, TIMEOUT);
    if (!ran) return std::unexpected(std::string("The main thread did not take the clipboard text in time"));
    if (!taken) return std::unexpected(std::string("Another application kept the clipboard"));
    return {};
  }

  bool holds_own_text() override {
    Ownership& own = ownership();
    if (own.held == 0) return false;
    // The main loop learns of a new owner only when it gets to the event; the
    // X server knows at once.
    std::lock_guard lock(own.x_mutex);
    if (own.x == nullptr) return true;
    return XGetSelectionOwner(own.x, own.clipboard_atom) == own.owner_window;
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_clipboard() { return std::make_shared<GtkTextClipboard>(); }

}  // namespace ravelo::platform
