// Global hotkeys through passive key grabs on the root window, on a Display
// connection of our own that a thread of our own services. A grab on a key
// we type ourselves freezes the keyboard on its press; that thread waits on
// nothing but the connection, so no wait of the main loop can hold the
// user's keyboard.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/hotkeys.hpp"
#include "platform/linux/own_keys.hpp"

namespace ravelo::platform {
namespace {

// Errors of the requests between begin and end of a TrapErrors; errors of
// other connections still reach the previous handler (GTK's). Used on the
// registering thread only, where GTK swaps the handler too, with the hotkey
// thread kept off the connection meanwhile; errors of other connections may
// come in on any thread.
class TrapErrors {
 public:
  explicit TrapErrors(Display* display) : display_(display) {
    XSync(display_, False);
    active_ = this;
    previous_ = XSetErrorHandler(&TrapErrors::handle);
  }
  ~TrapErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    active_ = nullptr;
  }
  TrapErrors(const TrapErrors&) = delete;
  TrapErrors& operator=(const TrapErrors&) = delete;

  // Waits for the server's answers and returns the first error code, or 0.
  int sync() {
    XSync(display_, False);
    return first_error_;
  }

 private:
  static int handle(Display* display, XErrorEvent* event) {
    TrapErrors* self = active_.load();
    if (self == nullptr || display != self->display_) {
      return self != nullptr && self->previous_ != nullptr ? self->previous_(display, event) : 0;
    }
    if (self->first_error_ == 0) self->first_error_ = event->error_code;
    return 0;
  }

  static inline std::atomic<TrapErrors*> active_ = nullptr;
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
  int first_error_ = 0;
};

std::string combination_text(const HotkeyCombo& combo) {
  std::string text;
  if (combo.modifiers & modifier::Control) text += "Ctrl+";
  if (combo.modifiers & modifier::Alt) text += "Alt+";
  if (combo.modifiers & modifier::Shift) text += "Shift+";
  if (combo.modifiers & modifier::Super) text += "Win+";
  if (combo.key >= keycode::F1 && combo.key < keycode::F1 + 12) {
    text += 'F';
    text += std::to_string(combo.key - keycode::F1 + 1);
  } else if (combo.key >= keycode::KeyA && combo.key < keycode::KeyA + 26) {
    text += static_cast<char>('A' + (combo.key - keycode::KeyA));
  } else if (combo.key >= keycode::Digit0 && combo.key < keycode::Digit0 + 10) {
    text += static_cast<char>('0' + (combo.key - keycode::Digit0));
  } else {
    text += "key " + std::to_string(combo.key);
  }
  return text;
}

KeySym key_sym(std::uint8_t key) {
  if (key >= keycode::F1 && key < keycode::F1 + 12) return XK_F1 + (key - keycode::F1);
  if (key >= keycode::KeyA && key < keycode::KeyA + 26) return XK_a + (key - keycode::KeyA);
  if (key >= keycode::Digit0 && key < keycode::Digit0 + 10) return XK_0 + (key - keycode::Digit0);
  return NoSymbol;
}

unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & modifier::Alt) mask |= Mod1Mask;
  if (modifiers & modifier::Control) mask |= ControlMask;
  if (modifiers & modifier::Shift) mask |= ShiftMask;
  if (modifiers & modifier::Super) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that NumLock sets, wherever the keymap puts it.
