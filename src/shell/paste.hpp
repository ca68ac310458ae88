#pragma once

#include <chrono>
#include <string>

#include "shell/app.hpp"

namespace ravelo {

// Body of the short-lived thread behind perform_paste: puts the text on the
// clipboard and, 600 ms later, sends Control+V to whatever has the focus.
void paste_text(App& app, std::string text);

// Control down, the letter clicked, Control up, with `pause` after Control
// down and after the letter. The chord stays whole against the user's own
// keys: it starts only once the user holds no key, and the letter goes out
// only while our Control is still down and nothing else is; a chord the user
// broke is started again, a few times at most. False, with no letter typed,
// when keys stayed held. A key the simulator fails to send does not stop it.
bool control_chord(App& app, platform::KeyboardSimulator& keyboard, platform::VirtualKey letter,
                   std::chrono::milliseconds pause);

}  // namespace ravelo
