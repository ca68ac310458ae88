// The XTest keyboard and the GTK clipboard against real X clients: zenity's
// GTK entry as the application in front, xclip as the other clipboard side.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/keyboard.hpp"
#include "x11_support.hpp"

namespace ravelo::platform {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::pump_until;
using test::run;

// Runs fn on a worker thread while the main loop goes on.
void on_worker(const std::function<void()>& fn) {
  std::atomic<bool> done = false;
  std::thread worker([&] {
    fn();
    done = true;
  });
  bool finished = pump_until([&] { return done.load(); }, 20s);
  worker.join();
  ASSERT_TRUE(finished);
}

// A zenity entry holding `text`, focused, its text selected.
class Entry {
 public:
  explicit Entry(const std::string& text)
      : zenity_({"zenity", "--entry", "--title", "ravelo entry", "--entry-text", text}) {
    auto found = run({"xdotool", "search", "--sync", "--name", "^ravelo entry$"});
    window_ = found.out.substr(0, found.out.find('\n'));
  }

  void focus_and_select_all() {
    ASSERT_FALSE(window_.empty());
    ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", window_}).status, 0);
    ASSERT_EQ(run({"xdotool", "key", "ctrl+a"}).status, 0);
  }

  // Return makes zenity print the entry's text and end.
  std::string finish() {
    EXPECT_EQ(run({"xdotool", "key", "Return"}).status, 0);
    EXPECT_EQ(zenity_.wait(10s), 0);
    std::string out = zenity_.output();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

 private:
  Child zenity_;
  std::string window_;
};

void expect_ok(const std::expected<void, std::string>& result) {
  EXPECT_TRUE(result.has_value()) << result.error();
}

std::string megabyte_of_text() {
  std::string text;
  const std::string line = "Zeile mit Umlauten äöü und 漢字, line ";
  for (int i = 0; text.size() < 1024 * 1024; ++i) text += line + std::to_string(i) + "\n";
  return text;
}

std::string clipboard_by_xclip() { return run({"xclip", "-o", "-selection", "clipboard"}).out; }

std::string clipboard_by_xclip(const std::string& target) {
  return run({"xclip", "-o", "-selection", "clipboard", "-t", target}).out;
}

TEST(KeyboardX11, ControlCAfterReleasingModifiersCopiesTheSelection) {
  Entry entry("Selected words äß");
  entry.focus_and_select_all();
  // Modifiers the user may still hold from the hotkey, on either hand.
  ASSERT_EQ(run({"xdotool", "keydown", "Shift_L", "Alt_R", "Control_R"}).status, 0);

  on_worker([] {
    auto keyboard = make_keyboard_simulator();
    ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
    auto& k = **keyboard;
    expect_ok(k.key(VirtualKey::Shift, KeyAction::Release));
    expect_ok(k.key(VirtualKey::Control, KeyAction::Release));
    expect_ok(k.key(VirtualKey::Alt, KeyAction::Release));
    std::this_thread::sleep_for(150ms);
    expect_ok(k.key(VirtualKey::Control, KeyAction::Press));
    std::this_thread::sleep_for(50ms);
    expect_ok(k.key(VirtualKey::C, KeyAction::Click));
    std::this_thread::sleep_for(50ms);
    expect_ok(k.key(VirtualKey::Control, KeyAction::Release));
    std::this_thread::sleep_for(300ms);
  });

  EXPECT_EQ(clipboard_by_xclip(), "Selected words äß");
  EXPECT_EQ(entry.finish(), "Selected words äß");
}

TEST(KeyboardX11, ControlVPastesWhatTheClipboardBackendSet) {
  auto clipboard = make_clipboard();
  Entry entry("old text");
  entry.focus_and_select_all();
  on_worker([&] {
    expect_ok(clipboard->set_text("Pasted ✓ text"));
    auto keyboard = make_keyboard_simulator();
    ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
    auto& k = **keyboard;
    expect_ok(k.key(VirtualKey::Control, KeyAction::Press));
    std::this_thread::sleep_for(50ms);
    expect_ok(k.key(VirtualKey::V, KeyAction::Click));
    std::this_thread::sleep_for(50ms);
    expect_ok(k.key(VirtualKey::Control, KeyAction::Release));
  });
  test::pump_for(300ms);  // zenity asks us for the text now
  EXPECT_EQ(entry.finish(), "Pasted ✓ text");
}

TEST(KeyboardX11, DestroyingTheSimulatorReleasesHeldKeys) {
  Entry entry("abc");
  entry.focus_and_select_all();
  on_worker([] {
    auto keyboard = make_keyboard_simulator();
    ASSERT_TRUE(keyboard.has_value());
    expect_ok((*keyboard)->key(VirtualKey::Shift, KeyAction::Press));
    expect_ok((*keyboard)->key(VirtualKey::Control, KeyAction::Press));
  });
  // Were Shift or Control still down, these would not be typed as "xy".
  ASSERT_EQ(run({"xdotool", "type", "xy"}).status, 0);
  EXPECT_EQ(entry.finish(), "xy");
}

// A second hotkey let go of during our chord lifts our Control with its own,
// and a key the user holds would join the chord: the letter then waits or is
// refused, and is never typed bare.
TEST(KeyboardX11, AChordLetterGoesOutOnlyWhileTheChordIsWhole) {
  Entry entry("keep me");
  entry.focus_and_select_all();
  auto keyboard = make_keyboard_simulator();
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
  auto& k = **keyboard;

  expect_ok(k.key(VirtualKey::Control, KeyAction::Press));
  ASSERT_EQ(run({"xdotool", "keyup", "Control_L"}).status, 0);
  EXPECT_EQ(k.click_in_chord(VirtualKey::C), false);

  ASSERT_EQ(run({"xdotool", "keydown", "Alt_L"}).status, 0);
  EXPECT_FALSE(k.wait_for_free_keys(300ms));
  expect_ok(k.key(VirtualKey::Control, KeyAction::Press));
  EXPECT_EQ(k.click_in_chord(VirtualKey::C), false);

  ASSERT_EQ(run({"xdotool", "keyup", "Alt_L"}).status, 0);
  EXPECT_TRUE(k.wait_for_free_keys(1s));  // our own Control does not count
  EXPECT_EQ(k.click_in_chord(VirtualKey::C), true);
  expect_ok(k.key(VirtualKey::Control, KeyAction::Release));

  EXPECT_EQ(clipboard_by_xclip(), "keep me");
  EXPECT_EQ(entry.finish(), "keep me");
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> cases = {
      "plain ASCII text", "Grüße, мир, 世界 🙂\ttab\nline", megabyte_of_text()};
  return cases;
}

TEST(ClipboardX11, TextSetFromAWorkerIsServedToOthers) {
  auto clipboard = make_clipboard();
  for (const std::string& text : texts()) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
    on_worker([&] { expect_ok(clipboard->set_text(text)); });
    EXPECT_TRUE(clipboard_by_xclip() == text);
  }
}

// xclip stays in the background serving the text until it loses the
// selection. It claims the selection from that background process, after the
// command has returned; wait until it is the one answering.
void offer_by_xclip(const std::string& text) {
  ASSERT_EQ(run({"xclip", "-i", "-selection", "clipboard"}, text).status, 0);
  for (int i = 0; i < 250 && clipboard_by_xclip() != text; ++i) std::this_thread::sleep_for(20ms);
}

TEST(ClipboardX11, TextOfOthersIsReadFromAWorker) {
  auto clipboard = make_clipboard();
  for (const std::string& text : texts()) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
    offer_by_xclip(text);
    std::expected<std::string, std::string> read;
    on_worker([&] { read = clipboard->get_text(); });
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(*read == text) << read->size() << " bytes read";
  }
}

