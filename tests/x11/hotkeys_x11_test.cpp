// The X11 hotkey service against a real X server, pressed through xdotool.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/diag.hpp"
#include "platform/hotkeys.hpp"
#include "platform/keyboard.hpp"
#include "platform/linux/own_keys.hpp"
#include "shell/hotkey_parser.hpp"
#include "shell/hotkey_registration.hpp"
#include "x11_support.hpp"

namespace ravelo {

void PrintTo(const HotkeyEvent& event, std::ostream* out) {
  *out << (event.state == HotkeyState::Pressed ? "Pressed " : "Released ") << event.id;
}

namespace {

using namespace std::chrono_literals;
using platform::HotkeyError;
using test::Child;
using test::pump_for;
using test::run;
using test::run_without_loop;

constexpr std::uint32_t CTRL_ALT_P = 589858;
const std::string KEY_HELPER = RAVELO_X11_KEY_HELPER;
constexpr const char* CTRL_ALT_MASK = "12";  // ControlMask | Mod1Mask

HotkeyCombo combo(const char* text) { return parse_hotkey(text).value(); }

class HotkeysX11 : public testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::make_hotkey_service(queue_);
    ASSERT_TRUE(made.has_value()) << made.error();
    service_ = std::move(*made);
  }

  HotkeyRegistrar take_registrar() {
    return HotkeyRegistrar::create(
               [this]() -> std::expected<std::unique_ptr<platform::HotkeyService>, std::string> {
                 return std::move(service_);
               })
        .value();
  }

  void press(const std::string& keys) { ASSERT_EQ(run({"xdotool", "key", keys}).status, 0); }

  // What the service reported, once it has had time to report everything.
  std::vector<HotkeyEvent> events() {
    pump_for(300ms);
    std::vector<HotkeyEvent> seen;
    while (auto event = queue_.receive_for(0ms)) seen.push_back(*event);
    return seen;
  }

  static std::vector<HotkeyEvent> pair(std::uint32_t id) {
    return {{id, HotkeyState::Pressed}, {id, HotkeyState::Released}};
  }

  platform::HotkeyEventQueue queue_;
  std::unique_ptr<platform::HotkeyService> service_;
};

TEST_F(HotkeysX11, APressGivesOnePressedThenOneReleased) {
  ASSERT_TRUE(service_->register_hotkey(combo("Ctrl+Alt+P")).has_value());
  press("ctrl+alt+p");
  EXPECT_EQ(events(), pair(CTRL_ALT_P));
  // Other modifiers with the same key are another combination.
  press("ctrl+alt+shift+p");
  press("ctrl+p");
  press("p");
  EXPECT_TRUE(events().empty());
}

TEST_F(HotkeysX11, HoldingTheCombinationGivesOnePair) {
  ASSERT_TRUE(service_->register_hotkey(combo("Ctrl+Alt+P")).has_value());
  ASSERT_EQ(run({"xdotool", "keydown", "ctrl+alt+p"}).status, 0);
  pump_for(1500ms);  // long enough for the server's auto-repeat to start
  EXPECT_EQ(events(), (std::vector<HotkeyEvent>{{CTRL_ALT_P, HotkeyState::Pressed}}));
  ASSERT_EQ(run({"xdotool", "keyup", "p"}).status, 0);
  ASSERT_EQ(run({"xdotool", "keyup", "ctrl+alt"}).status, 0);
  EXPECT_EQ(events(), (std::vector<HotkeyEvent>{{CTRL_ALT_P, HotkeyState::Released}}));
}

TEST_F(HotkeysX11, ModifiersLetGoFirstStillEndThePress) {
  ASSERT_TRUE(service_->register_hotkey(combo("Ctrl+Alt+P")).has_value());
  ASSERT_EQ(
      run({"sh", "-c", "xdotool keydown ctrl+alt+p && xdotool keyup ctrl+alt && xdotool keyup p"}).status, 0);
  EXPECT_EQ(events(), pair(CTRL_ALT_P));
}

TEST_F(HotkeysX11, FiresWithNumLockAndCapsLockOn) {
  ASSERT_TRUE(service_->register_hotkey(combo("Ctrl+Shift+X")).has_value());
  press("Num_Lock");
  press("Caps_Lock");
  unsigned int locks = test::locked_modifiers();
  ASSERT_TRUE(locks & 0x02u);  // LockMask
  ASSERT_TRUE(locks & 0x10u);  // Mod2Mask, where Xvfb's keymap puts NumLock
  press("ctrl+shift+x");
  EXPECT_EQ(events(), pair(combo("Ctrl+Shift+X").id));
}

