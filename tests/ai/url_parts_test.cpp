/*
 * Tests two helpers from ai/url_parts.hpp through tables of input and expected output, run in a
 * loop that prints the input on failure. url_standard_clean strips control bytes and spaces at
 * both ends and drops tab, CR and LF anywhere. gemini_request_target appends a model name to
 * /v1beta/models/ and resolves it like a URL path.
 */
#include "ai/url_parts.hpp"

#include <gtest/gtest.h>

namespace ravelo::ai {
namespace {

using namespace std::string_literals;

TEST(UrlStandardClean, StripsEndsAndDropsTabsAndNewlines) {
  // The s suffix keeps the embedded \x00 in the second case; a plain literal would end the string
  // at it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  key  ", "key"},
      {"\x01\x1f key\x00 \x1f"s, "key"},
      {"k\te\ny\r", "key"},
      {"\t\r\n", ""},
      {"a b", "a b"},        // inner blanks stay
      {"a\x01z", "a\x01z"},  // inner controls other than tab and newlines stay
      {"\x7f"
       "key\x7f",
       "\x7f"
       "key\x7f"},  // DEL is no C0 control
      {" k\xC3\xA9y ", "k\xC3\xA9y"},
  };
  for (const auto& [input, cleaned] : cases) {
    EXPECT_EQ(url_standard_clean(input), cleaned) << testing::PrintToString(input);
  }
}

// Backslash becomes slash, "." and ".." segments (also written %2E) are removed, and blanks,
// quotes, angle brackets, backtick, braces, controls and non-ASCII bytes are percent-encoded while
// "%" stays. ":generateContent" follows the path or the query, and a fragment drops it. For
// example "../m" pops "models" to give "/v1beta/m:generateContent", and extra ".." segments stop
// at "/".
TEST(GeminiRequestTarget, ParsesTheModelIntoThePath) {
  const std::string models = "/v1beta/models/";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gemini-2.5-flash", models + "gemini-2.5-flash:generateContent"},
      {"", models + ":generateContent"},
      {" ", models + "%20:generateContent"},
      {"a\tb\nc\rd", models + "abcd:generateContent"},
      {"x\"<>`{}", models + "x%22%3C%3E%60%7B%7D:generateContent"},
      {"na\xC3\xAFve", models + "na%C3%AFve:generateContent"},
      {"\x01\x7f", models + "%01%7F:generateContent"},
      {"50%", models + "50%:generateContent"},
      {"|^[]!$&'()*+,;=@~", models + "|^[]!$&'()*+,;=@~:generateContent"},
      // Segments and dot segments.
      {"a/b", models + "a/b:generateContent"},
      {"a\\b", models + "a/b:generateContent"},
      {"m/", models + "m/:generateContent"},
      {"./m", models + "m:generateContent"},
      {"m/.", models + "m/.:generateContent"},
      {"../m", "/v1beta/m:generateContent"},
      {"%2E%2e/m", "/v1beta/m:generateContent"},
      {".%2E/m", "/v1beta/m:generateContent"},
      {"a/../../m", "/v1beta/m:generateContent"},
      {"../../../../m", "/m:generateContent"},
      // "?" starts the query, "#" a fragment that is not sent.
      {"m?alt=sse", models + "m?alt=sse:generateContent"},
      {"m?a b'\"", models + "m?a%20b%27%22:generateContent"},
      {"m#frag", models + "m"},
      {"m?q#f", models + "m?q"},
      {"..?x", "/v1beta/?x:generateContent"},
      {"../../..#", "/"},
  };
  for (const auto& [model, target] : cases) {
    EXPECT_EQ(gemini_request_target(model), target) << testing::PrintToString(model);
  }
}

}  // namespace
}  // namespace ravelo::ai