TEST(ClipboardX11, ATextWithANulIsReadWholeOnEitherThread) {
  auto clipboard = make_clipboard();
  const std::string text("before\0after \xC3\xA4", 15);
  offer_by_xclip(text);
  std::expected<std::string, std::string> read;
  on_worker([&] { read = clipboard->get_text(); });
  EXPECT_EQ(read, text);
  EXPECT_EQ(clipboard->get_text(), text);
}

TEST(ClipboardX11, OurOwnTextReadsBackOnEitherThread) {
  auto clipboard = make_clipboard();
  expect_ok(clipboard->set_text("set on the main thread"));
  std::expected<std::string, std::string> read;
  on_worker([&] { read = clipboard->get_text(); });
  EXPECT_EQ(read, "set on the main thread");
  on_worker([&] { expect_ok(clipboard->set_text("set on a worker")); });
  EXPECT_EQ(clipboard->get_text(), "set on a worker");
}

// An answer may hold NULs: the UTF-8 targets carry every byte, also of a text
// large enough to go over INCR; the older targets keep GTK's conversion.
TEST(ClipboardX11, EachTextTargetGetsTheTextWeSet) {
  std::string large_with_nuls;
  for (int i = 0; large_with_nuls.size() < 10 * 1024 * 1024; ++i) {
    large_with_nuls += "line " + std::to_string(i) + '\0' + "äöü\n";
  }
  struct Case {
    std::string text;
    std::string target;
    std::string served;
  };
  const std::string nul_text("line one\0line two", 17);
  const std::string latin1 = "Gr\374\337e\nzwei";
  const std::vector<Case> cases = {
      {nul_text, "UTF8_STRING", nul_text},
      {nul_text, "text/plain;charset=utf-8", nul_text},
      {large_with_nuls, "UTF8_STRING", large_with_nuls},
      {"Grüße\nzwei", "text/plain;charset=utf-8", "Grüße\nzwei"},
      {"Grüße\nzwei", "STRING", latin1},
      {"Grüße\nzwei", "COMPOUND_TEXT", latin1},
  };
  auto clipboard = make_clipboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + ", text of " + std::to_string(c.text.size()) + " bytes");
    on_worker([&] { expect_ok(clipboard->set_text(c.text)); });
    std::string served = clipboard_by_xclip(c.target);
    EXPECT_TRUE(served == c.served) << served.size() << " bytes served: " << served.substr(0, 40);
  }
}

