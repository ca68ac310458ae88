/*
 * Tests parse_json_document, the response-body reader, by holding it to nlohmann::json::parse on
 * hand-picked edge cases, 20000 random token mixes and random documents the library writes, then
 * checks very deep nesting, long strings and the wording and byte positions of its errors. Every
 * comparison with the library goes through expect_same_as_library, which demands the same decision
 * to accept or refuse, an equal value and an identical dump.
 */
#include "ai/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <random>

namespace ravelo::ai {
namespace {

std::expected<nlohmann::json, std::string> read(std::string_view text) {
  return parse_json_document(std::string(text));
}

// The reader must agree with nlohmann::json::parse on what is one JSON value
// and on the value read, except that a byte order mark, which the library
// skips, is refused as the first byte that is not JSON.
void expect_same_as_library(const std::string& text) {
  const auto ours = read(text);
  if (text.starts_with("\xEF\xBB\xBF")) {
    ASSERT_FALSE(ours.has_value()) << testing::PrintToString(text);
    EXPECT_EQ(ours.error(), "the response body is not valid JSON (byte 1)");
    return;
  }
  nlohmann::json theirs;
  bool accepted = true;
  try {
    theirs = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    accepted = false;
  }
  // A mismatch prints the reader's error beside the input, so its reason for refusing is visible.
  ASSERT_EQ(ours.has_value(), accepted)
      << testing::PrintToString(text) << (ours ? "" : " -> " + ours.error());
  if (accepted) {
    EXPECT_EQ(*ours, theirs) << testing::PrintToString(text);
    // Comparing dumps as well catches a number read as the wrong kind, since the library treats an
    // integer and a float of equal value as equal but writes them differently.
    EXPECT_EQ(ours->dump(), theirs.dump()) << testing::PrintToString(text);
  }
}

TEST(JsonReader, AgreesWithTheLibraryOnEdgeCases) {
  // "{}\x00" holds only "{}", because building a std::string from a literal stops at the first
  // NUL. The number cases sit on the edges of the unsigned and signed 64-bit ranges and of double,
  // so the reader must choose integer, float or refusal just where the library does.
  const std::vector<std::string> cases = {
      "",
      " ",
      "{}",
      " {} \r\n\t",
      "[]",
      "[1,2,3]",
      "[1,]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":}",
      "{\"a\":1,\"a\":2}",
      "[[[[[]]]]]",
      "[[[[[]]]]",
      "]",
      "{\"a\":[{\"b\":null}]}",
      "null",
      "nul",
      "nulll",
      "true",
      "True",
      "false ",
      "0",
      "-0",
      "01",
      "-",
      "1.",
      ".5",
      "1.5e3",
      "1E+2",
      "1e",
      "1e-",
      "-1.25E-3",
      "+1",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e308",
      "1e309",
      "-1e400",
      "1e-400",
      "123456789012345678901234567890",
      "\"\"",
      "\"abc",
      "\"a\\\"b\"",
      "\"\\/\\b\\f\\n\\r\\t\"",
      "\"\\x\"",
      "\"\\u00e9\"",
      "\"\\u00E9\"",
      "\"\\u000\"",
      "\"\\u0000\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      "\"\\ud83dx\"",
      "\"tab\there\"",
      "\"line\nfeed\"",
      "\"\x7f\"",
      "\"na\xC3\xAFve\"",
      "\"\xC3\"",
      "\"\xFF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF0\x9F\x98\x80\"",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF",
      "\xEF\xBB{}",
      "{} {}",
      "{}x",
      "[] ]",
      "1 2",
      "\"a\" \"b\"",
      "/* c */ {}",
      "{}\x00",
      "\xC3\xA9",
  };
  for (const std::string& text : cases) expect_same_as_library(text);
}

TEST(JsonReader, AgreesWithTheLibraryOnRandomTexts) {
  // Token soup: mostly broken texts, with enough valid ones among them.
  const std::vector<std::string> tokens = {
      "{",
      "}",
      "[",
      "]",
      ",",
      ":",
      " ",
      "\n",
      "\"k\"",
      "\"\\u00e9\"",
      "\"\\ud83d\\ude00\"",
      "\"\\ud800\"",
      "\"\\\"",
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\xFF",
      "0",
      "-1",
      "1.5",
      "2e3",
      "01",
      "1.",
      "-",
      "true",
      "fals",
      "null",
      "\"",
      "\\",
      "1e999",
      "99999999999999999999",
      "\t",
      "\"\t\"",
  };
  // Fixed seed, so the same token mixes are tried on each run.
  std::mt19937 random(20241216);
  std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(1, 10);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Each text joins 1 to 10 tokens picked with repetition.
    for (int n = length(random); n > 0; --n) text += tokens[pick(random)];
    expect_same_as_library(text);
    accepted += read(text).has_value() ? 1 : 0;
    // Stops at the first fatal failure so one broken case is not reported up to 20000 times.
    if (testing::Test::HasFatalFailure()) return;
  }
  // Ensures the accepting path is exercised, not only refusals.
  EXPECT_GT(accepted, 500) << "the soup should hold valid texts too";
}

