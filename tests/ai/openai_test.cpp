/*
 * Checks call_openai against the scripted HTTPS server of the shared client fixture. One test
 * compares each request as it arrives, header by header and body byte by byte, with what a given
 * key, model, prompt and text should produce. The other feeds a table of replies and checks the
 * exact answer or failure message each yields. Every case scripts the server first, notes how many
 * requests had arrived, then runs the call through capture, so the arrival count proves one
 * request per call.
 */
#include "ai_test_support.hpp"

namespace ravelo::ai::test {
namespace {

using OpenAi = ClientTest;

TEST_F(OpenAi, RequestArrivesExactlyAsBuilt) {
  // authorization and body hold the exact expected values, as the server's parser sees them.
  struct Case {
    std::string key, model, prompt, text;
    std::string authorization, body;
  };
  const std::vector<Case> cases = {
      {std::string(KEY), "gpt-test", "Say \"hi\" \\ to\tall\nnow",
       "  na\xC3\xAFve \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \x01"
       "end\r\n",
       "Bearer " + std::string(KEY),
       R"({"messages":[{"content":"Say \"hi\" \\ to\tall\nnow","role":"system"},)"
       R"({"content":"  naïve — 日本 \u0001end\r\n","role":"user"}],"model":"gpt-test","temperature":0.7})"},
      // The blank after "Bearer" is trailing white space, which the server's
      // header parser drops.
      {"", " ", "", "x", "Bearer",
       R"({"messages":[{"content":"","role":"system"},{"content":"x","role":"user"}],"model":" ","temperature":0.7})"},
  };
  for (const Case& c : cases) {
    // A fresh one-reply script for each case; the script's last reply would repeat if the call
    // sent more.
    server.script({{200, "application/json", R"({"choices":[{"message":{"content":"ok"}}]})"}});
    // Counting from here keeps earlier cases' requests out of the check below.
    const std::size_t before = server.arrived().size();
    Outcome outcome = capture([&] { return call_openai(c.key, c.model, c.prompt, c.text); });
    expect_result(outcome.result, answer("ok"));
    // The model name is the only logged line; a retry would add another.
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"Sending request to OpenAI model: " + c.model});

    const std::vector<Arrived> arrived = server.arrived();
    ASSERT_EQ(arrived.size(), before + 1);
    const Arrived& request = arrived.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(header(request, "Authorization"), c.authorization);
    EXPECT_EQ(header(request, "Content-Type"), "application/json");
    // A multiset, so a header sent twice would fail the comparison as surely as an extra one.
    EXPECT_EQ(header_names(request), (std::multiset<std::string>{"accept", "authorization", "content-length",
                                                                 "content-type", "host"}));
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(OpenAi, AnswersAndFailures) {
  struct Case {
    const char* name;
    Reply reply;
    Expected expected;
  };
  // Shared by every body that is valid JSON but holds no string at choices[0].message.content.
  const std::string parse_failure = "Failed to parse OpenAI response";
  // Byte positions in parse errors count from 1: in the two-values case the first value takes
  // bytes 1 to 14, a blank is byte 15 and the stray brace is byte 16. A success is read whatever
  // its Content-Type, while a non-2xx status puts its body text after "OpenAI API Error: ",
  // converted to UTF-8 from a named charset, with each invalid byte replaced.
  const std::vector<Case> cases = {
      {"surrounding blanks kept",
       {200, "application/json",
        R"({"choices":[{"message":{"role":"assistant","content":"  Polished.\n"}}]})"},
       answer("  Polished.\n")},
      {"empty content", {200, "application/json", R"({"choices":[{"message":{"content":""}}]})"}, answer("")},
      {"first of two choices",
       {200, "application/json",
        R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}]})"},
       answer("one")},
      {"any 2xx status",
       {201, "application/json", R"({"choices":[{"message":{"content":"made"}}]})"},
       answer("made")},
      {"content type of a success ignored",
       {200, "text/html", R"({"choices":[{"message":{"content":"x"}}]})"},
       answer("x")},
      {"white space after the value",
       {200, "application/json", "{\"choices\":[{\"message\":{\"content\":\"w\"}}]}\r\n\t "},
       answer("w")},
      // A byte order mark is no white space: the body is not one JSON value.
      {"byte order mark",
       {200, "application/json", "\xEF\xBB\xBF{\"choices\":[{\"message\":{\"content\":\"b\"}}]}"},
       failure("Parse error: the response body is not valid JSON (byte 1)")},
      {"content null",
       {200, "application/json", R"({"choices":[{"message":{"content":null}}]})"},
       failure(parse_failure)},
      {"content a number",
       {200, "application/json", R"({"choices":[{"message":{"content":7}}]})"},
       failure(parse_failure)},
      {"no message", {200, "application/json", R"({"choices":[{"text":"x"}]})"}, failure(parse_failure)},
      {"empty choices", {200, "application/json", R"({"choices":[]})"}, failure(parse_failure)},
      {"choices not an array",
       {200, "application/json", R"({"choices":{"message":{"content":"x"}}})"},
       failure(parse_failure)},
      {"no choices", {200, "application/json", R"({"id":"chatcmpl-1"})"}, failure(parse_failure)},
      {"answer not an object", {200, "application/json", R"(["choices"])"}, failure(parse_failure)},
      {"HTML page",
       {200, "text/html", "<html><body>Hello</body></html>"},
       failure("Parse error: the response body is not valid JSON (byte 1)")},
      {"empty body", {200, "application/json", ""}, failure("Parse error: the response body is empty")},
      {"two values",
       {200, "application/json", R"({"choices":[]} {})"},
       failure("Parse error: the response body has data after the JSON value (byte 16)")},
      {"401 empty", {401, "", ""}, failure("OpenAI API Error: ")},
      {"429",
       {429, "application/json", R"({"error":{"code":"rate_limit_exceeded"}})"},
       failure(R"(OpenAI API Error: {"error":{"code":"rate_limit_exceeded"}})")},
      {"500 verbatim",
       {500, "application/json", "{\n  \"error\": {\"message\": \"boom\"}\n}\n"},
       failure("OpenAI API Error: {\n  \"error\": {\"message\": \"boom\"}\n}\n")},
      {"3xx without Location", {302, "text/plain", "moved"}, failure("OpenAI API Error: moved")},
      {"charset named",
       {503, "text/plain; charset=ISO-8859-1", "caf\xE9 ferm\xE9"},
       failure("OpenAI API Error: caf\xC3\xA9 ferm\xC3\xA9")},
      {"malformed UTF-8",
       {500, "text/plain", "bad \xFF\xFE bytes"},
       failure("OpenAI API Error: bad \xEF\xBF\xBD\xEF\xBF\xBD bytes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script({c.reply});
    const std::size_t before = server.arrived().size();
    Outcome outcome = capture([] { return call_openai(KEY, "gpt-test", "p", "t"); });
    expect_result(outcome.result, c.expected);
    // Every reply here, failures included, must lead to exactly one request.
    EXPECT_EQ(server.arrived().size(), before + 1) << "no retry on this road";
  }
}

}  // namespace
}  // namespace ravelo::ai::test
