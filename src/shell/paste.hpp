#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace ravelo {

// Body of the short-lived thread behind perform_paste: puts the text on the
// clipboard and, 600 ms later, sends Control+V to whatever has the focus.
// When keys stay held the user is told the text waits on the clipboard.
void paste_text(App& app, std::string text);

enum class ChordResult { Typed, KeysHeld };

// Control down, the letter clicked, Control up, with `pause` after Control
// down and after the letter. The chord stays whole against the user's own
// keys: it starts only once the user holds no key, and the letter goes out
// only while our Control is still down and nothing else is; a chord the user
// broke is started again, a few times at most. KeysHeld, with no letter
// typed, when keys stayed held; the simulator's error when it failed to send
// the letter. A failing Control does not stop it.
std::expected<ChordResult, std::string> control_chord(App& app, platform::KeyboardSimulator& keyboard,
                                                      platform::VirtualKey letter,
                                                      std::chrono::milliseconds pause);

}  // namespace ravelo
