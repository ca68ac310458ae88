/*
 * Drives rewrite_text against the ClientTest server to check which provider a call reaches, which
 * model it names, and that prompt, text and reply cross the wire unchanged at any size. The server
 * either answers by request path or checks the arrived body itself and replies 400 when it
 * differs, so every mismatch surfaces as a failed result in the test thread. Arrived requests pile
 * up across cases, so each case compares against the count taken just before its own call.
 */
#include <random>

#include <nlohmann/json.hpp>

#include "ai/json_escape.hpp"
#include "ai_test_support.hpp"

namespace ravelo::ai::test {
namespace {

using Dispatch = ClientTest;

// Answers each provider's path with a text naming the provider, so the
// result shows where the call went.
void answer_by_path(HttpsServer& server) {
  // Only the OpenAI path is matched exactly; every other target, including any Gemini model path,
  // gets the Gemini-shaped answer, so a reply of "gemini" proves the call did not take the OpenAI
  // route.
  server.handle([](const httplib::Request& request, httplib::Response& response) {
    if (request.target == "/v1/chat/completions") {
      response.set_content(R"({"choices":[{"message":{"content":"openai"}}]})", "application/json");
    } else {
      response.set_content(R"({"candidates":[{"content":{"parts":[{"text":"gemini"}]}}]})",
                           "application/json");
    }
  });
}

TEST_F(Dispatch, ProviderAndEffectiveModel) {
  struct Case {
    std::string provider, model;
    std::string served_by, model_sent;
  };
  // The provider matches "google" or "gemini" in any ASCII case but without trimming, so "
  // google", "google " and "googles" go to OpenAI like any unknown or empty name. An empty model
  // picks the provider's default, gemini-2.5-flash or gpt-4o-mini, while a blank model " " is sent
  // as it is.
  const std::vector<Case> cases = {
      {"google", "gemini-x", "gemini", "gemini-x"},
      {"GOOGLE", "gemini-x", "gemini", "gemini-x"},
      {"GeMiNi", "gemini-x", "gemini", "gemini-x"},
      {"gemini", "gemini-x", "gemini", "gemini-x"},
      {"google", "", "gemini", "gemini-2.5-flash"},
      {"openai", "", "openai", "gpt-4o-mini"},
      {"OpenAI", "gpt-4o", "openai", "gpt-4o"},
      {"", "m", "openai", "m"},
      {" google", "m", "openai", "m"},
      {"google ", "m", "openai", "m"},
      {"googles", "m", "openai", "m"},
      {"anthropic", "claude", "openai", "claude"},
      // Full lower-casing turns U+0130 into "i" and a combining dot.
      {"GEM\xC4\xB0N\xC4\xB0", "m", "openai", "m"},
      {"openai", " ", "openai", " "},
  };
  answer_by_path(server);
  for (const Case& c : cases) {
    SCOPED_TRACE("provider \"" + c.provider + "\", model \"" + c.model + "\"");
    const std::size_t before = server.arrived().size();
    Outcome outcome = capture([&] { return rewrite_text(c.provider, KEY, c.model, "p", "t"); });
    expect_result(outcome.result, answer(c.served_by));
    const std::vector<Arrived> arrived = server.arrived();
    ASSERT_EQ(arrived.size(), before + 1);
    // For OpenAI the model travels in the JSON body and the key as a Bearer token; for Gemini the
    // model is a path segment and the key goes in x-goog-api-key.
    if (c.served_by == "openai") {
      EXPECT_EQ(nlohmann::json::parse(arrived.back().body).at("model"), c.model_sent);
      EXPECT_EQ(header(arrived.back(), "Authorization"), "Bearer " + std::string(KEY));
    } else {
      EXPECT_EQ(arrived.back().target, "/v1beta/models/" + c.model_sent + ":generateContent");
      EXPECT_EQ(header(arrived.back(), "x-goog-api-key"), KEY);
    }
  }
}

TEST_F(Dispatch, DefaultGeminiModelIsNotRetried) {
  server.script({{429, "application/json", R"({"status":"RESOURCE_EXHAUSTED"})"}});
  // An empty model with "Google" resolves to gemini-2.5-flash, which is the fallback model itself,
  // so the quota error ends the call after one request and one log line.
  Outcome outcome = capture([] { return rewrite_text("Google", KEY, "", "p", "t"); });
  expect_result(outcome.result, failure(R"(Google API Error: {"status":"RESOURCE_EXHAUSTED"})"));
  EXPECT_EQ(outcome.lines,
            std::vector<std::string>{"Sending request to Google Gemini model: gemini-2.5-flash"});
  EXPECT_EQ(server.arrived().size(), 1u);
}

TEST_F(Dispatch, TextAndPromptPassUntouchedBothWays) {
  const std::string prompt = "  Rewrite: \"quoted\" \\ back\tslash\n";
  const std::string text =
      "\n\t Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80  \n";
  const std::string reply = "\n  Antwort \xE2\x9C\x93 \t\n";
  server.handle([&](const httplib::Request& request, httplib::Response& response) {
    nlohmann::json body = nlohmann::json::parse(request.body);
    const bool openai = request.target == "/v1/chat/completions";
    // OpenAI gets prompt and text as two separate messages, Gemini gets them as one part joined by
    // a blank line; the outer whitespace, quotes, backslashes and tabs in both must survive
    // exactly.
    const bool intact =
        openai ? body["messages"][0]["content"] == prompt && body["messages"][1]["content"] == text
               : body["contents"][0]["parts"][0]["text"] == prompt + "\n\n" + text;
    nlohmann::json answer =
        openai ? nlohmann::json{{"choices", {{{"message", {{"content", reply}}}}}}}
               : nlohmann::json{{"candidates", {{{"content", {{"parts", {{{"text", reply}}}}}}}}}};
    // Answering 400 keeps the check on the test thread: a damaged request turns into a failure
    // result that expect_result reports.
    response.status = intact ? 200 : 400;
    response.set_content(answer.dump(), "application/json");
  });
  for (const char* provider : {"openai", "google"}) {
    SCOPED_TRACE(provider);
    Outcome outcome = capture([&] { return rewrite_text(provider, KEY, "m", prompt, text); });
    // The reply's leading and trailing blanks and newlines must come back untrimmed from both
    // providers.
    expect_result(outcome.result, answer(reply));
  }
}

// A selection far larger than any transfer buffer, mixing every kind of
// byte, arrives escaped exactly as a whole (wherever the pieces sent end),
// and a long answer comes back whole.
TEST_F(Dispatch, LargeTextsPassWholeBothWays) {
  const std::vector<std::string> pieces = {
      "plain words ",     "\"",   "\\",   "\n",       "\x01",         "\xC3\xA9",    "\xE6\x97\xA5",
      "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xE6\x97", "\xF0\x9F\x98", "\xED\xA0\x80"};
  // Fixed seed, so the same three-megabyte mix is built on each run. Some pieces are broken UTF-8,
  // which append_json_escaped replaces, so the expected body is computed with that same function.
  std::mt19937 random(5);
  std::string text;
  while (text.size() < 3'000'000) {
    text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
  }
  std::string escaped_text;
  append_json_escaped(escaped_text, text);
  const std::string reply(2'000'000, 'r');
  server.handle([&](const httplib::Request& request, httplib::Response& response) {
    const bool openai = request.target == "/v1/chat/completions";
    // The expected bodies fix the exact wire form: keys in alphabetical order, temperature 0.7 for
    // OpenAI, and for Gemini the prompt and text joined by an escaped blank line in a single part.
    const std::string expected =
        openai ? R"({"messages":[{"content":"p","role":"system"},{"content":")" + escaped_text +
                     R"(","role":"user"}],"model":"m","temperature":0.7})"
               : R"({"contents":[{"parts":[{"text":"p\n\n)" + escaped_text + R"("}]}]})";
    nlohmann::json answer =
        openai ? nlohmann::json{{"choices", {{{"message", {{"content", reply}}}}}}}
               : nlohmann::json{{"candidates", {{{"content", {{"parts", {{{"text", reply}}}}}}}}}};
    response.status = request.body == expected ? 200 : 400;
    // A mismatch answers with a short text instead of the two-megabyte reply, so the failure
    // message stays readable.
    response.set_content(response.status == 200 ? answer.dump() : "body differs", "application/json");
  });
  for (const char* provider : {"openai", "google"}) {
    SCOPED_TRACE(provider);
    Outcome outcome = capture([&] { return rewrite_text(provider, KEY, "m", "p", text); });
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error();
    // EXPECT_TRUE rather than EXPECT_EQ, since EXPECT_EQ would print both two-megabyte strings on
    // a failure.
    EXPECT_TRUE(*outcome.result == reply);
  }
}

}  // namespace
}  // namespace ravelo::ai::test
