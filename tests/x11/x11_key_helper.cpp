// Another X client for the hotkey tests.
//   x11_key_helper hold <mask> <keysym>  grabs the key on the root window, prints "ready", stays
//   x11_key_helper try <mask> <keysym>   exits 0 when the grab is granted, 3 when it is taken
//   x11_key_helper window                shows a focused window, prints "ready", then
//                                        "key <keysym> <state>" for every key press it gets
//                                        other than a modifier key
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int g_error = 0;
int on_error(Display*, XErrorEvent* event) {
  g_error = event->error_code;
  return 0;
}

int grab(Display* display, const char* mask_text, const char* keysym_text) {
  unsigned int mask = static_cast<unsigned int>(std::strtoul(mask_text, nullptr, 0));
  KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_text));
  if (code == 0) return 2;
  XSetErrorHandler(on_error);
  XGrabKey(display, code, mask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  return g_error == BadAccess ? 3 : g_error != 0 ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;

  if (std::strcmp(argv[1], "try") == 0 && argc == 4) {
    int rc = grab(display, argv[2], argv[3]);
    XCloseDisplay(display);
    return rc;
  }

  if (std::strcmp(argv[1], "hold") == 0 && argc == 4) {
    int rc = grab(display, argv[2], argv[3]);
    if (rc != 0) return rc;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }

  if (std::strcmp(argv[1], "window") == 0) {
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress) continue;
      KeySym sym = XLookupKeysym(&event.xkey, 0);
      if (IsModifierKey(sym)) continue;
      const char* name = XKeysymToString(sym);
      std::printf("key %s %u\n", name != nullptr ? name : "?", event.xkey.state);
      std::fflush(stdout);
    }
  }
  return 2;
}