unsigned int num_lock_mask(Display* display) {
  unsigned int mask = 0;
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  if (num_lock != 0) {
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::string x_error_text(Display* display, int code) {
  std::array<char, 256> buffer{};
  XGetErrorText(display, code, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

class X11HotkeyService final : public HotkeyService {
 public:
  X11HotkeyService(Display* display, int wake_fd, HotkeyEventQueue& queue)
      : display_(display), wake_fd_(wake_fd), queue_(queue) {
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    detectable_repeat_ = supported == True;
    unsigned int num_lock = num_lock_mask(display_);
    lock_variants_ = {0u, static_cast<unsigned int>(LockMask), num_lock, LockMask | num_lock};
    // Without a NumLock bit the variants collapse to none and Lock.
    variant_count_ = num_lock != 0 ? 4 : 2;
    ignored_ = LockMask | num_lock;
  }

  ~X11HotkeyService() override {
    if (thread_.joinable()) {
      stopping_ = true;
      wake();
      thread_.join();
    }
    for (const auto& [id, grab] : grabs_) ungrab(grab);
    XCloseDisplay(display_);
    close(wake_fd_);
  }

  std::expected<void, std::string> start() {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("Cannot start the hotkey thread: ") + e.what());
    }
    pthread_setname_np(thread_.native_handle(), "ravelo-hotkeys");
    return {};
  }

  std::expected<void, HotkeyError> register_hotkey(const HotkeyCombo& combo) override {
    Use use(*this);
    const std::string already = "HotKey already registerd: " + combination_text(combo);
    if (grabs_.contains(combo.id))
      return std::unexpected(HotkeyError{HotkeyError::Kind::AlreadyTaken, already});

    KeySym sym = key_sym(combo.key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) {
      return std::unexpected(HotkeyError{
          HotkeyError::Kind::System, "No key code for " + combination_text(combo) + " in the keyboard map"});
    }
    Grab grab{code, x_modifiers(combo.modifiers), is_typed_letter(code)};

    int error = 0;
    {
      TrapErrors trap(display_);
      for (int i = 0; i < variant_count_; ++i) {
        // A key that we type ourselves freezes the keyboard on its press until
        // we have told our press from the user's (on_press).
        XGrabKey(display_, grab.keycode, grab.modifiers | lock_variants_[i], root_, False, GrabModeAsync,
                 grab.replayable ? GrabModeSync : GrabModeAsync);
      }
      error = trap.sync();
      // Some variants may have been granted before one failed; give them back.
      if (error != 0) ungrab(grab);
    }
    if (error == BadAccess) return std::unexpected(HotkeyError{HotkeyError::Kind::AlreadyTaken, already});
    if (error != 0) {
      return std::unexpected(HotkeyError{HotkeyError::Kind::System, "X error " + std::to_string(error) +
                                                                        " (" + x_error_text(display_, error) +
                                                                        ") while grabbing " +
                                                                        combination_text(combo)});
    }
    grabs_.emplace(combo.id, grab);
    return {};
  }

  std::expected<void, HotkeyError> unregister_hotkey(const HotkeyCombo& combo) override {
    Use use(*this);
    auto found = grabs_.find(combo.id);
    if (found == grabs_.end()) {
      return std::unexpected(
          HotkeyError{HotkeyError::Kind::System, combination_text(combo) + " is not registered"});
    }
    Grab grab = found->second;
    grabs_.erase(found);
    for (auto it = down_.begin(); it != down_.end();) {
      it = it->second == combo.id ? down_.erase(it) : std::next(it);
    }
    {
      // An error here would otherwise reach GTK's handler, which aborts on it.
      TrapErrors trap(display_);
      ungrab(grab);
    }
    return {};
  }

 private:
  // The connection for a registration call. Its round trips may read events
  // that the hotkey thread has not seen yet, so that thread looks again.
  class Use {
   public:
    explicit Use(X11HotkeyService& service) : service_(service), lock_(service.mutex_) {}
    ~Use() { service_.wake(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    X11HotkeyService& service_;
    std::lock_guard<std::mutex> lock_;
  };

  struct Grab {
    KeyCode keycode;
    unsigned int modifiers;
    bool replayable;  // grabbed with the keyboard frozen on activation
  };

  // The hotkey thread: sleeps on the connection and the wake-up counter,
  // handles whatever has come in, and nothing else.
  void serve() {
    const int x_fd = ConnectionNumber(display_);
    while (!stopping_) {
      {
        std::lock_guard lock(mutex_);
        dispatch_events();
      }
      std::array<pollfd, 2> fds{pollfd{x_fd, POLLIN, 0}, pollfd{wake_fd_, POLLIN, 0}};
      if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)read(wake_fd_, &count, sizeof count);
      }
    }
  }

  void wake() {
    std::uint64_t one = 1;
    (void)write(wake_fd_, &one, sizeof one);
  }

  // With the lock held. XPending reads what the socket holds without waiting.
  void dispatch_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress) {
        on_press(event.xkey);
      } else if (event.type == KeyRelease) {
        if (!detectable_repeat_ && is_repeat(event.xkey)) continue;
        on_release(event.xkey);
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
      }
    }
  }

  bool is_typed_letter(KeyCode code) const {
    for (KeySym sym : x11::TYPED_LETTERS) {
      if (XKeysymToKeycode(display_, sym) == code) return true;
    }
    return false;
  }

  void ungrab(const Grab& grab) {
    for (int i = 0; i < variant_count_; ++i) {
      XUngrabKey(display_, grab.keycode, grab.modifiers | lock_variants_[i], root_);
    }
  }

  void on_press(const XKeyEvent& key) {
    bool replayable = false;
    const std::uint32_t* found = nullptr;
    unsigned int mods = key.state & ~ignored_ & x11::CHORD_MODIFIERS;
    for (const auto& [id, grab] : grabs_) {
      if (grab.keycode != key.keycode) continue;
      replayable = replayable || grab.replayable;
      if (grab.modifiers == mods) found = &id;
    }
    // A held key repeats its press; the combination was already reported.
    bool repeat = down_.contains(key.keycode);
    // Our own Ctrl+V (or Ctrl+C) is no hotkey press: the server hands it to
    // the application in front as if nobody had grabbed it. Any other press
    // of such a key lets the frozen keyboard go on.
    bool own = replayable && found != nullptr && !repeat && x11::take_own_press(key.keycode, mods);
    if (replayable) thaw(own);
    if (repeat || own || found == nullptr) return;
    down_.emplace(key.keycode, *found);
    queue_.push(HotkeyEvent{*found, HotkeyState::Pressed});
  }

  // Without effect when the keyboard is not frozen for us.
  void thaw(bool replay) {
    XAllowEvents(display_, replay ? ReplayKeyboard : AsyncKeyboard, CurrentTime);
    XFlush(display_);
  }

  // The main key going up ends the press, whatever the modifiers do meanwhile.
  void on_release(const XKeyEvent& key) {
    auto found = down_.find(key.keycode);
    if (found == down_.end()) return;
    std::uint32_t id = found->second;
    down_.erase(found);
    queue_.push(HotkeyEvent{id, HotkeyState::Released});
  }

  // Without detectable auto-repeat a held key shows as release + press with the
  // same time stamp.
  bool is_repeat(const XKeyEvent& release) {
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    if (next.type == KeyPress && next.xkey.keycode == release.keycode && next.xkey.time == release.time) {
      XNextEvent(display_, &next);
      // The repeated press may have taken a grab that froze the keyboard again.
      thaw(false);
      return true;
    }
    return false;
  }

  Display* display_;
  int wake_fd_;
  HotkeyEventQueue& queue_;
  Window root_ = 0;
  bool detectable_repeat_ = false;
  std::array<unsigned int, 4> lock_variants_{};
  int variant_count_ = 0;
  unsigned int ignored_ = 0;
  // The connection and everything below: the hotkey thread holds it only
  // while it handles what came in, never while it waits.
  std::mutex mutex_;
  std::map<std::uint32_t, Grab> grabs_;    // by combination id
  std::map<KeyCode, std::uint32_t> down_;  // main key held -> combination id
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<HotkeyService>, std::string> make_hotkey_service(HotkeyEventQueue& queue) {
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::unexpected(std::string("Cannot make the hotkey thread's wake-up counter"));
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    close(wake_fd);
    return std::unexpected(std::string("Cannot open the X display"));
  }
  auto service = std::make_unique<X11HotkeyService>(display, wake_fd, queue);
  if (auto started = service->start(); !started) return std::unexpected(std::move(started.error()));
  return service;
}

}  // namespace ravelo::platform
