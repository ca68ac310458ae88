#include <gtest/gtest.h>

#include "shell/text.hpp"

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

}  // namespace
}  // namespace ravelo
