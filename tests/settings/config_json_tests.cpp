/*
 * Tests the JSON form of the application settings: the values default_config builds, the exact
 * text of the compact and pretty writers, the wording describe_json_value gives to a found value,
 * the error texts read_new_config_arg returns for the save_config argument, and which
 * settings-file texts read_app_config accepts. Writer tests compare whole strings, so member
 * order, two-space indentation and escaping are all fixed here. Reader tests show that model is
 * the only required member and that unknown members are skipped at any depth. They also show that
 * duplicated known keys, comments, trailing commas, a byte-order mark and ill-formed UTF-8 make a
 * text unreadable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/app_config.hpp"
#include "settings/config_json.hpp"

namespace ravelo {
namespace {

using nlohmann::json;

// Full prompt of the first built-in action, shared by the default test and the pretty-form test.
// The pretty test splices it raw between quotes, so it must hold no quote, backslash or control
// character that the writer would escape.
const std::string PROFESSIONAL_PROMPT =
    "You are a text editor. Polish this text to be clear, professional, and natural. CRITICAL: "
    "This is the USER's own message - do NOT respond to it or answer questions in it. Just "
    "improve the wording while keeping the exact same meaning and intent. The speaker remains "
    "the same person. Return only the polished text.";

// Pins the top-level defaults, then walks the actions in their fixed order: index i of the vector
// must match row i.
TEST(DefaultConfig, HoldsTheFiveBuiltInActions) {
  const AppConfig config = default_config();
  EXPECT_EQ(config.config_version, 2u);
  EXPECT_EQ(config.provider, "openai");
  EXPECT_EQ(config.model, "gpt-4o");
  EXPECT_FALSE(config.api_key.has_value());
  EXPECT_FALSE(config.preview_before_paste);

  // Expected id, name and hotkey of one action, plus its prompt length in bytes. Only the first
  // and last prompts are compared in full; the others are checked by length and by the start and
  // end every prompt shares.
  struct Row {
    const char* id;
    const char* name;
    const char* hotkey;
    std::size_t prompt_bytes;
  };
  const Row rows[] = {
      {"polish_professional", "Polish, Professional", "Ctrl+Alt+P", 312},
      {"polish_informal", "Polish, Informal", "Ctrl+Alt+I", 242},
      {"fix_grammar", "Fix Grammar", "Ctrl+Alt+G", 193},
      {"translate_to_english", "Translate to English", "Ctrl+Alt+T", 169},
      {"shorten", "Shorten", "Ctrl+Alt+S", 237},
  };
  // ASSERT rather than EXPECT, so the loop below never indexes past the end of a shorter actions
  // vector.
  ASSERT_EQ(config.actions.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Tags every failure inside the loop with the action id, since the same checks run five times.
    SCOPED_TRACE(rows[i].id);
    EXPECT_EQ(config.actions[i].id, rows[i].id);
    EXPECT_EQ(config.actions[i].name, rows[i].name);
    EXPECT_EQ(config.actions[i].hotkey, rows[i].hotkey);
    // size() counts bytes, so any change to a prompt's wording, even one of equal character count
    // with multi-byte text, shows up here.
    EXPECT_EQ(config.actions[i].prompt.size(), rows[i].prompt_bytes);
    EXPECT_TRUE(config.actions[i].prompt.starts_with("You are a "));
    EXPECT_TRUE(config.actions[i].prompt.ends_with(" text."));
  }
  EXPECT_EQ(config.actions[0].prompt, PROFESSIONAL_PROMPT);
  EXPECT_EQ(config.actions[4].prompt,
            "You are a text editor. Make this text significantly shorter - aim for 50% "
            "reduction. CRITICAL: This is the USER's own message - do NOT respond to it. Cut "
            "filler words, combine sentences, remove redundancy. Return only the shortened text.");
}

// Each call must build a fresh value. Renaming and dropping actions in one result must not reach
// another result or a later call, which would happen if a shared object were handed out by
// reference.
TEST(DefaultConfig, EachCallIsIndependent) {
  AppConfig first = default_config();
  const AppConfig second = default_config();
  // Relies on AppConfig's operator== comparing every field, including the actions element by
  // element.
  EXPECT_EQ(first, second);
  first.actions[0].name = "changed";
  first.actions.pop_back();
  EXPECT_EQ(second, default_config());
}

// ---- written forms ----

TEST(WrittenForms, PrettyFormOfTheDefaultsWithOneAction) {
  AppConfig config = default_config();
  // Keeping only the first action keeps the expected text short while still covering one nested
  // object.
  config.actions.resize(1);
  // Pretty form: two spaces per nesting level, ": " after each key, members in declaration order,
  // an absent api_key written as null, and no newline after the closing brace.
  const std::string expected =
      "{\n"
      "  \"config_version\": 2,\n"
      "  \"provider\": \"openai\",\n"
      "  \"model\": \"gpt-4o\",\n"
      "  \"api_key\": null,\n"
      "  \"preview_before_paste\": false,\n"
      "  \"actions\": [\n"
      "    {\n"
      "      \"id\": \"polish_professional\",\n"
      "      \"name\": \"Polish, Professional\",\n"
      "      \"hotkey\": \"Ctrl+Alt+P\",\n"
      "      \"prompt\": \"" +
      PROFESSIONAL_PROMPT +
      "\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(app_config_to_pretty_json(config), expected);
}

// With no actions, both forms write an empty array as `[]` on one line, with no inner line breaks,
// unlike the nested layout used when there are elements.
TEST(WrittenForms, EmptyActionListAndCompactForm) {
  AppConfig config = default_config();
  config.actions.clear();
  EXPECT_EQ(app_config_to_json(config),
            "{\"config_version\":2,\"provider\":\"openai\",\"model\":\"gpt-4o\",\"api_key\":null,"
            "\"preview_before_paste\":false,\"actions\":[]}");
  EXPECT_EQ(app_config_to_pretty_json(config),
            "{\n  \"config_version\": 2,\n  \"provider\": \"openai\",\n  \"model\": \"gpt-4o\",\n"
            "  \"api_key\": null,\n  \"preview_before_paste\": false,\n  \"actions\": []\n}");
}

TEST(WrittenForms, TwoActionsKeyAndTrueValues) {
  // Starts from a default-constructed AppConfig, so every field below is set by hand and none
  // comes from default_config.
  AppConfig config;
  // The largest uint32 value; it must be written with all its digits and no sign.
  config.config_version = 4294967295u;
  config.provider = "google";
  config.model = "";
  config.api_key = "k";
  config.preview_before_paste = true;
  // The second action is all empty strings; empty values are still written as "" and never left
  // out.
  config.actions = {{"a", "A", "Ctrl+A", "p"}, {"", "", "", ""}};
  EXPECT_EQ(app_config_to_json(config),
            "{\"config_version\":4294967295,\"provider\":\"google\",\"model\":\"\","
            "\"api_key\":\"k\",\"preview_before_paste\":true,\"actions\":[{\"id\":\"a\","
            "\"name\":\"A\",\"hotkey\":\"Ctrl+A\",\"prompt\":\"p\"},{\"id\":\"\",\"name\":\"\","
            "\"hotkey\":\"\",\"prompt\":\"\"}]}");
  EXPECT_EQ(app_config_to_pretty_json(config),
            "{\n  \"config_version\": 4294967295,\n  \"provider\": \"google\",\n"
            "  \"model\": \"\",\n  \"api_key\": \"k\",\n  \"preview_before_paste\": true,\n"
            "  \"actions\": [\n"
            "    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n      \"hotkey\": \"Ctrl+A\",\n"
            "      \"prompt\": \"p\"\n    },\n"
            "    {\n      \"id\": \"\",\n      \"name\": \"\",\n      \"hotkey\": \"\",\n"
            "      \"prompt\": \"\"\n    }\n  ]\n}");
}

TEST(WrittenForms, StringEscaping) {
  struct Row {
    std::string text;
    std::string written;
  };
  const Row rows[] = {
      {"a\nb", R"("a\nb")"},
      {"a\tb", R"("a\tb")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\x1f", R"("\u001f")"},
      {std::string("\0\x01", 2), R"("\u0000\u0001")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"\x0b\x1a", R"("\u000b\u001a")"},
      {"caf\xC3\xA9 a/b \x7f", "\"caf\xC3\xA9 a/b \x7f\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.written);
    AppConfig config;
    config.model = row.text;
    const std::string compact = app_config_to_json(config);
    // Searching for the key, the value and the following comma checks that the escaped value ends
    // exactly there. The compact form has no space after the colon; the pretty form has one and
    // ends the line.
    EXPECT_NE(compact.find("\"model\":" + row.written + ","), std::string::npos) << compact;
    const std::string pretty = app_config_to_pretty_json(config);
    EXPECT_NE(pretty.find("\"model\": " + row.written + ",\n"), std::string::npos) << pretty;
    // And it reads back as the same text.
    auto back = read_app_config(pretty);
    // ASSERT stops the row before back is dereferenced when reading failed, and prints the
    // reader's error text.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->model, row.text);
  }
}

// Ill-formed UTF-8 in a field must not make either writer throw. The read-back model shows the two
// bad bytes replaced by replacement sequences rather than dropped, so the surrounding text
// survives and the file stays readable.
TEST(WrittenForms, IllFormedUtf8NeitherThrowsNorMakesTheFileUnreadable) {
  AppConfig config = default_config();
  config.model = "bad \xFF\xC3 end";
  std::string pretty;
  ASSERT_NO_THROW(pretty = app_config_to_pretty_json(config));
  EXPECT_NO_THROW((void)app_config_to_json(config));
  auto back = read_app_config(pretty);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->model, "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

// ---- found wording ----

TEST(DescribeJsonValue, NamesEachKindOfValue) {
  struct Row {
    const char* json_text;
    const char* found;
  };
  const Row rows[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.0", "floating point `2.0`"},
      {"2.5", "floating point `2.5`"},
      {"0.1", "floating point `0.1`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e2", "floating point `100.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"123456.789", "floating point `123456.789`"},
      {"\"x\"", "string \"x\""},
      {"\"\"", "string \"\""},
      {"[]", "sequence"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const Row& row : rows) {
    // json::parse decides the kind: "2.0" parses as floating point and "5" as an integer, which is
    // why the two are described differently.
    EXPECT_EQ(describe_json_value(json::parse(row.json_text)), row.found) << row.json_text;
  }
}

// ---- the argument of save_config ----

constexpr const char* PREFIX = "invalid args `newConfig` for command `save_config`: ";

// Each row holds the whole args object and the reason that must follow the fixed prefix. A wrong
// kind reads "invalid type: <found>, expected <what>", an integer outside u32 reads "invalid
// value", and an absent required member reads "missing field".
TEST(ReadNewConfigArg, ErrorTexts) {
  struct Row {
    const char* args;
    const char* reason;
  };
  // Trace of the ordering rows: in the first, the sorted keys are actions, api_key,
  // config_version, model, provider, so the action's id of 4 is reported. Drop actions and
  // api_key's 3 wins; drop that too and -1 wins. In the fourth row, model sorts before
  // preview_before_paste, so 2 is reported. Among the action rows, the first element's missing
  // name beats the second element's bad id. Sorted action keys give hotkey before id, so 4 and
  // then 3 are reported.
  const Row rows[] = {
      {R"({})", "command save_config missing required key newConfig"},
      {R"({"newconfig": {"model": "m"}})", "command save_config missing required key newConfig"},
      {R"({"newConfig": null})", "invalid type: null, expected struct AppConfig"},
      {R"({"newConfig": ["m"]})", "invalid type: sequence, expected struct AppConfig"},
      {R"({"newConfig": "x"})", "invalid type: string \"x\", expected struct AppConfig"},
      {R"({"newConfig": 7})", "invalid type: integer `7`, expected struct AppConfig"},
      {R"({"newConfig": {}})", "missing field `model`"},
      {R"({"newConfig": {"provider": "openai"}})", "missing field `model`"},
      {R"({"newConfig": {"model": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"newConfig": {"model": "m", "actions": [{"id": "a", "name": "n", "hotkey": "h"}]}})",
       "missing field `prompt`"},
      {R"({"newConfig": {"model": "m", "actions": [{"prompt": "p", "hotkey": "h"}]}})", "missing field `id`"},
      {R"({"newConfig": {"model": "m", "actions": [{"id": "a", "prompt": "p"}]}})", "missing field `name`"},
      {R"({"newConfig": {"model": "m", "actions": [{"id": "a", "name": 5, "hotkey": "h", "prompt": "p"}]}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"newConfig": {"model": "m", "actions": [{"id": null, "name": "n", "hotkey": "h", "prompt": "p"}]}})",
       "invalid type: null, expected a string"},
      {R"({"newConfig": {"model": "m", "config_version": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"newConfig": {"model": "m", "config_version": 4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"newConfig": {"model": "m", "config_version": -9223372036854775808}})",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {R"({"newConfig": {"model": "m", "config_version": 2.0}})",
       "invalid type: floating point `2.0`, expected u32"},
      {R"({"newConfig": {"model": "m", "config_version": "2"}})", "invalid type: string \"2\", expected u32"},
      {R"({"newConfig": {"model": "m", "config_version": null}})", "invalid type: null, expected u32"},
      {R"({"newConfig": {"model": "m", "preview_before_paste": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"newConfig": {"model": "m", "preview_before_paste": null}})",
       "invalid type: null, expected a boolean"},
      {R"({"newConfig": {"model": "m", "actions": null}})", "invalid type: null, expected a sequence"},
      {R"({"newConfig": {"model": "m", "actions": {}}})", "invalid type: map, expected a sequence"},
      {R"({"newConfig": {"model": "m", "actions": [["a", "n", "h", "p"]]}})",
       "invalid type: sequence, expected struct Action"},
      {R"({"newConfig": {"model": "m", "actions": [true]}})",
       "invalid type: boolean `true`, expected struct Action"},
      {R"({"newConfig": {"model": "m", "provider": null}})", "invalid type: null, expected a string"},
      {R"({"newConfig": {"model": "m", "provider": {"x": 1}}})", "invalid type: map, expected a string"},
      {R"({"newConfig": {"model": "m", "api_key": false}})",
       "invalid type: boolean `false`, expected a string"},

      // Which failure is reported: members in ascending key order, elements
      // in list order, absent keys only after every present member.
      {R"({"newConfig": {"provider": 1, "model": 2, "config_version": -1, "api_key": 3, "actions": [{"id": 4}]}})",
       "invalid type: integer `4`, expected a string"},
      {R"({"newConfig": {"provider": 1, "model": 2, "config_version": -1, "api_key": 3}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"newConfig": {"provider": 1, "model": 2, "config_version": -1}})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"newConfig": {"provider": 1, "preview_before_paste": 0, "model": 2}})",
       "invalid type: integer `2`, expected a string"},
      {R"({"newConfig": {"provider": 1, "preview_before_paste": 0}})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"newConfig": {"provider": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"newConfig": {"actions": [{"id": "a"}, {"id": 9}]}})", "missing field `name`"},
      {R"({"newConfig": {"actions": [{"id": "a", "name": "n", "hotkey": "h", "prompt": "p"}, {"id": 9}]}})",
       "invalid type: integer `9`, expected a string"},
      {R"({"newConfig": {"actions": [{"prompt": 1, "name": 2, "id": 3, "hotkey": 4}]}})",
       "invalid type: integer `4`, expected a string"},
      {R"({"newConfig": {"actions": [{"prompt": 1, "name": 2, "id": 3}]}})",
       "invalid type: integer `3`, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    // The args are parsed with nlohmann first, so each row tests only read_new_config_arg's checks
    // and wording, never JSON syntax.
    const auto result = read_new_config_arg(json::parse(row.args));
    ASSERT_FALSE(result.has_value());
    // The full error is the fixed prefix naming the argument and command, followed by the row's
    // reason.
    EXPECT_EQ(result.error(), std::string(PREFIX) + row.reason);
  }
}

// Members of args other than newConfig, and unknown members both at the top level and inside an
// action, are ignored whatever their nesting. A null api_key reads as absent.
TEST(ReadNewConfigArg, MissingMembersAndUnknownOnes) {
  const auto config = read_new_config_arg(json::parse(
      R"({"other": 1, "newConfig": {"model": "m", "api_key": null, "extra": {"x": [1, {"y": null}]},
          "actions": [{"id": "a", "name": "n", "hotkey": "h", "prompt": "p", "more": [[]]}]}})"));
  ASSERT_TRUE(config.has_value()) << config.error();
  // The version is set explicitly to 0 so the expectation does not depend on AppConfig's own
  // initial value: the reader gives 0 for an absent version, not the current 2.
  AppConfig expected;
  expected.config_version = 0;
  expected.provider = "openai";
  expected.model = "m";
  expected.actions = {{"a", "n", "h", "p"}};
  EXPECT_EQ(*config, expected);
}

TEST(ReadNewConfigArg, AcceptsTheWholeU32RangeAndGivesBackWhatWasWritten) {
  // The first and last values are the two ends of the u32 range; 4294967295 must come back
  // unchanged.
  for (const std::uint32_t version : {0u, 1u, 7u, 4294967295u}) {
    AppConfig config = default_config();
    config.config_version = version;
    config.api_key = "key";
    config.preview_before_paste = true;
    // An action with empty id and hotkey, a multi-byte name, and a newline and quotes in its
    // prompt must survive escaping in both directions.
    config.actions.push_back({"", "\xC3\xA9", "", "line\nbreak \"q\""});
    // Wraps the compact written form as the single member newConfig, which is the shape
    // read_new_config_arg reads.
    const auto back = read_new_config_arg(json{{"newConfig", json::parse(app_config_to_json(config))}});
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, config);
  }
}

// ---- the settings file's text ----

std::string utf16le_with_bom(std::string_view ascii) {
  // Starts with the UTF-16 little-endian byte-order mark and follows each ASCII character with a
  // zero byte, which is that character's UTF-16LE encoding.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A file with only a model takes every other member from the reader's defaults, and its actions
// stay empty: the reader does not fill in the built-in actions.
TEST(ReadAppConfig, FileWithOnlyAModel) {
  const auto config = read_app_config(R"({"model": "any"})");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->config_version, 0u);
  EXPECT_EQ(config->provider, "openai");
  EXPECT_EQ(config->model, "any");
  EXPECT_FALSE(config->api_key.has_value());
  EXPECT_FALSE(config->preview_before_paste);
  EXPECT_TRUE(config->actions.empty());
}

// The text must be one JSON object with nothing but JSON white space around it, and no comments,
// trailing commas or NUL bytes. Known keys may not repeat at their own level, even when one is
// spelled with an escape. Repeats inside unknown members, or of config keys inside an action, are
// allowed. A number beyond the double range is refused even in an unknown member, while a huge
// integer is accepted there.
TEST(ReadAppConfig, TextsThatAreReadOrRefused) {
  const std::string action = R"({"id": "a", "name": "n", "hotkey": "h", "prompt": "p"})";
  struct Row {
    std::string name;
    std::string text;
    bool readable;
  };
  // The two NUL rows build strings with an explicit length of 15: `{"model": "m"}` is 14 bytes, so
  // the NUL lands either after the closing brace or just before it.
  const std::vector<Row> rows = {
      {"plain", R"({"model": "m"})", true},
      {"surrounding white space", " \r\n\t{\"model\": \"m\"}\n\r\t ", true},
      {"empty", "", false},
      {"only white space", " \n", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"model\": \"m\"}", false},
      {"UTF-16", utf16le_with_bom(R"({"model": "m"})"), false},
      {"trailing comma", R"({"model": "m",})", false},
      {"trailing comma in actions", R"({"model": "m", "actions": [)" + action + ",]}", false},
      {"line comment", "{\"model\": \"m\"} // note", false},
      {"block comment", "{/* c */\"model\": \"m\"}", false},
      {"second value", R"({"model": "m"} {})", false},
      {"character after the value", R"({"model": "m"}x)", false},
      {"unescaped control character", "{\"model\": \"a\tb\"}", false},
      {"not UTF-8", "{\"model\": \"\xC3\x28\"}", false},
      {"lone surrogate escape", R"({"model": "\ud800"})", false},
      {"NUL after the value", std::string("{\"model\": \"m\"}\0", 15), false},
      {"array instead of an object", R"(["m"])", false},
      {"duplicate model", R"({"model": "m", "model": "m"})", false},
      {"duplicate key written with an escape", R"({"model": "m", "mod\u0065l": "m"})", false},
      {"duplicate actions", R"({"model": "m", "actions": [], "actions": []})", false},
      {"duplicate config_version", R"({"config_version": 2, "model": "m", "config_version": 2})", false},
      {"duplicate api_key null", R"({"api_key": null, "model": "m", "api_key": null})", false},
      {"duplicate field in an action",
       R"({"model": "m", "actions": [)" + action +
           R"(, {"id": "a", "name": "n", "hotkey": "h", "prompt": "p", "id": "b"}]})",
       false},
      {"unknown key twice", R"({"model": "m", "x": 1, "x": {"y": 2}})", true},
      {"known keys twice inside an unknown member",
       R"({"x": {"model": 1, "model": 2, "actions": [{"id": 1, "id": 2}]}, "model": "m"})", true},
      {"known keys twice inside an action's unknown member",
       R"({"model": "m", "actions": [{"id": "a", "name": "n", "hotkey": "h", "prompt": "p", "z": {"id": 1, "id": 2}}]})",
       true},
      {"config keys inside an action are unknown there",
       R"({"model": "m", "actions": [{"id": "a", "name": "n", "hotkey": "h", "prompt": "p", "model": 1, "model": 2}]})",
       true},
      {"unknown member of any type", R"({"a": null, "b": [1, [2, {"c": [true]}]], "model": "m", "d": 1e300})",
       true},
      {"number beyond the double range", R"({"model": "m", "d": 1e400})", false},
      {"NUL inside", std::string("{\"model\": \"m\"\0}", 15), false},
      {"big integer as unknown member", R"({"model": "m", "n": 123456789012345678901234567890})", true},
      {"missing model", R"({"config_version": 2, "provider": "openai"})", false},
      {"null provider", R"({"model": "m", "provider": null})", false},
      {"version as text", R"({"model": "m", "config_version": "2"})", false},
      {"version with fraction", R"({"model": "m", "config_version": 2.0})", false},
      {"version with exponent", R"({"model": "m", "config_version": 2e0})", false},
      {"version above u32", R"({"model": "m", "config_version": 4294967296})", false},
      {"version far above u64", R"({"model": "m", "config_version": 123456789012345678901234567890})", false},
      {"preview as number", R"({"model": "m", "preview_before_paste": 1})", false},
  };
  // Only whether the text is read is checked here; the row name identifies the failing case.
  for (const Row& row : rows) {
    const auto result = read_app_config(row.text);
    EXPECT_EQ(result.has_value(), row.readable) << row.name;
  }
}

