/*
 * Sends Control+letter chords that hold up against keys the user is pressing, and uses them to
 * paste text. paste_text writes the clipboard, waits 600 ms, builds a keyboard simulator and calls
 * control_chord for V with no pause. Its only user notice is for KeysHeld; a clipboard or
 * simulator failure goes only to the diagnostic lines.
 */
#include "shell/paste.hpp"

#include <utility>

#include "common/diag.hpp"
#include "shell/notifications.hpp"

namespace ravelo {

using platform::KeyAction;
using platform::VirtualKey;

namespace {

// Long enough for the user to let go of a hotkey, short enough that a press
// whose keys stay held ends soon.
constexpr std::chrono::seconds FREE_KEYS_WAIT{1};
// Number of tries for a chord the user broke; after the last broken one, KeysHeld is returned and
// no letter has been typed.
constexpr int CHORD_ATTEMPTS = 3;

void pause_for(App& app, std::chrono::milliseconds pause) {
  // A zero pause, as paste_text passes, skips the sleep call entirely.
  if (pause.count() > 0) app.sleep(pause);
}

}  // namespace

std::expected<ChordResult, std::string> control_chord(App& app, platform::KeyboardSimulator& keyboard,
                                                      VirtualKey letter, std::chrono::milliseconds pause) {
  for (int attempt = 0; attempt < CHORD_ATTEMPTS; ++attempt) {
    // The same one-second wait starts every attempt, so keys held for good give up within the
    // first attempt.
    if (!keyboard.wait_for_free_keys(FREE_KEYS_WAIT)) return ChordResult::KeysHeld;
    (void)keyboard.key(VirtualKey::Control, KeyAction::Press);
    pause_for(app, pause);
    auto clicked = keyboard.click_in_chord(letter);
    // An error or true ends the attempt; false means the letter was held back because the chord
    // was broken. In both ending cases Control is released before returning, so it is never left
    // down even when the letter failed.
    if (!clicked || *clicked) {
      pause_for(app, pause);
      (void)keyboard.key(VirtualKey::Control, KeyAction::Release);
      if (!clicked) return std::unexpected(std::move(clicked.error()));
      return ChordResult::Typed;
    }
    (void)keyboard.key(VirtualKey::Control, KeyAction::Release);
  }
  return ChordResult::KeysHeld;
}

void paste_text(App& app, std::string text) {
  if (auto written = app.clipboard->set_text(std::move(text)); !written) {
    debug_line("Failed to set clipboard: " + written.error());
    return;
  }
  app.sleep(std::chrono::milliseconds(600));
  auto keyboard = app.make_keyboard();
  if (!keyboard) {
    debug_line("Failed to create input simulator: " + keyboard.error());
    return;
  }
  auto pasted = control_chord(app, **keyboard, VirtualKey::V, std::chrono::milliseconds(0));
  if (!pasted) {
    debug_line("Paste not simulated: " + pasted.error());
  } else if (*pasted == ChordResult::KeysHeld) {
    debug_line(PASTE_KEYS_HELD_LINE);
    notify_paste_by_hand(app);
  } else {
    debug_line("Paste simulated.");
  }
}

}  // namespace ravelo
