#include "ai/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ravelo::ai {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  append_json_escaped(out, text);
  return out;
}

// Valid UTF-8 comes out exactly as the JSON library writes it, and reads back
// as the same text.
TEST(JsonText, SameBytesAsTheJsonWriter) {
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
    const std::string ours = "\"" + escaped(text) + "\"";
    EXPECT_EQ(ours, nlohmann::json(text).dump()) << testing::PrintToString(text);
    EXPECT_EQ(nlohmann::json::parse(ours).get<std::string>(), text);
  }
}

TEST(JsonText, IllFormedBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\x80", r},
      {"\xC0\xAF", r + r},                 // overlong lead byte
      {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},         // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
      {"\xE6\x97", r},                     // cut short at the end
      {"\xE6\x97" "x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC3\"", r + "\\\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(escaped(text), expected) << testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace ravelo::ai
