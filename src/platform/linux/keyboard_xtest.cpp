// Simulated key presses through the XTest extension. Every simulator of the
// process shares one Display connection, opened by the first one: a
// connection of its own would cost each press a new handshake with the
// server. Each simulator still keeps and releases its own keys; the shared
// record of live simulators lets the end of the process release them all.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard.hpp"
#include "platform/linux/own_keys.hpp"

namespace ravelo::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto FREE_KEYS_POLL = 10ms;

KeySym key_sym(VirtualKey key) {
  switch (key) {
    case VirtualKey::Control:
      return XK_Control_L;
    case VirtualKey::Shift:
      return XK_Shift_L;
    case VirtualKey::Alt:
      return XK_Alt_L;
    case VirtualKey::C:
      return x11::TYPED_LETTERS[0];
    case VirtualKey::V:
      return x11::TYPED_LETTERS[1];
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

class XTestKeyboard;

// The process's one XTest connection. Every use holds the mutex, so threads
// need not rely on Xlib's own locking.
struct SharedDisplay {
  std::timed_mutex mutex;
  Display* display = nullptr;
  std::set<XTestKeyboard*> live;
  // Set once the process is ending: no key goes out any more.
  bool closed = false;
};

SharedDisplay& shared_display() {
  // Never destroyed: detached threads may still use it while the process ends.
  static SharedDisplay* shared = new SharedDisplay;
  return *shared;
}

using KeyState = std::array<char, 32>;

bool is_down(const KeyState& keys, KeyCode code) { return (keys[code / 8] & (1 << (code % 8))) != 0; }

class XTestKeyboard final : public KeyboardSimulator {
 public:
  // Called with the shared mutex held.
  explicit XTestKeyboard(SharedDisplay& shared) : shared_(shared), display_(shared.display) {
    shared_.live.insert(this);
  }

  ~XTestKeyboard() override {
    std::lock_guard lock(shared_.mutex);
    shared_.live.erase(this);
    if (shared_.closed) return;
    release_held();
    XSync(display_, False);
  }

  // Called with the shared mutex held.
  void release_held() {
    for (KeyCode code : held_) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    held_.clear();
  }

  std::expected<void, std::string> key(VirtualKey key, KeyAction action) override {
    std::lock_guard lock(shared_.mutex);
    if (shared_.closed) return closed();
    KeyCode code = XKeysymToKeycode(display_, key_sym(key));
    if (code == 0) return no_key();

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

  bool wait_for_free_keys(std::chrono::milliseconds timeout) override {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard lock(shared_.mutex);
        if (shared_.closed) return false;
        if (nothing_else_down(query_keys())) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(FREE_KEYS_POLL);
    }
  }

  std::expected<bool, std::string> click_in_chord(VirtualKey key) override {
    std::lock_guard lock(shared_.mutex);
    if (shared_.closed) return closed();
    KeyCode code = XKeysymToKeycode(display_, key_sym(key));
    if (code == 0) return no_key();
    // With the server grabbed no other client's keys can come between the
    // look and the click; a physical key could only within one request.
    XGrabServer(display_);
    KeyState keys = query_keys();
    bool whole = !held_.empty() && nothing_else_down(keys) &&
                 std::all_of(held_.begin(), held_.end(), [&](KeyCode held) { return is_down(keys, held); });
    if (whole) {
      send(code, true);
      send(code, false);
    }
    XUngrabServer(display_);
    XSync(display_, False);
    return whole;
  }

 private:
  static std::unexpected<std::string> no_key() {
    return std::unexpected(std::string("The keyboard map has no key for this symbol"));
  }

  static std::unexpected<std::string> closed() {
    return std::unexpected(std::string("The program is ending; no more keys are sent"));
  }

  void send(KeyCode code, bool down) {
    if (down) x11::note_own_press(display_, code, held_);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    if (down) {
      held_.insert(code);
    } else {
      held_.erase(code);
    }
  }

  KeyState query_keys() {
    KeyState keys{};
    XQueryKeymap(display_, keys.data());
    return keys;
  }

  bool nothing_else_down(const KeyState& keys) const {
    for (int code = 0; code < 256; ++code) {
      auto key = static_cast<KeyCode>(code);
      if (is_down(keys, key) && !held_.contains(key)) return false;
    }
    return true;
  }

  // Releases every other key bound to this modifier that is down right now.
  void release_row(int row, KeyCode done) {
    KeyState keys = query_keys();
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return;
    for (int k = 0; k < map->max_keypermod; ++k) {
      KeyCode code = map->modifiermap[row * map->max_keypermod + k];
      if (code == 0 || code == done) continue;
      if (is_down(keys, code)) send(code, false);
    }
    XFreeModifiermap(map);
  }

  SharedDisplay& shared_;
  Display* display_;
  std::set<KeyCode> held_;
};

}  // namespace

std::expected<std::unique_ptr<KeyboardSimulator>, std::string> make_keyboard_simulator() {
  SharedDisplay& shared = shared_display();
  std::lock_guard lock(shared.mutex);
  if (shared.closed) return std::unexpected(std::string("The program is ending; no more keys are sent"));
  if (shared.display == nullptr) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::unexpected(std::string("Cannot open the X display"));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(display);
      return std::unexpected(std::string("The X server has no XTest extension"));
    }
    shared.display = display;
  }
  return std::make_unique<XTestKeyboard>(shared);
}

bool release_all_simulated_keys(std::chrono::milliseconds timeout) {
  SharedDisplay& shared = shared_display();
  std::unique_lock lock(shared.mutex, timeout);
  if (!lock) return false;
  shared.closed = true;
  if (shared.display == nullptr) return true;
  for (XTestKeyboard* keyboard : shared.live) keyboard->release_held();
  XSync(shared.display, False);
  return true;
}

}  // namespace ravelo::platform
