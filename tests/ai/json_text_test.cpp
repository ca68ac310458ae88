/*
 * Tests the escaping and reading functions of ai/json_text.hpp: append_json_escaped and
 * json_escaped_size against nlohmann::json's writer, then parse_json_document against
 * nlohmann::json::parse on edge cases, random token mixes, random written documents and deep
 * nesting. parse_json_document_in_place must give the same value or the very same error as
 * parse_json_document, also after a long string. Here the library comparison has no byte order
 * mark exception, so the reader must accept or refuse a leading mark exactly as the library does.
 */
#include "ai/json_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <random>

namespace ravelo::ai {
namespace {

// Escapes into an empty buffer, so the result is only the escaped text with no quotes.
std::string escaped(std::string_view text) {
  std::string out;
  append_json_escaped(out, text);
  return out;
}

// Valid UTF-8 comes out exactly as the JSON library writes it, and reads back
// as the same text.
TEST(JsonText, SameBytesAsTheJsonWriter) {
  // All 32 control bytes from 0x00 to 0x1F in order, each of which must come out escaped.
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
    // Quoting the escaped text makes it comparable with dump(), which writes a whole string
    // literal.
    const std::string ours = "\"" + escaped(text) + "\"";
    EXPECT_EQ(ours, nlohmann::json(text).dump()) << testing::PrintToString(text);
    EXPECT_EQ(nlohmann::json::parse(ours).get<std::string>(), text);
  }
}

TEST(JsonText, IllFormedBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  // The last case puts a two-byte lead right before a quote: the quote still comes out as \", so
  // it ends the broken sequence rather than being taken into it.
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

TEST(JsonText, EscapedSizeIsWhatIsAppended) {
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
    // The predicted size must equal the appended length for quotes, controls, multi-byte and
    // broken sequences alike.
    EXPECT_EQ(json_escaped_size(text), escaped(text).size()) << testing::PrintToString(text);
  }
}

// The reader must agree with nlohmann::json::parse on what is one JSON value
// and on the value read.
void expect_same_as_library(const std::string& text) {
  // Every text is compared with the library, a leading byte order mark included.
  const auto ours = parse_json_document(text);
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
    // The dump comparison catches a number read as integer instead of float or the reverse, which
    // value equality alone lets through.
    EXPECT_EQ(ours->dump(), theirs.dump()) << testing::PrintToString(text);
  }
}

TEST(JsonReader, AgreesWithTheLibraryOnEdgeCases) {
  // The cases cover trailing and leading commas, bare keys, duplicate keys, leading zeros,
  // truncated literals and numbers, integer and double range edges, escapes and surrogate pairs,
  // raw controls and broken UTF-8 in strings, a byte order mark, a comment, and extra text after
  // the value; "{}\x00" holds only "{}" since the literal stops at its NUL.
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
    accepted += parse_json_document(text).has_value() ? 1 : 0;
    // Stops at the first fatal failure so one broken case is not reported up to 20000 times.
    if (testing::Test::HasFatalFailure()) return;
  }
  // Ensures the accepting path is exercised, not only refusals.
  EXPECT_GT(accepted, 500) << "the soup should hold valid texts too";
}

TEST(JsonReader, ReadsWhatTheLibraryWrites) {
  std::mt19937 random(7);
  std::function<nlohmann::json(int)> make = [&](int depth) -> nlohmann::json {
    // From depth 4 on only the first five kinds can be drawn, none of them a container, so the
    // tree stays finite.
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
          // Surrogate code points are skipped because UTF-8 cannot hold them; the skipped draws
          // still count toward n.
          const char32_t c = std::uniform_int_distribution<char32_t>(0, 0x1FFFF)(random);
          if (c >= 0xD800 && c <= 0xDFFF) continue;
          if (c < 0x80) {
            text.push_back(static_cast<char>(c));
          } else if (c < 0x800) {
            text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
          } else if (c < 0x10000) {
            text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))};
          } else {
            // Four-byte form: 0x1F600 gives 0xF0, 0x80 | 0x1F = 0x9F, 0x80 | 0x18 = 0x98 and 0x80
            // | 0x00 = 0x80.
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
        // Keys come from "0" to "20", so a repeated key replaces the earlier member.
        for (int n = std::uniform_int_distribution<int>(0, 4)(random); n > 0; --n) {
          object[std::to_string(std::uniform_int_distribution<int>(0, 20)(random))] = make(depth + 1);
        }
        return object;
      }
    }
  };
  for (int round = 0; round < 2000; ++round) {
    const nlohmann::json value = make(0);
    // The reader must read both the compact and the two-space indented form back to the same
    // value.
    for (const std::string& text : {value.dump(), value.dump(2)}) {
      const auto ours = parse_json_document(text);
      ASSERT_TRUE(ours.has_value()) << text << " -> " << ours.error();
      EXPECT_EQ(*ours, value) << text;
    }
  }
}

TEST(JsonReader, DeepNestingNeedsNoStack) {
  const std::size_t depth = 100'000;  // far beyond what a recursive reader survives
  // 100000 opening brackets followed by as many closing ones form one array of that depth.
  const auto read = parse_json_document(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->is_array());
}

// Reading in place gives the same value or the same error, also where the
// string that takes the buffer over is followed by more text or fails.
TEST(JsonReader, InPlaceReadsTheSame) {
  const std::string long_text(5000, 'x');
  // After a long string come further members, a second long string, a long key, trailing text, a
  // trailing comma, a bad escape, a missing close, a cut-short UTF-8 sequence and a number out of
  // range.
  const std::vector<std::string> cases = {
      "\"\"",
      "\"a\\u00e9\\ud83d\\ude00\\n\\\"b\"",
      " \"" + long_text + "\" ",
      "{\"content\":\"" + long_text + "\\t\\u0041\",\"more\":[1,2,{\"k\":\"v\"}]}",
      "[\"" + long_text + "\",\"" + long_text + "\"]",
      "{\"" + long_text + "\":true}",
      "{\"content\":\"" + long_text + "\"} x",
      "{\"content\":\"" + long_text + "\",}",
      "{\"content\":\"" + long_text + "\\q\"}",
      "{\"content\":\"" + long_text + "\"",
      "\"\xC3\xA9" + long_text + "\xC3\"",
      "[\"" + long_text + "\",1e999]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const auto viewed = parse_json_document(text);
    // The in-place reader gets a temporary copy, so whatever it does to that buffer leaves text
    // unchanged for the comparison.
    const auto owned = parse_json_document_in_place(std::string(text));
    ASSERT_EQ(owned.has_value(), viewed.has_value());
    if (viewed) {
      EXPECT_EQ(*owned, *viewed);
    } else {
      // Errors must match in full, byte position included, so reading in place may not shift the
      // reported offsets.
      EXPECT_EQ(owned.error(), viewed.error());
    }
  }
}

TEST(JsonReader, ErrorsSayWhereAndWhat) {
  // Positions count from 1: "<html>" fails at byte 1 because < cannot start a value, "{\"a\":tru}"
  // at byte 6 on the t, "{} {}" at byte 4 on the second brace, and "[1e999]" at byte 2 where the
  // number begins.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the response body is empty"},
      {"<html>", "the response body is not valid JSON (byte 1)"},
      {"{\"a\":tru}", "the response body is not valid JSON (byte 6)"},
      {"{} {}", "the response body has data after the JSON value (byte 4)"},
      {"[1e999]", "the response body holds a number out of range (byte 2)"},
  };
  for (const auto& [text, message] : cases) {
    const auto read = parse_json_document(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), message);
  }
}

}  // namespace
}  // namespace ravelo::ai
