// The end of the process lets go of what every simulator holds. It closes the
// simulators for good, so each case needs a process of its own.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "platform/keyboard.hpp"

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ravelo::platform {
namespace {

using namespace std::chrono_literals;

// Another client's view of which keys are down.
class KeyWatch {
 public:
  KeyWatch() : display_(XOpenDisplay(nullptr)) {}
  ~KeyWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  KeyWatch(const KeyWatch&) = delete;
  KeyWatch& operator=(const KeyWatch&) = delete;

  bool open() const { return display_ != nullptr; }

  bool down(KeySym sym) {
    std::array<char, 32> keys{};
    XQueryKeymap(display_, keys.data());
    KeyCode code = XKeysymToKeycode(display_, sym);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
  }

 private:
  Display* display_;
};

TEST(KeyboardEndX11, ReleasingAllKeysLetsGoOfEverySimulatorsKeysForGood) {
  KeyWatch watch;
  ASSERT_TRUE(watch.open());
  // A copy chord and a paste in the middle of their keys at once.
  auto copy = make_keyboard_simulator();
  auto paste = make_keyboard_simulator();
  ASSERT_TRUE(copy.has_value()) << copy.error();
  ASSERT_TRUE(paste.has_value()) << paste.error();
  ASSERT_TRUE((*copy)->key(VirtualKey::Control, KeyAction::Press).has_value());
  ASSERT_TRUE((*paste)->key(VirtualKey::Shift, KeyAction::Press).has_value());
  ASSERT_TRUE(watch.down(XK_Control_L));
  ASSERT_TRUE(watch.down(XK_Shift_L));

  EXPECT_TRUE(release_all_simulated_keys(1s));
  EXPECT_FALSE(watch.down(XK_Control_L));
  EXPECT_FALSE(watch.down(XK_Shift_L));

  // The chords go on as if nothing happened: none of it reaches the server.
  EXPECT_FALSE((*copy)->key(VirtualKey::Control, KeyAction::Press).has_value());
  EXPECT_FALSE((*paste)->click_in_chord(VirtualKey::V).has_value());
  EXPECT_FALSE(make_keyboard_simulator().has_value());
  EXPECT_FALSE(watch.down(XK_Control_L));
  copy->reset();
  paste->reset();
  EXPECT_FALSE(watch.down(XK_Control_L));
}

TEST(KeyboardEndX11, ReleasingAllKeysBeforeAnySimulatorExistsClosesThemToo) {
  EXPECT_TRUE(release_all_simulated_keys(1s));
  EXPECT_FALSE(make_keyboard_simulator().has_value());
}

}  // namespace
}  // namespace ravelo::platform
