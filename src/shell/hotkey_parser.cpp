#include "shell/hotkey_parser.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ravelo {
namespace {

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Trims code points with the White_Space property from both ends.
icu::UnicodeString trim_white_space(const icu::UnicodeString& text) {
  std::int32_t begin = 0;
  std::int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    std::int32_t last = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(last))) break;
    end = last;
  }
  return icu::UnicodeString(text, begin, end - begin);
}

std::optional<std::uint32_t> modifier_bit(std::string_view token) {
  if (token == "alt") return modifier::Alt;
  if (token == "ctrl" || token == "control") return modifier::Control;
  if (token == "shift") return modifier::Shift;
  if (token == "win" || token == "cmd" || token == "meta" || token == "super") return modifier::Super;
  return std::nullopt;
}

std::optional<std::uint8_t> key_code(std::string_view token) {
  if (token.size() == 1) {
    char c = token[0];
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(keycode::Digit0 + (c - '0'));
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(keycode::KeyA + (c - 'a'));
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 12> function_keys = {"f1", "f2", "f3", "f4",  "f5",  "f6",
                                                                     "f7", "f8", "f9", "f10", "f11", "f12"};
  for (std::size_t i = 0; i < function_keys.size(); ++i) {
    if (token == function_keys[i]) return static_cast<std::uint8_t>(keycode::F1 + i);
  }
  return std::nullopt;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::expected<HotkeyCombo, std::string> parse_hotkey(std::string_view text) {
  std::uint32_t modifiers = 0;
  std::optional<std::uint8_t> key;

  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);

    icu::UnicodeString u = trim_white_space(from_utf8(raw));
    u.toLower(icu::Locale::getRoot());
    std::string token = to_utf8(u);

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

  if (!key) return std::unexpected(std::string("No key found"));
  return HotkeyCombo{.modifiers = modifiers, .key = *key, .id = (modifiers << 16) | *key};
}

}  // namespace ravelo
