#pragma once

#include <string>

#include "shell/app.hpp"

namespace ravelo {

// Body of the short-lived thread behind perform_paste: puts the text on the
// clipboard and, 600 ms later, sends Control+V to whatever has the focus.
void paste_text(App& app, std::string text);

}  // namespace ravelo