// The file store relies on the reader alone to refuse text that is not UTF-8:
// every ill-formed sequence, wherever it stands, makes the file unreadable.
TEST(ReadAppConfig, RefusesIllFormedUtf8Anywhere) {
  // Each entry is a byte sequence treated as ill-formed UTF-8; every one must be refused wherever
  // it is spliced in.
  const std::vector<std::string> ill_formed = {"\x80",
                                               "\xBF",
                                               "\xC0\xAF",
                                               "\xC1\xBF",
                                               "\xC2",
                                               "\xE0\x80\xAF",
                                               "\xE0\xA0",
                                               "\xED\xA0\x80",
                                               "\xED\xBF\xBF",
                                               "\xEF\xBF",
                                               "\xF0\x80\x80\xAF",
                                               "\xF0\x90\x80",
                                               "\xF4\x90\x80\x80",
                                               "\xF5\x80\x80\x80",
                                               "\xF8\x88\x80\x80\x80",
                                               "\xFE",
                                               "\xFF"};
  // Each template marks with '@' where the bytes go: a known string value, another known string,
  // an action's prompt, an unknown key's name, an element inside an unknown member, and after the
  // closing brace.
  const std::vector<std::string> placements = {
      R"({"model": "@"})",
      R"({"model": "m", "provider": "x@y"})",
      R"({"model": "m", "actions": [{"id": "a", "name": "n", "hotkey": "h", "prompt": "p@"}]})",
      R"({"model": "m", "unknown@": 1})",
      R"({"model": "m", "x": ["@"]})",
      "{\"model\": \"m\"}@",
  };
  for (const std::string& placement : placements) {
    const std::size_t at = placement.find('@');
    for (const std::string& bytes : ill_formed) {
      // Replaces the single '@' with the bytes; at is the position of that one marker.
      const std::string text = placement.substr(0, at) + bytes + placement.substr(at + 1);
      EXPECT_FALSE(read_app_config(text).has_value())
          << placement << " with " << testing::PrintToString(bytes);
    }
    // The same spot with a well-formed character must read, except after the value, where any
    // non-white-space byte refuses the text. at equals size() - 1 only in the last template, whose
    // '@' is its final character.
    const std::string fine = placement.substr(0, at) + "\u00E9" + placement.substr(at + 1);
    EXPECT_EQ(read_app_config(fine).has_value(), at != placement.size() - 1) << placement;
  }
}