// The receiver thread asks while the main loop serves; the X server's word
// counts even before the main loop has heard of a new owner.
TEST(ClipboardX11, HoldsOwnTextUntilAnotherOwnerTakesTheClipboard) {
  auto clipboard = make_clipboard();
  auto holds_on_worker = [&] {
    bool holds = false;
    on_worker([&] { holds = clipboard->holds_own_text(); });
    return holds;
  };
  on_worker([&] { expect_ok(clipboard->set_text("our answer")); });
  EXPECT_TRUE(holds_on_worker());
  EXPECT_TRUE(clipboard->holds_own_text());
  // Reading our own text back does not give it away.
  EXPECT_EQ(clipboard_by_xclip(), "our answer");
  EXPECT_TRUE(holds_on_worker());

  offer_by_xclip("copied elsewhere");
  EXPECT_FALSE(holds_on_worker()) << "xclip owns the clipboard";

  expect_ok(clipboard->set_text("our next answer"));
  EXPECT_TRUE(holds_on_worker());
  // Our own window copying (the settings page) puts other text there too.
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "from the page", -1);
  EXPECT_FALSE(holds_on_worker()) << "the page's copy replaced our answer";

  expect_ok(clipboard->set_text("answer three"));
  EXPECT_TRUE(clipboard->holds_own_text());
  {
    test::ClipboardTaker taker;  // the main loop does not run meanwhile
    EXPECT_FALSE(clipboard->holds_own_text()) << "another client owns the clipboard";
  }
  EXPECT_FALSE(holds_on_worker()) << "the clipboard is lost, not given back";
}

TEST(ClipboardX11, NoTextIsAFailure) {
  auto clipboard = make_clipboard();
  std::expected<std::string, std::string> read;
  on_worker([&] { read = clipboard->get_text(); });
  EXPECT_EQ(read, std::unexpected(std::string("The clipboard holds no text")));

  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  ASSERT_EQ(run({"xclip", "-i", "-selection", "clipboard", "-t", "image/png"}, png).status, 0);
  ASSERT_EQ(run({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}).out, png);
  on_worker([&] { read = clipboard->get_text(); });
  EXPECT_EQ(read, std::unexpected(std::string("The clipboard holds no text")));
}

}  // namespace
}  // namespace ravelo::platform
