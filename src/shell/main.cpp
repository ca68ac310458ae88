#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/diag.hpp"
#include "platform/keyboard.hpp"
#include "platform/window_host.hpp"
#include "shell/end_signals.hpp"
#include "shell/startup.hpp"

namespace {

// What the user sees without X: the plain failure, then what to look at.
[[noreturn]] void no_display() {
  std::fputs("Failed to open the display\n", stderr);
  std::fflush(stderr);
  const char* display = std::getenv("DISPLAY");
  std::string where =
      display == nullptr || *display == '\0'
          ? std::string("DISPLAY is not set")
          : "DISPLAY is \"" + std::string(display) + "\", but no X server could be opened there";
  ravelo::debug_line(where + "; Ravelo needs an X11 session, or XWayland in a Wayland session");
  std::_Exit(101);
}

}  // namespace

int main() {
  // While the process has one thread: changing the environment races with
  // every thread that reads it.
  ravelo::platform::prepare_window_host_environment();

  // Before anything else touches Xlib: WebKitGTK and our hotkey and XTest
  // connections are used from several threads.
  XInitThreads();
  // Before any other thread: a key our simulator holds would stay down in the
  // X server after a plain kill.
  ravelo::end_after_on_signals([] {
    using namespace std::chrono_literals;
    (void)ravelo::platform::release_all_simulated_keys(2s);
  });
  // Hotkeys, copy and paste go through the X server, so the tray and the
  // window must live there too, also inside a Wayland session.
  gdk_set_allowed_backends("x11");
  // No command-line options of our own, and none for GTK either.
  if (!gtk_init_check(nullptr, nullptr)) no_display();
  // The font map sets fontconfig up on a thread of pango's own; begun here,
  // that runs while the settings and the keyring are read instead of holding
  // up the tray's first size request.
  pango_cairo_font_map_get_default();
  ravelo::program_entry();
}
