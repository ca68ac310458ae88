#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/hotkeys.hpp"

namespace ravelo {

// Turns a hotkey text such as "Ctrl+Alt+P" into its combination. Tokens are
// split at every "+", trimmed of Unicode white space and fully lower-cased
// before they are looked up. Errors: "No key found", "Unsupported key: <token>".
// Pure; safe from any thread.
std::expected<HotkeyCombo, std::string> parse_hotkey(std::string_view text);

}  // namespace ravelo
