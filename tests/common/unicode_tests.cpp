#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unicode.hpp"

namespace ravelo {
namespace {

TEST(IsBlank, OnlyUnicodeWhiteSpaceIsBlank) {
  struct Case {
    const char* text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\n\r\v\f", true},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085", true},
      {"a", false},
      {"  x  ", false},
      {"\u200B", false},  // zero-width space is not White_Space
      {"\u200C ", false},
      {"\xC2", false},  // a cut sequence is text, not space
      {"\xE3\x80", false},
      {"\xFF", false},
      // Overlong forms of a blank and of U+0085 are not UTF-8, so not space.
      {"\xC0\xA0", false},
      {" \xE0\x80\xA0 ", false},
      {"\xF0\x80\x80\xA0", false},
      {"\xE0\x82\x85", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_blank(c.text), c.blank) << '"' << c.text << '"';
}

TEST(TrimWhiteSpace, CutsOnlyWhiteSpaceAtTheEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\u3000 Ctrl \u00A0", "Ctrl"},
      {" a b ", "a b"},
      {"\u2028x\u2029", "x"},
      {" \xC2 ", "\xC2"},  // ill-formed bytes are kept as text
      {"\xE3\x80 ", "\xE3\x80"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(ToLower, FullMappingAndReplacement) {
  EXPECT_EQ(to_lower("HotKey ALREADY Registerd"), "hotkey already registerd");
  EXPECT_EQ(to_lower("\u0130\u212A\u00C4"), "i\u0307k\u00E4");
  EXPECT_EQ(to_lower("GEMINI"), "gemini");
  EXPECT_EQ(to_lower("A\xFF"
                     "B"),
            "a\uFFFD"
            "b");
}

TEST(Utf8, ValidityAndMaximalSubparts) {
  struct Case {
    std::string text;
    bool valid;
    std::vector<std::size_t> stops;  // where each step of next_code_point ends
  };
  const Case cases[] = {
      {"a\u00E9\u20AC\U0001F600", true, {1, 3, 6, 10}},
      {"\xC0\xAF", false, {1, 2}},         // overlong: each byte alone
      {"\xED\xA0\x80", false, {1, 2, 3}},  // surrogate
      {"\xE2\x82", false, {2}},            // cut short: one subpart
      {"\xF0\x9F\x98x", false, {3, 4}},
      {"\xF4\x90\x80\x80", false, {1, 2, 3, 4}},  // beyond U+10FFFF
      {"\xFF", false, {1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    std::vector<std::size_t> stops;
    for (std::size_t i = 0; i < c.text.size();) {
      next_code_point(c.text, i);
      stops.push_back(i);
    }
    EXPECT_EQ(stops, c.stops) << c.text;
  }
}

}  // namespace
}  // namespace ravelo
