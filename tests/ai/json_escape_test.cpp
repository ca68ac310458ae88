/*
 * Tests append_json_escaped and json_escaped_size, which write a string's contents as the inside
 * of a JSON string literal, without the quotes. nlohmann::json is the reference for well-formed
 * UTF-8, fixed tables cover ill-formed bytes, and random texts check that the predicted size
 * matches what is appended.
 */
#include "ai/json_escape.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

namespace ravelo::ai {
namespace {

// Escapes into an empty buffer, so the result is exactly the escaped text.
std::string escaped(std::string_view text) {
  std::string out;
  append_json_escaped(out, text);
  return out;
}

// Valid UTF-8 comes out exactly as the JSON library writes it, and reads back
// as the same text.
TEST(JsonEscape, SameBytesAsTheJsonWriter) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  const std::vector<std::string> cases = {
      "",
      "plain ASCII / with a solidus",
      "quote \" reverse solidus \\ tab \t line feed \n carriage return \r",
      every_control,
      "DEL \x7f stays",
      "na\xC3\xAFve \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF",
      "\"\"\\\\\n\n",
  };
  for (const std::string& text : cases) {
    // Adding the quotes makes the result comparable with dump(), which writes a whole string
    // literal.
    const std::string ours = std::string("\"").append(escaped(text)).append("\"");
    EXPECT_EQ(ours, nlohmann::json(text).dump()) << testing::PrintToString(text);
    EXPECT_EQ(nlohmann::json::parse(ours).get<std::string>(), text);
  }
}

TEST(JsonEscape, IllFormedBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // A cut-short sequence becomes one replacement character, each byte that cannot belong to any
  // valid sequence gets its own, and a quote after a broken lead byte is still escaped rather than
  // swallowed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\x80", r},
      {"\xC0\xAF", r + r},                  // overlong lead byte
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE6\x97", r},                      // cut short at the end
      {"\xE6\x97"
       "x",
       r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC3\"", r + "\\\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(escaped(text), expected) << testing::PrintToString(text);
  }
}

TEST(JsonEscape, EscapedSizeIsWhatIsAppended) {
  // The 1000 quotes double in size, checking the count over a long run of escapes.
  std::vector<std::string> cases = {"",
                                    "plain",
                                    "\"\\\n\x01\x1f\x7f",
                                    "na\xC3\xAFve \xF0\x9F\x98\x80",
                                    "\xFF\xC0\xAF\xE6\x97",
                                    std::string(1000, '"')};
  // Fixed seed; texts of 0 to 40 bytes in which about one byte in four is random and the rest are
  // lower-case letters.
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, 40)(random), ' ');
    // Mostly plain bytes, so that runs of eight are skipped whole too.
    for (char& c : text) {
      c = static_cast<char>(std::uniform_int_distribution<int>(0, 3)(random) == 0
                                ? std::uniform_int_distribution<int>(0, 255)(random)
                                : std::uniform_int_distribution<int>('a', 'z')(random));
    }
    cases.push_back(text);
  }
  for (const std::string& text : cases) {
    EXPECT_EQ(json_escaped_size(text), escaped(text).size()) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace ravelo::ai
