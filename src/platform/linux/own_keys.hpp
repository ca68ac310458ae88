#pragma once

// Between the XTest keyboard and the hotkey service: which key presses the
// program sent itself, so that a hotkey it types (Ctrl+V, Ctrl+C) neither
// sets it off again nor stays away from the application in front.

#include <X11/X.h>
#include <X11/keysym.h>

#include <array>

namespace ravelo::platform::x11 {

// The letters the keyboard simulator types. A hotkey on one of these keys is
// grabbed so that our own press of it can be handed on to the application.
inline constexpr std::array<KeySym, 2> TYPED_LETTERS = {XK_c, XK_v};

// Called by a simulator just before it sends a press of the key.
void note_own_press(KeyCode code);

// True, once for each noted press, when a press of this key that reached a
// grab came from one of our simulators (noted less than a second ago).
bool take_own_press(KeyCode code);

}  // namespace ravelo::platform::x11
