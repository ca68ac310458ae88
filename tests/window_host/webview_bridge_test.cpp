// The page protocol of the WebKitGTK host, without a display.
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/webview_bridge.hpp"

namespace {

namespace bridge = ravelo::platform::webview;
using nlohmann::json;

TEST(WebviewBridge, OnlyTheProgramsOwnOriginIsLocal) {
  const std::optional<std::string> none;
  const std::optional<std::string> dev = "http://localhost:1420/";
  struct Case {
    const char* uri;
    bool local;
    bool local_in_dev;
  };
  const Case cases[] = {
      {"ravelo://localhost/index.html", true, false},
      {"ravelo://localhost/", true, false},
      {"ravelo://LOCALHOST/assets/x.js?v=1#top", true, false},
      {"RAVELO://localhost/index.html", true, false},
      {"ravelo://localhost.evil.example/index.html", false, false},
      {"ravelo://localhost:8080/index.html", false, false},
      {"ravelo://user@localhost/index.html", false, false},
      {"ravelo://other/index.html", false, false},
      {"ravelo:/index.html", false, false},
      {"http://localhost:1420/", false, true},
      {"http://localhost:1420/src/main.tsx", false, true},
      {"http://LocalHost:1420/", false, true},
      {"http://localhost/", false, false},
      {"http://localhost:14200/", false, false},
      {"https://localhost:1420/", false, false},
      {"http://127.0.0.1:1420/", false, false},
      {"http://localhost:1420@evil.example/", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"about:blank", false, false},
      {"file:///etc/passwd", false, false},
      {"", false, false},
      {"not a uri", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge::is_local_uri(c.uri, none), c.local) << c.uri;
    EXPECT_EQ(bridge::is_local_uri(c.uri, dev), c.local_in_dev) << c.uri << " (dev)";
  }
}

TEST(WebviewBridge, StartPageAndScriptPattern) {
  ravelo::platform::WindowSpec spec;
  spec.page = "index.html";
  EXPECT_EQ(bridge::start_uri(spec, std::nullopt), "ravelo://localhost/index.html");
  EXPECT_EQ(bridge::start_uri(spec, std::string("http://localhost:1420/")), "http://localhost:1420/");
  EXPECT_EQ(bridge::local_pattern(std::nullopt), "ravelo://localhost/*");
  EXPECT_EQ(bridge::local_pattern(std::string("http://localhost:1420/")), "http://localhost/*");
}

TEST(WebviewBridge, CallsAreReadOrRefused) {
  const auto call = bridge::parse_call(R"({"cmd":"save_config","args":{"newConfig":{"a":[1]}}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->cmd, "save_config");
  EXPECT_EQ(call->args, json::parse(R"({"newConfig":{"a":[1]}})"));

  for (const char* without_args : {R"({"cmd":"get_config"})", R"({"cmd":"get_config","args":null})"}) {
    const auto c = bridge::parse_call(without_args);
    ASSERT_TRUE(c.has_value()) << without_args;
    EXPECT_EQ(c->args, json::object());
  }
  const std::pair<const char*, const char*> refused[] = {
      {"", "invalid message"},
      {"{", "invalid message"},
      {"[1,2]", "invalid message"},
      {R"("get_config")", "invalid message"},
      {R"({"args":{}})", "invalid message: no command name"},
      {R"({"cmd":""})", "invalid message: no command name"},
      {R"({"cmd":7})", "invalid message: no command name"},
      {R"({"cmd":"get_config","args":[1]})", "invalid arguments for command get_config"},
      {R"({"cmd":"get_config","args":"x"})", "invalid arguments for command get_config"},
  };
  for (const auto& [message, error] : refused) {
    const auto c = bridge::parse_call(message);
    ASSERT_FALSE(c.has_value()) << message;
    EXPECT_EQ(c.error(), error) << message;
  }
}

TEST(WebviewBridge, RepliesWrapTheAnswerOrTheError) {
  using Result = ravelo::platform::CommandResult;
  const std::pair<Result, json> cases[] = {
      {Result(R"({"provider":"openai"})"), json{{"ok", {{"provider", "openai"}}}}},
      {Result("null"), json{{"ok", nullptr}}},
      {Result(R"("sk-\u0000x")"), json{{"ok", std::string("sk-\0x", 5)}}},
      {Result(std::unexpected("Failed to save: disk \"full\"")),
       json{{"err", "Failed to save: disk \"full\""}}},
      {Result("not json"), json{{"err", "the command answered invalid JSON"}}},
      {Result(""), json{{"err", "the command answered invalid JSON"}}},
  };
  for (const auto& [result, expected] : cases) {
    const std::string reply = bridge::reply_text(result);
    EXPECT_EQ(json::parse(reply), expected) << reply;
    EXPECT_EQ(reply.find('\0'), std::string::npos) << "the reply travels as a C string";
  }
  // Invalid UTF-8 in an error text must not turn into an exception.
  EXPECT_NO_THROW(json::parse(bridge::reply_text(std::unexpected(std::string("bad \xff byte")))));
}

TEST(WebviewBridge, EventMessagesCarryThePayloadIntact) {
  const json payloads[] = {
      json{{"original", "a\"b'c\\d"}, {"rewritten", "</script><script>alert(\"gotcha\")</script>"}},
      json("line\nbreak \u2028 \u2029 ${template} `backtick`"),
      json(std::string("nul\0end", 7)),
      json(nullptr),
      json::array({1, 2.5, false}),
  };
  for (const auto& payload : payloads) {
    const std::string text = bridge::event_message("preview-update", 7, payload);
    EXPECT_EQ(json::parse(text), (json{{"event", "preview-update"}, {"id", 7}, {"payload", payload}}))
        << text;
    // It travels as a GLib string.
    EXPECT_EQ(text.find('\0'), std::string::npos) << text;
  }
  const std::string broken = bridge::event_message("x", 1, json("bad \xc3 utf-8"));
  // Parsing checks the text is valid UTF-8.
  EXPECT_TRUE(json::parse(broken)["payload"].is_string());
}

}  // namespace
