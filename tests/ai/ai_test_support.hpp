#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ai/endpoints.hpp"
#include "ai/rewrite.hpp"
#include "common/diag.hpp"
#include "test_servers.hpp"

namespace ravelo::ai::test {

inline constexpr std::string_view KEY = "sk-test-SECRET-4f9c";

struct Outcome {
  RewriteResult result;
  std::vector<std::string> lines;  // diagnostic lines, without "DEBUG: "
};

// Every failure message and diagnostic line is checked here, in every test
// that calls the client: none may name the host or hold a key.
inline void expect_no_secrets(const Outcome& outcome, const std::vector<std::string>& secrets) {
  std::vector<std::string> texts = outcome.lines;
  if (!outcome.result) texts.push_back(outcome.result.error());
  for (const std::string& text : texts) {
    for (std::string_view forbidden : {"127.0.0.1", "localhost", "https://"}) {
      EXPECT_EQ(text.find(forbidden), std::string::npos) << "names the host: " << text;
    }
    for (const std::string& secret : secrets) {
      if (!secret.empty()) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "holds a key: " << text;
      }
    }
  }
}

inline Outcome capture(const std::function<RewriteResult()>& call,
                       const std::vector<std::string>& secrets = {std::string(KEY)}) {
  DiagCapture diagnostics;
  Outcome outcome{call(), {}};
  outcome.lines = diagnostics.lines();
  expect_no_secrets(outcome, secrets);
  return outcome;
}

inline void point_at(const std::string& base, std::chrono::milliseconds total = std::chrono::seconds(20)) {
  Endpoints endpoints;
  endpoints.openai_base = base;
  endpoints.gemini_base = base;
  endpoints.ca_file = certificates().ca_file;
  endpoints.connect_timeout = std::chrono::seconds(5);
  endpoints.total_timeout = total;
  for_tests::override_endpoints(endpoints);
}

// Header names that arrived, lower-cased, without the ones the test server
// adds about the connection.
inline std::multiset<std::string> header_names(const Arrived& arrived) {
  std::multiset<std::string> names;
  for (const auto& [name, value] : arrived.headers) {
    std::string lowered = name;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lowered.starts_with("local_") && !lowered.starts_with("remote_")) names.insert(lowered);
  }
  return names;
}

inline std::string header(const Arrived& arrived, const std::string& name) {
  auto found = arrived.headers.find(name);
  return found == arrived.headers.end() ? "<absent>" : found->second;
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { point_at(server.base()); }
  void TearDown() override { for_tests::restore_endpoints(); }

  HttpsServer server;
};

// A table row's expected result: the answer, or a failure message (whole, or
// only its start when the rest is a position that may shift).
struct Expected {
  bool ok;
  std::string text;
  bool prefix = false;
};
inline Expected answer(std::string text) { return {true, std::move(text)}; }
inline Expected failure(std::string text) { return {false, std::move(text)}; }
inline Expected failure_starting(std::string text) { return {false, std::move(text), true}; }

inline void expect_result(const RewriteResult& result, const Expected& expected) {
  if (expected.ok) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, expected.text);
    return;
  }
  ASSERT_FALSE(result.has_value()) << *result;
  if (expected.prefix) {
    EXPECT_TRUE(result.error().starts_with(expected.text)) << result.error();
  } else {
    EXPECT_EQ(result.error(), expected.text);
  }
}

}  // namespace ravelo::ai::test