TEST_F(HotkeysX11, CombinationHeldByAnotherClientIsAConflict) {
  Child other({KEY_HELPER, "hold", CTRL_ALT_MASK, "p"});
  ASSERT_EQ(other.read_line(5s), "ready");

  auto direct = service_->register_hotkey(combo("Ctrl+Alt+P"));
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().kind, HotkeyError::Kind::AlreadyTaken);
  EXPECT_EQ(direct.error().description, "HotKey already registerd: Ctrl+Alt+P");

  HotkeyRegistrar registrar = take_registrar();
  DiagCapture diag;
  auto conflicts = register_action_hotkeys(
      registrar, {Action{"1", "Polish", "Ctrl+Alt+P", "p"}, Action{"2", "Shorten", "Ctrl+Shift+X", "p"}});
  EXPECT_EQ(conflicts, std::vector<std::string>{"Polish (Ctrl+Alt+P)"});
  EXPECT_EQ(diag.lines(), (std::vector<std::string>{
                              "Failed to register hotkey Ctrl+Alt+P: HotKey already registerd: Ctrl+Alt+P",
                              "Registered Ctrl+Shift+X",
                          }));
  press("ctrl+alt+p");
  press("ctrl+shift+x");
  EXPECT_EQ(events(), pair(combo("Ctrl+Shift+X").id));
}

TEST_F(HotkeysX11, APartlyTakenCombinationIsGivenBackWhole) {
  // The other client holds only the NumLock variant; ours without locks was
  // granted first and must be let go again.
  Child other({KEY_HELPER, "hold", "28", "p"});  // Control | Mod1 | Mod2
  ASSERT_EQ(other.read_line(5s), "ready");
  auto registered = service_->register_hotkey(combo("Ctrl+Alt+P"));
  ASSERT_FALSE(registered.has_value());
  EXPECT_EQ(registered.error().kind, HotkeyError::Kind::AlreadyTaken);
  EXPECT_EQ(run({KEY_HELPER, "try", CTRL_ALT_MASK, "p"}).status, 0);
  EXPECT_EQ(run({KEY_HELPER, "try", "14", "p"}).status, 0);  // with Lock
}