// Unknown members stand before, between and after the known ones, and inside every action. Each
// action lists its fields in an order different from the declared one, so the reader must match by
// name.
TEST(ReadAppConfig, SkipsUnknownMembersAndKeepsEveryAction) {
  std::string text = R"({"x": {"actions": [1]}, "config_version": 7, "provider": "google",
      "model": "m", "api_key": "k", "preview_before_paste": true, "actions": [)";
  AppConfig expected;
  expected.config_version = 7;
  expected.provider = "google";
  expected.model = "m";
  expected.api_key = "k";
  expected.preview_before_paste = true;
  // Enough actions that the list is reallocated while it is built.
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) text += ",";
    // Action i has id i and prompt "p" followed by i, so a dropped, duplicated or reordered action
    // breaks the comparison.
    text += R"({"u": [{"id": 0}], "prompt": "p)" + n + R"(", "hotkey": "h", "name": "n", "id": ")" + n +
            R"(", "v": {}})";
    expected.actions.push_back({n, "n", "h", "p" + n});
  }
  text += R"(], "y": [[[]]]})";
  const auto config = read_app_config(text);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, expected);
  // The next write no longer holds the unknown members.
  EXPECT_EQ(read_app_config(app_config_to_pretty_json(*config)), config);
  // The unknown "u" member, present in every action read, is absent from the written text.
  EXPECT_EQ(app_config_to_pretty_json(*config).find("\"u\""), std::string::npos);
}

TEST(ReadAppConfig, DeepNestingInAnUnknownMember) {
  // 100000 nested arrays inside an unknown member; the reader must accept this depth while
  // skipping the member.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(read_app_config(R"({"model": "m", "x": )" + deep + "}").has_value());
}

}  // namespace
}  // namespace ravelo
