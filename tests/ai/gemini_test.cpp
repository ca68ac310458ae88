/*
 * Tests call_gemini and call_gemini_with_fallback against the scripted test server: each case
 * queues the replies the server will give, calls the client, then checks the returned result, the
 * lines it logged and every request that arrived. The first test pins the exact wire form of a
 * request, the second maps replies to answers or error texts, and the third traces when a quota
 * error leads to exactly one more request on gemini-2.5-flash.
 */
#include "ai_test_support.hpp"

namespace ravelo::ai::test {
namespace {

using Gemini = ClientTest;

// Wraps an already JSON-encoded value, such as "\"ok\"" or "null", as the text of the first part
// of the first candidate, the place the client reads its answer from.
std::string gemini_answer(const std::string& text_json) {
  return R"({"candidates":[{"content":{"parts":[{"text":)" + text_json + "}]}}]}";
}

TEST_F(Gemini, RequestArrivesExactlyAsBuilt) {
  struct Case {
    std::string key, model, prompt, text;
    std::string key_header, target, body;
  };
  // The key reaches x-goog-api-key with its surrounding blanks and inner tab and newline removed.
  // The logged line shows the model as given, but the target that arrives turns "my model/../x"
  // into x and "a\tb" into ab. An empty prompt or text keeps the blank-line separator: "" and
  // "text" give "\n\ntext".
  const std::vector<Case> cases = {
      {" \t" + std::string(KEY) + " \r\n", "gemini-2.5-flash-lite", "Fix \"this\" \\ please",
       "\tline one\nline two  \xC3\xA9", std::string(KEY),
       "/v1beta/models/gemini-2.5-flash-lite:generateContent",
       R"({"contents":[{"parts":[{"text":"Fix \"this\" \\ please\n\n\tline one\nline two  é"}]}]})"},
      {"sk-te\tst-SE\nCRET-4f9c", "my model/../x", "", "text", "sk-test-SECRET-4f9c",
       "/v1beta/models/x:generateContent", R"({"contents":[{"parts":[{"text":"\n\ntext"}]}]})"},
      {"k", "a\tb", "p", "", "k", "/v1beta/models/ab:generateContent",
       R"({"contents":[{"parts":[{"text":"p\n\n"}]}]})"},
  };
  for (const Case& c : cases) {
    server.script({{200, "application/json", gemini_answer(R"("ok")")}});
    const std::size_t before = server.arrived().size();
    Outcome outcome = capture([&] { return call_gemini(c.key, c.model, c.prompt, c.text); },
                              {std::string(KEY), c.key_header});
    expect_result(outcome.result, answer("ok"));
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"Sending request to Google Gemini model: " + c.model});

    const std::vector<Arrived> arrived = server.arrived();
    ASSERT_EQ(arrived.size(), before + 1);
    const Arrived& request = arrived.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(header(request, "x-goog-api-key"), c.key_header);
    EXPECT_EQ(header(request, "Content-Type"), "application/json");
    // The arrived header names must be exactly these five, so any extra header the client sends
    // fails this check.
    EXPECT_EQ(header_names(request), (std::multiset<std::string>{"accept", "content-length", "content-type",
                                                                 "host", "x-goog-api-key"}));
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(Gemini, AnswersAndFailures) {
  struct Case {
    const char* name;
    Reply reply;
    Expected expected;
  };
  // Every 200 reply whose JSON lacks the candidate, content, part or string text gives this one
  // message, while a body that is not JSON at all gives the reader's own error with its byte
  // position.
  const std::string parse_failure = "Failed to parse Google Gemini response";
  // The answer keeps its surrounding blanks, only the first candidate and its first part are read,
  // and a non-2xx reply becomes "Google API Error: " followed by the body byte for byte, trailing
  // newline included.
  const std::vector<Case> cases = {
      {"surrounding blanks kept",
       {200, "application/json", gemini_answer(R"(" \n Shorter.\n ")")},
       answer(" \n Shorter.\n ")},
      {"empty text", {200, "application/json", gemini_answer(R"("")")}, answer("")},
      {"first part only",
       {200, "application/json", R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}]})"},
       answer("a")},
      {"first candidate only",
       {200, "application/json",
        R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"b"}]}}]})"},
       answer("a")},
      {"no candidates", {200, "application/json", R"({"promptFeedback":{}})"}, failure(parse_failure)},
      {"empty candidates", {200, "application/json", R"({"candidates":[]})"}, failure(parse_failure)},
      {"candidate without content",
       {200, "application/json", R"({"candidates":[{"finishReason":"SAFETY"}]})"},
       failure(parse_failure)},
      {"empty parts",
       {200, "application/json", R"({"candidates":[{"content":{"parts":[]}}]})"},
       failure(parse_failure)},
      {"text null", {200, "application/json", gemini_answer("null")}, failure(parse_failure)},
      {"HTML page",
       {200, "text/html", "<!doctype html>"},
       failure("Parse error: the response body is not valid JSON (byte 1)")},
      {"400 verbatim",
       {400, "application/json", "{\"error\": {\"status\": \"INVALID_ARGUMENT\"}}\n"},
       failure("Google API Error: {\"error\": {\"status\": \"INVALID_ARGUMENT\"}}\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.script({c.reply});
    const std::size_t before = server.arrived().size();
    // None of these replies holds a quota marker, so every case, failing or not, must make exactly
    // one request.
    Outcome outcome = capture([] { return call_gemini_with_fallback(KEY, "gemini-test", "p", "t"); });
    expect_result(outcome.result, c.expected);
    EXPECT_EQ(server.arrived().size(), before + 1) << "not a quota error: no retry";
  }
}

