// Simulated key presses through the XTest extension, on a Display connection
// per simulator so that any thread may own one.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <set>
#include <string>

#include "platform/keyboard.hpp"

namespace ravelo::platform {
namespace {

KeySym key_sym(VirtualKey key) {
  switch (key) {
    case VirtualKey::Control:
      return XK_Control_L;
    case VirtualKey::Shift:
      return XK_Shift_L;
    case VirtualKey::Alt:
      return XK_Alt_L;
    case VirtualKey::C:
      return XK_c;
    case VirtualKey::V:
      return XK_v;
  }
  return NoSymbol;
}

// The X modifier row a modifier key belongs to, or -1 for ordinary keys.
int modifier_row(VirtualKey key) {
  switch (key) {
    case VirtualKey::Control:
      return ControlMapIndex;
    case VirtualKey::Shift:
      return ShiftMapIndex;
    case VirtualKey::Alt:
      return Mod1MapIndex;
    default:
      return -1;
  }
}

class XTestKeyboard final : public KeyboardSimulator {
 public:
  explicit XTestKeyboard(Display* display) : display_(display) {}

  ~XTestKeyboard() override {
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

  std::expected<void, std::string> key(VirtualKey key, KeyAction action) override {
    KeyCode code = XKeysymToKeycode(display_, key_sym(key));
    if (code == 0) return std::unexpected(std::string("The keyboard map has no key for this symbol"));

    switch (action) {
      case KeyAction::Press:
        send(code, true);
        break;
      case KeyAction::Release:
        send(code, false);
        // The user may still hold the same modifier on another key (right Control, right Alt).
        if (int row = modifier_row(key); row >= 0) release_row(row, code);
        break;
      case KeyAction::Click:
        send(code, true);
        send(code, false);
        break;
    }
    // Wait until the server has taken the events, so that pauses between
    // calls are pauses between the keys.
    XSync(display_, False);
    return {};
  }

 private:
  void send(KeyCode code, bool down) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    if (down) {
      held_.insert(code);
    } else {
      held_.erase(code);
    }
  }

  // Releases every other key bound to this modifier that is down right now.
  void release_row(int row, KeyCode done) {
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return;
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode code = map->modifiermap[row * map->max_keypermod + k];
      if (code == 0 || code == done) continue;
      if (keys[code / 8] & (1 << (code % 8))) send(code, false);
    }
    XFreeModifiermap(map);
  }

  Display* display_;
  std::set<KeyCode> held_;
};

}  // namespace

std::expected<std::unique_ptr<KeyboardSimulator>, std::string> make_keyboard_simulator() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(std::string("Cannot open the X display"));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(display);
    return std::unexpected(std::string("The X server has no XTest extension"));
  }
  return std::make_unique<XTestKeyboard>(display);
}

}  // namespace ravelo::platform
