// The commands and notifications against the real backends, inside the test
// desktop session (gnome-keyring, the recording notification service).

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/diag.hpp"
#include "platform/credentials.hpp"
#include "platform/notifier.hpp"
#include "settings/app_state.hpp"
#include "shell/commands.hpp"
#include "shell/notifications.hpp"

namespace ravelo {
namespace {

using json = nlohmann::json;

// Runs the shell's commands and notifications against the session's real credential store and
// notification service instead of the fakes. RealApp wires an App to fresh state and to the
// platform factories, and each test drives it through dispatch_command or notify_hotkey_conflicts.
// Results are then read back from outside the program: the keyring through the secret-tool
// command, and notifications through the JSON lines that the recording service appends to the file
// named by RAVELO_TEST_NOTIFY_LOG.
struct RealApp {
  AppState state;
  HotkeyRegistrarState hotkeys;
  App app;
  RealApp() {
    app.state = &state;
    app.hotkeys = &hotkeys;
    app.credentials = platform::make_credential_store();
    app.notifier = platform::make_notifier("PebbleLaneWorks.RaveloApp");
    // Pauses are made no-ops so that no command waits for real time during a test.
    app.sleep = [](std::chrono::milliseconds) {};
  }
};

// An empty outer optional means no handler took the command, and an inner error means the handler
// failed. Each case records a test failure and returns a placeholder string, so the assertion that
// follows shows which case happened.
std::string answer_of(App& app, const char* command, const json& args) {
  auto answer = dispatch_command(app, command, args);
  EXPECT_TRUE(answer.has_value());
  if (!answer) return "<not handled>";
  EXPECT_TRUE(answer->has_value()) << answer->error();
  return answer->value_or("<error " + answer->error() + ">");
}

std::string secret_tool_lookup(const std::string& account) {
  // Standard error is discarded, and a lookup that fails or finds nothing returns an empty string,
  // which the last assertion relies on after the key is deleted.
  std::string command = "secret-tool lookup service ravelo account " + account + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(ShellDesktop, ApiKeysRoundTripThroughTheKeyring) {
  RealApp r;
  DiagCapture diag;
  const std::string key = "sk-desktop-test-\xC3\xA9-42";

  EXPECT_EQ(answer_of(r.app, "save_api_key", {{"provider", "openai"}, {"key", key}}), "null");
  EXPECT_EQ(secret_tool_lookup("openai_api_key"), key);  // another client of the same store sees it

  *r.state.cached_api_key.lock() = std::nullopt;
  // The cache was cleared just before this call, so the key can only have come from the keyring,
  // and the next line checks that reading it refilled the cache.
  EXPECT_EQ(json::parse(answer_of(r.app, "get_api_key", {{"provider", "openai"}})), json(key));
  EXPECT_EQ(*r.state.cached_api_key.lock(), key);

  // Another provider's account is separate.
  EXPECT_EQ(json::parse(answer_of(r.app, "get_api_key", {{"provider", "google"}})), json(""));
  // A provider with no stored key still caches an empty string rather than leaving the cache
  // empty.
  EXPECT_EQ(*r.state.cached_api_key.lock(), std::optional<std::string>(""));

  // Saving an empty key empties the cache and removes the keyring entry, as the lookups that
  // follow show.
  EXPECT_EQ(answer_of(r.app, "save_api_key", {{"provider", "openai"}, {"key", ""}}), "null");
  EXPECT_EQ(*r.state.cached_api_key.lock(), std::nullopt);
  EXPECT_EQ(json::parse(answer_of(r.app, "get_api_key", {{"provider", "openai"}})), json(""));
  EXPECT_EQ(secret_tool_lookup("openai_api_key"), "");
}

TEST(ShellDesktop, TheStartUpNoticeReachesTheNotificationService) {
  const char* log_path = std::getenv("RAVELO_TEST_NOTIFY_LOG");
  ASSERT_NE(log_path, nullptr) << "run inside tests/session/desktop-session.sh";
  RealApp r;
  notify_hotkey_conflicts(r.app, {"Fix Grammar (Ctrl+Alt+G)"});

  json seen;
  // Polls up to 100 times, 50 ms apart, so about five seconds. The whole file is reread on each
  // pass, and the last matching line wins.
  for (int i = 0; i < 100 && seen.is_null(); ++i) {
    std::ifstream in(log_path);
    std::string line;
    while (std::getline(in, line)) {
      json entry = json::parse(line);
      if (entry.value("summary", "") == "Ravelo - Hotkey Conflicts Detected") seen = entry;
    }
    if (seen.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(seen.is_null()) << "no notification arrived";
  EXPECT_EQ(seen.at("body"),
            "Some hotkeys are already in use by other apps:\n\nFix Grammar (Ctrl+Alt+G)\n\n"
            "Please change them in Settings.");
  EXPECT_EQ(seen.at("app_name"), "PebbleLaneWorks.RaveloApp");
}

}  // namespace
}  // namespace ravelo