TEST_F(Gemini, QuotaFallback) {
  const std::string quota =
      R"({"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}})";
  // The expected log of a lite request that falls back: the notice names the model that hit the
  // quota and the one tried next.
  const std::string lite_lines[] = {
      "Sending request to Google Gemini model: gemini-2.5-flash-lite",
      "Quota exceeded for gemini-2.5-flash-lite. Falling back to gemini-2.5-flash.",
      "Sending request to Google Gemini model: gemini-2.5-flash"};
  const std::string lite = "/v1beta/models/gemini-2.5-flash-lite:generateContent";
  const std::string flash = "/v1beta/models/gemini-2.5-flash:generateContent";
  struct Case {
    const char* name;
    std::string model;
    std::vector<Reply> replies;
    std::vector<std::string> targets;
    std::vector<std::string> lines;
    Expected expected;
  };
  // The retry is decided from the error body, not the status: "RESOURCE_EXHAUSTED" in a 403 body
  // or "429" inside "814290" triggers it, while a 429 with an empty body or a lower-case
  // "resource_exhausted" does not. Only the exact name gemini-2.5-flash skips the retry, so
  // "Gemini-2.5-Flash" falls back too. A second failure is returned as is with no third request,
  // and a 200 that cannot be parsed is never retried.
  const std::vector<Case> cases = {
      {"retry succeeds",
       "gemini-2.5-flash-lite",
       {{429, "application/json", quota}, {200, "application/json", gemini_answer(R"("fallback")")}},
       {lite, flash},
       {lite_lines[0], lite_lines[1], lite_lines[2]},
       answer("fallback")},
      {"retry fails again",
       "gemini-2.5-flash-lite",
       {{429, "application/json", quota},
        {429, "application/json", R"({"status":"RESOURCE_EXHAUSTED","again":1})"}},
       {lite, flash},
       {lite_lines[0], lite_lines[1], lite_lines[2]},
       failure(R"(Google API Error: {"status":"RESOURCE_EXHAUSTED","again":1})")},
      {"retry fails otherwise",
       "gemini-2.5-flash-lite",
       {{429, "application/json", quota}, {500, "text/plain", "down"}},
       {lite, flash},
       {lite_lines[0], lite_lines[1], lite_lines[2]},
       failure("Google API Error: down")},
      {"marker without 429 status",
       "gemini-2.5-flash-lite",
       {{403, "application/json", R"({"status":"RESOURCE_EXHAUSTED"})"},
        {200, "application/json", gemini_answer(R"("x")")}},
       {lite, flash},
       {lite_lines[0], lite_lines[1], lite_lines[2]},
       answer("x")},
      {"429 inside a longer number",
       "gemini-2.5-flash-lite",
       {{400, "text/plain", "request 814290 rejected"}, {200, "application/json", gemini_answer(R"("x")")}},
       {lite, flash},
       {lite_lines[0], lite_lines[1], lite_lines[2]},
       answer("x")},
      {"no retry on the fallback model",
       "gemini-2.5-flash",
       {{429, "application/json", quota}},
       {flash},
       {"Sending request to Google Gemini model: gemini-2.5-flash"},
       failure("Google API Error: " + quota)},
      {"model test is case-sensitive",
       "Gemini-2.5-Flash",
       {{429, "application/json", quota}, {200, "application/json", gemini_answer(R"("x")")}},
       {"/v1beta/models/Gemini-2.5-Flash:generateContent", flash},
       {"Sending request to Google Gemini model: Gemini-2.5-Flash",
        "Quota exceeded for Gemini-2.5-Flash. Falling back to gemini-2.5-flash.", lite_lines[2]},
       answer("x")},
      {"marker case matters",
       "gemini-2.5-flash-lite",
       {{403, "text/plain", "resource_exhausted"}},
       {lite},
       {lite_lines[0]},
       failure("Google API Error: resource_exhausted")},
      {"empty 429 body holds no marker",
       "gemini-2.5-flash-lite",
       {{429, "", ""}},
       {lite},
       {lite_lines[0]},
       failure("Google API Error: ")},
      {"success without candidates",
       "gemini-2.5-flash-lite",
       {{200, "application/json", "{}"}},
       {lite},
       {lite_lines[0]},
       failure("Failed to parse Google Gemini response")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replies are queued in order, one for each request the case expects.
    server.script(c.replies);
    const std::size_t before = server.arrived().size();
    Outcome outcome = capture([&] { return call_gemini_with_fallback(KEY, c.model, "prompt", "text"); });
    expect_result(outcome.result, c.expected);
    EXPECT_EQ(outcome.lines, c.lines);
    const std::vector<Arrived> arrived = server.arrived();
    // Every request, first or retry, carries the same key and the same body; only the model in the
    // target changes.
    ASSERT_EQ(arrived.size(), before + c.targets.size());
    for (std::size_t i = 0; i < c.targets.size(); ++i) {
      EXPECT_EQ(arrived[before + i].target, c.targets[i]);
      EXPECT_EQ(header(arrived[before + i], "x-goog-api-key"), KEY);
      EXPECT_EQ(arrived[before + i].body, R"({"contents":[{"parts":[{"text":"prompt\n\ntext"}]}]})");
    }
  }
}

}  // namespace
}  // namespace ravelo::ai::test
