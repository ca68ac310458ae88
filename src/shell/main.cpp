#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "common/diag.hpp"
#include "platform/window_host.hpp"
#include "shell/startup.hpp"

int main() {
  // While the process has one thread: changing the environment races with
  // every thread that reads it.
  ravelo::platform::prepare_window_host_environment();

  // Before anything else touches Xlib: WebKitGTK and our hotkey and XTest
  // connections are used from several threads.
  XInitThreads();
  // Hotkeys, copy and paste go through the X server, so the tray and the
  // window must live there too, also inside a Wayland session.
  gdk_set_allowed_backends("x11");
  // No command-line options of our own, and none for GTK either.
  if (!gtk_init_check(nullptr, nullptr)) ravelo::fatal("Failed to open the display");
  // The font map sets fontconfig up on a thread of pango's own; begun here,
  // that runs while the settings and the keyring are read instead of holding
  // up the tray's first size request.
  pango_cairo_font_map_get_default();
  ravelo::program_entry();
}
