// The libnotify notifier against a notification service on the session bus:
// the recording service of the test session, or (with --gtest_filter chosen
// by without_service.sh) no service at all or one that never answers.
#include "platform/notifier.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ravelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Waits (polling, at most `limit`) until the file holds `count` lines.
std::vector<std::string> wait_for_lines(const std::string& path, std::size_t count,
                                        std::chrono::milliseconds limit = 10s) {
  auto deadline = Clock::now() + limit;
  std::vector<std::string> lines = read_lines(path);
  while (lines.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    lines = read_lines(path);
  }
  return lines;
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(Notifier, ReachesTheServiceWithTitleBodyAndIdentityOnly) {
  const std::string log = env("RAVELO_TEST_NOTIFY_LOG");
  ASSERT_FALSE(log.empty()) << "run inside tests/session/desktop-session.sh";
  std::size_t before = read_lines(log).size();

  auto notifier = platform::make_notifier("PebbleLaneWorks.RaveloApp");
  notifier->notify("Ravelo is Running",
                   "Select text and press Ctrl+Alt+P to polish it.\nClick the tray icon to configure.");
  notifier->notify("Ravelo Error", "Failed: \"quoted\" <b>not markup</b> & ünïcode");

  std::vector<std::string> lines = wait_for_lines(log, before + 2);
  ASSERT_EQ(lines.size(), before + 2);
  auto first = nlohmann::json::parse(lines[before]);
  auto second = nlohmann::json::parse(lines[before + 1]);

  EXPECT_EQ(first["app_name"], "PebbleLaneWorks.RaveloApp");
  EXPECT_EQ(first["summary"], "Ravelo is Running");
  EXPECT_EQ(first["body"],
            "Select text and press Ctrl+Alt+P to polish it.\nClick the tray icon to configure.");
  EXPECT_EQ(second["summary"], "Ravelo Error") << "notifications keep their order";
  EXPECT_EQ(second["body"], "Failed: \"quoted\" <b>not markup</b> & ünïcode");

  // The desktop entry names the program; nothing else of the program's
  // choosing (icon, sound, urgency, time-out) goes along. libnotify adds the
  // sender's process id by itself.
  for (const auto& n : {first, second}) {
    ASSERT_TRUE(n["hints"].contains("desktop-entry")) << n.dump();
    EXPECT_EQ(n["hints"]["desktop-entry"], "ravelo");
    for (const auto& [key, value] : n["hints"].items())
      EXPECT_TRUE(key == "desktop-entry" || key == "sender-pid") << "unexpected hint " << key;
    EXPECT_EQ(n["timeout"], -1) << "the service's own time-out";
  }
}

TEST(Notifier, DropsLastNotifierWithoutWaitingForDelivery) {
  const std::string log = env("RAVELO_TEST_NOTIFY_LOG");
  ASSERT_FALSE(log.empty());
  std::size_t before = read_lines(log).size();
  {
    auto notifier = platform::make_notifier("PebbleLaneWorks.RaveloApp");
    notifier->notify("Ravelo", "Please select some text first");
  }  // the notification queued before the last reference went is still shown
  std::vector<std::string> lines = wait_for_lines(log, before + 1);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(nlohmann::json::parse(lines[before])["body"], "Please select some text first");
}

// Without a service, or with one that never answers, notify() still returns
// at once: the D-Bus call (up to 25 s until it times out) happens elsewhere.
void expect_notify_returns_at_once() {
  auto notifier = platform::make_notifier("PebbleLaneWorks.RaveloApp");
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    notifier->notify("Ravelo", "Rewriting with Fix Grammar...");
    EXPECT_LT(Clock::now() - start, 200ms) << "notify waited for the service";
  }
}

TEST(NotifierWithoutService, ReturnsAtOnceAndDropsTheNotification) {
  expect_notify_returns_at_once();
  // The worker meets the missing service meanwhile; the process goes on.
  std::this_thread::sleep_for(500ms);
  expect_notify_returns_at_once();
}

TEST(NotifierWithSilentService, ReturnsAtOnceWhileTheServiceHangs) {
  const std::string log = env("RAVELO_TEST_SERVICE_LOG");
  ASSERT_FALSE(log.empty()) << "run through without_service.sh";
  expect_notify_returns_at_once();
  // The call did reach the service, which holds it unanswered.
  EXPECT_GE(wait_for_lines(log, 1).size(), 1u);
}

// A service that reads markup gets the text escaped, so that the user sees
// it as it was given.
TEST(NotifierWithMarkupService, EscapesTheBodyForAServiceThatReadsMarkup) {
  const std::string log = env("RAVELO_TEST_SERVICE_LOG");
  ASSERT_FALSE(log.empty()) << "run through without_service.sh";
  auto notifier = platform::make_notifier("PebbleLaneWorks.RaveloApp");
  notifier->notify("Ravelo Error", "Failed: <b>5 & 6</b>");
  std::vector<std::string> lines = wait_for_lines(log, 1);
  ASSERT_EQ(lines.size(), 1u);
  auto n = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(n["summary"], "Ravelo Error");
  EXPECT_EQ(n["body"], "Failed: &lt;b&gt;5 &amp; 6&lt;/b&gt;");
}

}  // namespace
}  // namespace ravelo
