#pragma once
// What the GTK tray backend is built from, for tests that drive it through
// the X server (find the icon's window, see the menu open).
#include <gtk/gtk.h>

#include "platform/tray.hpp"

namespace ravelo::platform::gtk_tray {

// nullptr when the tray was not made by this backend.
GtkStatusIcon* status_icon(Tray& tray);
GtkMenu* menu(Tray& tray);

}  // namespace ravelo::platform::gtk_tray
