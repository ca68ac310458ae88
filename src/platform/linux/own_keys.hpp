#pragma once

// Between the XTest keyboard and the hotkey service: which key presses the
// program sent itself, so that a hotkey it types (Ctrl+V, Ctrl+C) neither
// sets it off again nor stays away from the application in front.

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <set>
#include <vector>

typedef struct _XDisplay Display;

namespace ravelo::platform::x11 {

// The letters the keyboard simulator types. A hotkey on one of these keys is
// grabbed so that our own press of it can be handed on to the application.
inline constexpr std::array<KeySym, 2> TYPED_LETTERS = {XK_c, XK_v};

// The modifier bits a chord is told by; lock keys do not count.
inline constexpr unsigned int CHORD_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// The presses we sent that no grab has claimed yet. A note lives as long as
// our press may take to reach the hotkey service; at most CAPACITY are kept,
// the oldest giving way.
class OwnPresses {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t CAPACITY = 16;
  static constexpr auto LIFETIME = std::chrono::seconds(1);

  void note(KeyCode code, unsigned int modifiers, Clock::time_point now);
  // True, once for each note, for a press of exactly this key and these
  // modifiers (CHORD_MODIFIERS bits) noted less than LIFETIME before now.
  bool take(KeyCode code, unsigned int modifiers, Clock::time_point now);
  std::size_t size() const { return notes_.size(); }

 private:
  struct Note {
    KeyCode code;
    unsigned int modifiers;
    Clock::time_point until;
  };
  void drop_expired(Clock::time_point now);

  std::vector<Note> notes_;  // oldest first
};

// The modifier bits that these keys, held down, put into a key event's state.
unsigned int modifiers_of(Display* display, const std::set<KeyCode>& held);

// Called by a simulator just before it sends a press of the key, with the
// keys it holds down at that moment.
void note_own_press(Display* display, KeyCode code, const std::set<KeyCode>& held);

// True, once for each noted press, when a press that reached a grab is one of
// our simulators' own: the same key with the same modifiers, noted recently.
bool take_own_press(KeyCode code, unsigned int modifiers);

// How many notes the process keeps right now.
std::size_t own_press_notes();

}  // namespace ravelo::platform::x11