TEST_F(HotkeysX11, UnregisterAndDestructionGiveTheKeyBack) {
  ASSERT_TRUE(service_->register_hotkey(combo("Ctrl+Alt+P")).has_value());
  auto again = service_->register_hotkey(combo("control + alt + p"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, HotkeyError::Kind::AlreadyTaken);
  EXPECT_EQ(run({KEY_HELPER, "try", CTRL_ALT_MASK, "p"}).status, 3);

  ASSERT_TRUE(service_->unregister_hotkey(combo("Ctrl+Alt+P")).has_value());
  EXPECT_FALSE(service_->unregister_hotkey(combo("Ctrl+Alt+P")).has_value());
  EXPECT_EQ(run({KEY_HELPER, "try", CTRL_ALT_MASK, "p"}).status, 0);

  ASSERT_TRUE(service_->register_hotkey(combo("Win+F12")).has_value());
  service_.reset();
  EXPECT_EQ(run({KEY_HELPER, "try", "64", "F12"}).status, 0);  // Mod4Mask
}

// The CopyQ model: fire and check, move the hotkey away, fire and check that
// the application in front now gets the keys and we do not.
TEST_F(HotkeysX11, ReregisteringMovesTheHotkeyAtOnce) {
  HotkeyRegistrarState state;
  state.lock()->emplace(take_registrar());
  std::vector<Action> before = {Action{"1", "Polish", "Ctrl+Alt+P", "p"}};
  std::vector<Action> after = {Action{"1", "Polish", "Ctrl+Alt+O", "p"}};
  ASSERT_TRUE(register_action_hotkeys(**state.lock(), before).empty());

  Child front({KEY_HELPER, "window"});
  ASSERT_EQ(front.read_line(5s), "ready");

  press("ctrl+alt+p");
  EXPECT_EQ(events(), pair(CTRL_ALT_P));
  EXPECT_EQ(front.read_line(200ms), std::nullopt);

  DiagCapture diag;
  reregister_hotkeys(state, before, after);
  EXPECT_TRUE(diag.lines().empty());

  press("ctrl+alt+p");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(front.read_line(10s), "key p 12");

  press("ctrl+alt+o");
  EXPECT_EQ(events(), pair(combo("Ctrl+Alt+O").id));
  EXPECT_EQ(front.read_line(200ms), std::nullopt);
}

// Our own Ctrl+V and Ctrl+C go to the application in front, as the paste and
// the copy need, and set nothing off; the user's own press of the same
// combination right after is the hotkey again.
TEST_F(HotkeysX11, OurOwnChordOfAHotkeyGoesToTheApplication) {
  using platform::KeyAction;
  using platform::VirtualKey;
  Child front({KEY_HELPER, "window"});
  ASSERT_EQ(front.read_line(5s), "ready");
  struct Case {
    const char* hotkey;
    VirtualKey letter;
    bool in_chord;
    const char* seen;
    const char* user_keys;
  };
  for (const Case& c : {Case{"Ctrl+V", VirtualKey::V, true, "key v 4", "ctrl+v"},
                        Case{"Ctrl+C", VirtualKey::C, false, "key c 4", "ctrl+c"}}) {
    SCOPED_TRACE(c.hotkey);
    ASSERT_TRUE(service_->register_hotkey(combo(c.hotkey)).has_value());
    {
      auto keyboard = platform::make_keyboard_simulator();
      ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
      auto& k = **keyboard;
      ASSERT_TRUE(k.key(VirtualKey::Control, KeyAction::Press).has_value());
      if (c.in_chord) {
        EXPECT_EQ(k.click_in_chord(c.letter), true);
      } else {
        EXPECT_TRUE(k.key(c.letter, KeyAction::Click).has_value());
      }
      ASSERT_TRUE(k.key(VirtualKey::Control, KeyAction::Release).has_value());
    }
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(front.read_line(10s), c.seen);

    press(c.user_keys);
    EXPECT_EQ(events(), pair(combo(c.hotkey).id));
    EXPECT_EQ(front.read_line(200ms), std::nullopt);
  }
}

// A grab that freezes the keyboard is let go by the service alone: here no
// main loop runs at all, as when the main thread waits on the keyring.
TEST_F(HotkeysX11, AFrozenKeyboardGoesOnWhileNoMainLoopRuns) {
  Child front({KEY_HELPER, "window"});
  ASSERT_EQ(front.read_line(5s), "ready");
  for (const char* hotkey : {"Ctrl+V", "Ctrl+C"}) {
    SCOPED_TRACE(hotkey);
    std::string keys = std::string("ctrl+") + static_cast<char>(hotkey[5] - 'A' + 'a');
    ASSERT_TRUE(service_->register_hotkey(combo(hotkey)).has_value());
    ASSERT_EQ(run_without_loop({"xdotool", "key", keys}), 0);
    ASSERT_EQ(run_without_loop({"xdotool", "key", "x"}), 0);
    auto sent = std::chrono::steady_clock::now();
    // Generous for a loaded machine; frozen, the key would never come.
    EXPECT_EQ(front.read_line(10s), "key x 0")
        << "after "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
               .count()
        << " ms; seen: " << front.output();
    EXPECT_EQ(queue_.receive_for(10s), (HotkeyEvent{combo(hotkey).id, HotkeyState::Pressed}));
    EXPECT_EQ(queue_.receive_for(10s), (HotkeyEvent{combo(hotkey).id, HotkeyState::Released}));
    ASSERT_TRUE(service_->unregister_hotkey(combo(hotkey)).has_value());
  }
}

// Our own Ctrl+V or Ctrl+C is no reason to take the user's other chord on
// the same key, pressed right after, for ours.
TEST_F(HotkeysX11, TheUsersOtherChordRightAfterOurOwnPressIsTheirs) {
  using platform::KeyAction;
  using platform::VirtualKey;
  Child front({KEY_HELPER, "window"});
  ASSERT_EQ(front.read_line(5s), "ready");
  struct Case {
    const char* hotkey;
    VirtualKey letter;
    const char* ours_seen;
    const char* user_keys;
  };
  for (const Case& c : {Case{"Ctrl+Shift+V", VirtualKey::V, "key v 4", "ctrl+shift+v"},
                        Case{"Alt+C", VirtualKey::C, "key c 4", "alt+c"}}) {
    SCOPED_TRACE(c.hotkey);
    ASSERT_TRUE(service_->register_hotkey(combo(c.hotkey)).has_value());
    {
      auto keyboard = platform::make_keyboard_simulator();
      ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
      auto& k = **keyboard;
      ASSERT_TRUE(k.key(VirtualKey::Control, KeyAction::Press).has_value());
      ASSERT_TRUE(k.key(c.letter, KeyAction::Click).has_value());
      ASSERT_TRUE(k.key(VirtualKey::Control, KeyAction::Release).has_value());
    }
    ASSERT_EQ(front.read_line(10s), c.ours_seen);
    press(c.user_keys);
    EXPECT_EQ(events(), pair(combo(c.hotkey).id));
    EXPECT_EQ(front.read_line(200ms), std::nullopt);
    ASSERT_TRUE(service_->unregister_hotkey(combo(c.hotkey)).has_value());
  }
}

// Presses no grab claims leave only a few notes behind.
TEST_F(HotkeysX11, ThousandsOfOurPressesLeaveFewNotes) {
  using platform::KeyAction;
  using platform::VirtualKey;
  auto keyboard = platform::make_keyboard_simulator();
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
  for (int i = 0; i < 3000; ++i)
    ASSERT_TRUE((*keyboard)->key(VirtualKey::Shift, KeyAction::Click).has_value());
  EXPECT_GT(platform::x11::own_press_notes(), 0u);
  EXPECT_LE(platform::x11::own_press_notes(), platform::x11::OwnPresses::CAPACITY);
}

}  // namespace
}  // namespace ravelo
