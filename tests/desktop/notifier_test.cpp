// The libnotify notifier against a notification service on the session bus:
// the recording service of the test session, or (with --gtest_filter chosen
// by without_service.sh) no service at all or one that never answers.
#include "platform/notifier.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

// The calls that look for the notification service on the session bus (to
// the service itself, or asking the bus to start it) and the bus's refusals,
// seen by a monitor connection of the test's own.
class NotifyCallMonitor {
 public:
  NotifyCallMonitor() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
      ADD_FAILURE() << "no session bus: " << error->message;
      g_error_free(error);
      return;
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
      ADD_FAILURE() << "cannot connect to the session bus: " << error->message;
      g_error_free(error);
      return;
    }
    own_name_ = g_dbus_connection_get_unique_name(connection_);
    filter_ = g_dbus_connection_add_filter(connection_, &NotifyCallMonitor::on_message, this, nullptr);
    const gchar* every_message[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                                  "BecomeMonitor", g_variant_new("(^asu)", every_message, 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << "cannot monitor the bus: " << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  ~NotifyCallMonitor() {
    if (!connection_) return;
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  NotifyCallMonitor(const NotifyCallMonitor&) = delete;
  NotifyCallMonitor& operator=(const NotifyCallMonitor&) = delete;

  // How many such calls were sent, and how many of them the bus refused.
  std::pair<int, int> counts() {
    std::lock_guard lock(mutex_);
    int failed = 0;
    for (const auto& call : calls_)
      if (errors_.contains(call)) ++failed;
    return {static_cast<int>(calls_.size()), failed};
  }

  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& call : calls_)
      if (auto found = errors_.find(call); found != errors_.end()) names.push_back(found->second);
    return names;
  }

 private:
  using CallId = std::pair<std::string, std::uint32_t>;  // sender, serial
  static constexpr const char* SERVICE = "org.freedesktop.Notifications";

  static std::string first_argument(GDBusMessage* message) {
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) == 0)
      return "";
    GVariant* first = g_variant_get_child_value(body, 0);
    std::string text =
        g_variant_is_of_type(first, G_VARIANT_TYPE_STRING) ? g_variant_get_string(first, nullptr) : "";
    g_variant_unref(first);
    return text;
  }

  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<NotifyCallMonitor*>(data);
    const char* destination = g_dbus_message_get_destination(message);
    // The answer to BecomeMonitor is the one message meant for this connection.
    if (!incoming || (destination && self->own_name_ == destination)) return message;
    const char* sender = g_dbus_message_get_sender(message);
    const char* member = g_dbus_message_get_member(message);
    std::lock_guard lock(self->mutex_);
    switch (g_dbus_message_get_message_type(message)) {
      case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
        if (sender && (g_strcmp0(destination, SERVICE) == 0 ||
                       (g_strcmp0(member, "StartServiceByName") == 0 && first_argument(message) == SERVICE)))
          self->calls_.emplace_back(sender, g_dbus_message_get_serial(message));
        break;
      case G_DBUS_MESSAGE_TYPE_ERROR:
        if (const char* name = g_dbus_message_get_error_name(message); destination && name)
          self->errors_.emplace(CallId{destination, g_dbus_message_get_reply_serial(message)}, name);
        break;
      default:
        break;
    }
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_ = nullptr;
  guint filter_ = 0;
  std::string own_name_;
  std::mutex mutex_;
  std::vector<CallId> calls_;
  std::map<CallId, std::string> errors_;
};

TEST(NotifierWithoutService, ReturnsAtOnceAndDropsTheNotification) {
  NotifyCallMonitor bus;
  expect_notify_returns_at_once();

  // The worker looks for the missing service for each notification, and
  // goes on to the next once the bus has said there is none.
  auto refused_at_least = [&](int count) {
    auto deadline = Clock::now() + 60s;
    while (bus.counts().second < count && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return bus.counts().second;
  };
  int first = refused_at_least(3);
  EXPECT_GE(first, 3) << "the bus refused fewer look-ups than there were notifications";
  for (const auto& name : bus.errors()) EXPECT_EQ(name, "org.freedesktop.DBus.Error.ServiceUnknown");

  // A notifier made after that still returns at once and still looks for the
  // service: nothing was left stuck by the first ones.
  expect_notify_returns_at_once();
  EXPECT_GE(refused_at_least(first + 3), first + 3);
  // The worker may still be sending its last look-ups; each must be answered.
  auto deadline = Clock::now() + 60s;
  auto counts = bus.counts();
  while (counts.first != counts.second && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    counts = bus.counts();
  }
  EXPECT_EQ(counts.first, counts.second) << "a look-up was left unanswered";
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
