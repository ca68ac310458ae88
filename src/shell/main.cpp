#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "common/diag.hpp"
#include "shell/startup.hpp"

int main() {
  // Before anything else touches Xlib: WebKitGTK and our hotkey and XTest
  // connections are used from several threads.
  XInitThreads();
  // No command-line options of our own, and none for GTK either.
  if (!gtk_init_check(nullptr, nullptr)) ravelo::fatal("Failed to open the display");
  ravelo::program_entry();
}
