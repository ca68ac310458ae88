/*
 * Parses a "+"-separated hotkey text into modifier bits and one key code. Each token is tried
 * first as a modifier, then as a key, and the first token that is neither fails the whole parse.
 * Modifiers OR together, while a later key replaces an earlier one, so "a+b" gives b. The id packs
 * the modifiers above bit 16 and the key below.
 */
#include "shell/hotkey_parser.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/unicode.hpp"

namespace ravelo {
namespace {

std::optional<std::uint32_t> modifier_bit(std::string_view token) {
  if (token == "alt") return modifier::Alt;
  // Several spellings map to the same bit, so "ctrl+control+a" equals "ctrl+a".
  if (token == "ctrl" || token == "control") return modifier::Control;
  if (token == "shift") return modifier::Shift;
  if (token == "win" || token == "cmd" || token == "meta" || token == "super") return modifier::Super;
  return std::nullopt;
}

std::optional<std::uint8_t> key_code(std::string_view token) {
  if (token.size() == 1) {
    char c = token[0];
    // Keys are counted from the first code of their range: "7" gives Digit0 + 7 and "c" gives KeyA
    // + 2.
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(keycode::Digit0 + (c - '0'));
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(keycode::KeyA + (c - 'a'));
    return std::nullopt;
  }
  // Only f1 to f12; "f13" is unsupported.
  static constexpr std::array<std::string_view, 12> FUNCTION_KEYS = {"f1", "f2", "f3", "f4",  "f5",  "f6",
                                                                     "f7", "f8", "f9", "f10", "f11", "f12"};
  for (std::size_t i = 0; i < FUNCTION_KEYS.size(); ++i) {
    // The index is the offset from F1, so "f10" at index 9 gives F1 + 9.
    if (token == FUNCTION_KEYS[i]) return static_cast<std::uint8_t>(keycode::F1 + i);
  }
  return std::nullopt;
}

}  // namespace

std::expected<HotkeyCombo, std::string> parse_hotkey(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::optional<std::uint8_t> key;

  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    // Takes the text up to the next "+", or to the end for the last token.
    std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);

    // An empty token, as in "ctrl++a" or "ctrl+", stays empty, matches nothing and fails with
    // "Unsupported key: ".
    const std::string token = to_lower(trim_white_space(raw));

    if (auto bit = modifier_bit(token)) {
      modifiers |= *bit;
    } else if (auto code = key_code(token)) {
      key = *code;
    } else {
      return std::unexpected("Unsupported key: " + token);
    }

    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  // Modifiers alone, such as "ctrl+alt", give this error.
  if (!key) return std::unexpected(std::string("No key found"));
  return HotkeyCombo{.modifiers = modifiers, .key = *key, .id = (modifiers << 16) | *key};
}

}  // namespace ravelo
