/*
 * Checks charset_of, which pulls the charset parameter out of a Content-Type value, and
 * decode_body_text, which turns a body into UTF-8 by that charset. Each test walks a table of
 * cases and tags any failure with the Content-Type that caused it.
 */
#include "ai/charset.hpp"

#include <gtest/gtest.h>

namespace ravelo::ai {
namespace {

TEST(Charset, FoundInTheContentType) {
  // The parameter name matches in any case and with blanks around the equals sign, quotes around
  // the value are dropped, and a Content-Type without the parameter, or an empty one, yields an
  // empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text/plain; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/html;charset=\"utf-8\"", "utf-8"},
      {"text/plain; format=flowed; CharSet = koi8-r", "koi8-r"},
      {"application/json", ""},
      {"", ""},
  };
  for (const auto& [content_type, charset] : cases)
    EXPECT_EQ(charset_of(content_type), charset) << content_type;
}

TEST(Charset, BodyDecodedToUtf8WithReplacementCharacters) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string text;
  };
  // Input that cannot be decoded comes out as these replacement bytes: the cut-short "\xE6\x97"
  // gives one, while "\xF0\x80\x80", which no valid sequence starts like, gives three.
  const std::string fffd = "\xEF\xBF\xBD";
  // The UTF-16 body is built with an explicit length of 4, because a string literal would stop at
  // its first NUL; "charset=" with nothing after it decodes as UTF-8.
  const std::vector<Case> cases = {
      {"caf\xE9", "text/plain; charset=iso-8859-1", "caf\xC3\xA9"},
      {"\x80", "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
      {"\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain; charset=KOI8-R",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {std::string("h\0i\0", 4), "text/plain; charset=utf-16le", "hi"},
      {"ab\x82", "text/plain; charset=Shift_JIS", "ab" + fffd},
      // UTF-8 when no charset is named, or one without a converter.
      {"ok \xFF", "application/json", "ok " + fffd},
      {"\xE6\x97", "", fffd},
      {"\xF0\x80\x80", "text/plain; charset=utf-8", fffd + fffd + fffd},
      {"\xC3\xBC \xFE", "text/plain; charset=x-no-such-charset", "\xC3\xBC " + fffd},
      {"plain", "text/plain; charset=", "plain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_body_text(c.body, c.content_type), c.text) << c.content_type;
  }
}

}  // namespace
}  // namespace ravelo::ai
