/*
 * Checks parse_hotkey against a table of texts, each giving either the modifiers, key code and id
 * it must produce or the exact error text. A second test checks that each key and modifier set
 * gets an id of its own. Both tests hold the id to be the modifiers shifted left by 16, with the
 * key code in the low bits. For example, Ctrl+Alt+P gives 0x9 << 16 | 34 = 589824 + 34 = 589858.
 */
#include "shell/hotkey_parser.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ravelo {
namespace {

struct Combo {
  std::uint32_t modifiers;
  std::uint8_t key;
  std::uint32_t id;
};

struct Case {
  const char* text;
  std::variant<Combo, std::string> expected;  // the combination or the error text
};

// These aliases let the table build expected modifier sets and ids from the parser's own constants
// rather than spelled-out bits.
constexpr std::uint32_t Ctrl = modifier::Control;
constexpr std::uint32_t Alt = modifier::Alt;
constexpr std::uint32_t Shift = modifier::Shift;
constexpr std::uint32_t Win = modifier::Super;

// The table pins the key codes: digits 0 to 9 are 5 to 14, letters a to z are 19 to 44, and F1 to
// F12 are 160 to 171. Tokens are trimmed of Unicode white space and lower-cased before lookup, and
// error texts show the lower-cased token.
const Case CASES[] = {
    // The documented ids.
    {"Ctrl+Alt+P", Combo{0x9, 34, 589858}},
    {"P", Combo{0, 34, 34}},
    {"Ctrl+Shift+X", Combo{0x208, 42, 34078762}},
    {"Win+F12", Combo{0x2000, 171, 536871083}},
    // Every end of every key range.
    {"0", Combo{0, 5, 5}},
    {"9", Combo{0, 14, 14}},
    {"a", Combo{0, 19, 19}},
    {"z", Combo{0, 44, 44}},
    {"F1", Combo{0, 160, 160}},
    {"f9", Combo{0, 168, 168}},
    {"F10", Combo{0, 169, 169}},
    {"Shift+F11", Combo{Shift, 170, (Shift << 16) | 170}},
    // Spelling, case, repetition and order.
    {" ctrl + ALT + p ", Combo{0x9, 34, 589858}},
    {"control + alt + p", Combo{0x9, 34, 589858}},
    {"p+alt+CONTROL", Combo{0x9, 34, 589858}},
    {"Ctrl+Ctrl+Control+P", Combo{Ctrl, 34, (Ctrl << 16) | 34}},
    {"Ctrl+A+B", Combo{Ctrl, 20, (Ctrl << 16) | 20}},
    {"Win+E", Combo{Win, 23, (Win << 16) | 23}},
    {"Cmd+E", Combo{Win, 23, (Win << 16) | 23}},
    {"Meta+E", Combo{Win, 23, (Win << 16) | 23}},
    {"Super+E", Combo{Win, 23, (Win << 16) | 23}},
    {"Alt+Shift+Ctrl+Win+1", Combo{Alt | Shift | Ctrl | Win, 6, ((Alt | Shift | Ctrl | Win) << 16) | 6}},
    // Unicode white space and lower-casing.
    {"\tCtrl\t+\u00A0Alt\u00A0+\u202FP\u3000", Combo{0x9, 34, 589858}},
    {"\r\nCtrl\n+\u2028P\u0085", Combo{Ctrl, 34, (Ctrl << 16) | 34}},
    {"Ctrl+\u212A", Combo{Ctrl, 29, (Ctrl << 16) | 29}},  // Kelvin sign lower-cases to k
    {"Ctrl+\u0130", std::string("Unsupported key: i\u0307")},
    // White space inside a token stays, and U+200B is not White_Space.
    {"Ctrl Alt+P", std::string("Unsupported key: ctrl alt")},
    {"Ctrl+\u200BP", std::string("Unsupported key: \u200Bp")},
    // Empty tokens.
    {"", std::string("Unsupported key: ")},
    {"   ", std::string("Unsupported key: ")},
    {"Ctrl+", std::string("Unsupported key: ")},
    {"+P", std::string("Unsupported key: ")},
    {"Ctrl++P", std::string("Unsupported key: ")},
    // Unknown words: the first bad token decides, keys before it do not help.
    {"Ctrl+Space", std::string("Unsupported key: space")},
    {"Ctrl+F13", std::string("Unsupported key: f13")},
    {"Ctrl+F0", std::string("Unsupported key: f0")},
    {"Option+P", std::string("Unsupported key: option")},
    {"Ctrl+,", std::string("Unsupported key: ,")},
    {"Ctrl+P+Space", std::string("Unsupported key: space")},
    {"Foo+Bar", std::string("Unsupported key: foo")},
    {"Ctrl+AB", std::string("Unsupported key: ab")},
    {"Ctrl+\u00C4", std::string("Unsupported key: \u00E4")},
    // No key.
    {"Ctrl+Alt", std::string("No key found")},
    {"Shift", std::string("No key found")},
};

TEST(ParseHotkey, Table) {
  for (const Case& c : CASES) {
    // Names the failing text in every assertion message below.
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    auto result = parse_hotkey(c.text);
    if (const auto* combo = std::get_if<Combo>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->modifiers, combo->modifiers);
      EXPECT_EQ(result->key, combo->key);
      EXPECT_EQ(result->id, combo->id);
    } else {
      // On an unexpected success, the message prints the id the parser gave.
      ASSERT_FALSE(result.has_value()) << "id " << result->id;
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(ParseHotkey, EveryKeyHasItsOwnId) {
  std::set<std::uint32_t> ids;
  std::string keys = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::vector<std::string> texts;
  for (char k : keys) texts.emplace_back(1, k);
  for (int f = 1; f <= 12; ++f) texts.push_back(std::string("F").append(std::to_string(f)));
  for (const std::string& key : texts) {
    // The prefixes run from none at all to all four modifiers at once.
    for (const char* mods : {"", "Alt+", "Ctrl+", "Shift+", "Win+", "Ctrl+Alt+Shift+Win+"}) {
      auto combo = parse_hotkey(mods + key);
      ASSERT_TRUE(combo.has_value()) << mods << key;
      EXPECT_EQ(combo->id, (combo->modifiers << 16) | combo->key);
      ids.insert(combo->id);
    }
  }
  // Each of the 48 keys with each of the six prefixes must give a distinct id, 48 × 6 = 288 in
  // all.
  EXPECT_EQ(ids.size(), texts.size() * 6);  // 10 digits, 26 letters, 12 function keys
  EXPECT_EQ(texts.size(), 48u);
}

}  // namespace
}  // namespace ravelo