TEST(JsonReader, ReadsWhatTheLibraryWrites) {
  std::mt19937 random(7);
  // Builds a random value; from depth 4 on only scalars and strings can be drawn, which keeps the
  // tree finite and small.
  std::function<nlohmann::json(int)> make = [&](int depth) -> nlohmann::json {
    switch (std::uniform_int_distribution<int>(0, depth > 3 ? 4 : 6)(random)) {
      case 0:
        return nullptr;
      case 1:
        return std::uniform_int_distribution<int>(0, 1)(random) == 1;
      case 2:
        return std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(random);
      case 3:
        return std::uniform_real_distribution<double>(-1e300, 1e300)(random);
      case 4: {
        std::string text;
        for (int n = std::uniform_int_distribution<int>(0, 12)(random); n > 0; --n) {
          // Code points up to 0x1FFFF reach every UTF-8 length; surrogates are skipped since UTF-8
          // cannot hold them, so a string may end up with fewer than n characters.
          const char32_t c = std::uniform_int_distribution<char32_t>(0, 0x1FFFF)(random);
          if (c >= 0xD800 && c <= 0xDFFF) continue;
          if (c < 0x80) {
            text.push_back(static_cast<char>(c));
          } else if (c < 0x800) {
            // Two-byte form: for 0xE9 this gives 0xC0 | 0x03 = 0xC3 and 0x80 | 0x29 = 0xA9.
            text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
          } else if (c < 0x10000) {
            text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
          } else {
            text += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
          }
        }
        return text;
      }
      case 5: {
        nlohmann::json array = nlohmann::json::array();
        for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n)
          array.push_back(make(depth + 1));
        return array;
      }
      default: {
        nlohmann::json object = nlohmann::json::object();
        for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n) {
          // Keys are drawn from "0" to "20", so a repeated key overwrites and the object can hold
          // fewer members than were drawn.
          object[std::to_string(std::uniform_int_distribution<int>(0, 20)(random))] = make(depth + 1);
        }
        return object;
      }
    }
  };
  for (int round = 0; round < 2000; ++round) {
    const nlohmann::json value = make(0);
    // Both the compact and the indented output must read back to the same value, which also checks
    // whitespace between tokens.
    for (const std::string& text : {value.dump(), value.dump(2)}) {
      const auto ours = read(text);
      ASSERT_TRUE(ours.has_value()) << text << " -> " << ours.error();
      EXPECT_EQ(*ours, value) << text;
    }
  }
}

TEST(JsonReader, DeepNestingNeedsNoStack) {
  const std::size_t depth = 100'000;  // far beyond what a recursive reader survives
  // 100000 opening then closing brackets make a single array nested 100000 deep.
  const auto value = read(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_array());
}

// A string that fills half the body takes its buffer over; what follows it
// is read from a copy. The values read and the error offsets must come out
// as if nothing had moved.
TEST(JsonReader, LongStringTakesTheBufferOver) {
  const std::string long_text(5000, 'x');
  const std::vector<std::string> cases = {
      "\"\"",
      "\"a\\u00e9\\ud83d\\ude00\\n\\\"b\"",
      " \"" + long_text + "\" ",
      "{\"content\":\"" + long_text + "\\t\\u0041\",\"more\":[1,2,{\"k\":\"v\"}]}",
      "[\"" + long_text + "\",\"" + long_text + "\"]",
      "{\"" + long_text + "\":true}",
      "[\"" + long_text + "\\n\",\"tail \\u00e9\"]",
      "{\"content\":\"" + long_text + "\"} x",
      "{\"content\":\"" + long_text + "\",}",
      "{\"content\":\"" + long_text + "\\q\"}",
      "{\"content\":\"" + long_text + "\"",
      "\"\xC3\xA9" + long_text + "\xC3\"",
      "[\"" + long_text + "\",1e999]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    expect_same_as_library(text);
  }
  // content ends right after the closing quote of the long string, with no closing brace, so every
  // position below is counted from content.size().
  const std::string content = "{\"content\":\"" + long_text + "\\u0041\"";
  // Positions count from 1: in content + "} x" the brace is byte size+1, the blank size+2 and the
  // stray x size+3; after ",\"n\":" the number starts at size+6; and content alone fails at
  // size+1, one past its last byte.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {content + "} x", "has data after the JSON value (byte " + std::to_string(content.size() + 3) + ")"},
      {content + ",}", "is not valid JSON (byte " + std::to_string(content.size() + 2) + ")"},
      {content + ",\"n\":1e999}",
       "holds a number out of range (byte " + std::to_string(content.size() + 6) + ")"},
      {content, "is not valid JSON (byte " + std::to_string(content.size() + 1) + ")"},
  };
  for (const auto& [text, message] : failures) {
    const auto value = read(text);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), "the response body " + message);
  }
}

TEST(JsonReader, ErrorsSayWhereAndWhat) {
  // "{\"a\":tru}" fails at byte 6, the t of the bad literal, and "{} {}" at byte 4, the second
  // brace; a number out of range is reported where it starts, byte 2 in "[1e999]".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the response body is empty"},
      {"<html>", "the response body is not valid JSON (byte 1)"},
      {"{\"a\":tru}", "the response body is not valid JSON (byte 6)"},
      {"{} {}", "the response body has data after the JSON value (byte 4)"},
      {"[1e999]", "the response body holds a number out of range (byte 2)"},
      {"\xEF\xBB\xBF{}", "the response body is not valid JSON (byte 1)"},
      {"\xEF\xBB\xBF", "the response body is not valid JSON (byte 1)"},
  };
  for (const auto& [text, message] : cases) {
    const auto value = read(text);
    ASSERT_FALSE(value.has_value()) << text;
    EXPECT_EQ(value.error(), message);
  }
}

}  // namespace
}  // namespace ravelo::ai
