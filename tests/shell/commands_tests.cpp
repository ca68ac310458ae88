/*
 * Tests the command dispatcher against a `TestApp` whose fakes write every outside effect to one
 * shared log, with diagnostics captured separately. The effects checked are credential store
 * calls, hotkey registration, config writes, spawned tasks, clipboard and keyboard. The fixture
 * builds a hotkey registrar over a `FakeHotkeyService`, registers each configured action's hotkey,
 * installs the registrar in the app, then clears the log so each test sees only what its command
 * did. Each test calls `dispatch_command` through `call` and checks the answer, the log,
 * diagnostic lines and the held state: the config, the cached API key, persisted records and
 * spawned tasks. Paste tasks are only queued by the command; tests run them by hand to check the
 * paste steps apart from the answer.
 */
#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/diag.hpp"
#include "settings/config_json.hpp"
#include "shell/commands.hpp"
#include "shell/hotkey_parser.hpp"
#include "test_app.hpp"

namespace ravelo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using json = nlohmann::json;
using Log = std::vector<std::string>;

// Parses the hotkey text and returns its id as decimal text, matching how the fake service logs
// ids; `value()` throws if the text does not parse, which fails the test instead of producing a
// wrong id.
std::string id_text(const std::string& hotkey) { return std::to_string(parse_hotkey(hotkey).value().id); }

class CommandsTest : public ::testing::Test {
 protected:
  // The raw service pointer is taken before the unique_ptr is moved into the registrar. It stays
  // usable for as long as `t.hotkeys` keeps that registrar.
  CommandsTest() {
    auto service = std::make_unique<FakeHotkeyService>(t.log);
    service_ = service.get();
    HotkeyRegistrar registrar(std::move(service));
    for (const Action& action : t.state->config.lock()->actions) {
      (void)registrar.register_hotkey(parse_hotkey(action.hotkey).value());
    }
    *t.hotkeys.lock() = std::move(registrar);
    // Clears the registration entries written above so tests can expect an empty or exact log.
    t.log.clear();
  }

  // Returns no value when the name is not a handled command. Otherwise it returns a
  // `CommandResult` that carries either the answer text or an error string.
  std::optional<platform::CommandResult> call(std::string_view command, const json& args) {
    return dispatch_command(t.app, command, args);
  }

  TestApp t;
  FakeHotkeyService* service_ = nullptr;
  DiagCapture diag;
};

// Each case names the first key the command fails on. `save_api_key` with only a bad `key` still
// reports the missing `provider`, so `provider` is checked before `key`.
TEST_F(CommandsTest, ArgumentErrorsNameTheFirstBadKeyAndChangeNothing) {
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"get_api_key", json::object(),
       "invalid args `provider` for command `get_api_key`: command get_api_key missing required key "
       "provider"},
      {"get_api_key",
       {{"provider", nullptr}},
       "invalid args `provider` for command `get_api_key`: invalid type: null, expected a string"},
      {"get_api_key",
       {{"provider", 5}},
       "invalid args `provider` for command `get_api_key`: invalid type: integer `5`, expected a string"},
      {"save_api_key", json::object(),
       "invalid args `provider` for command `save_api_key`: command save_api_key missing required key "
       "provider"},
      {"save_api_key",
       {{"key", 5}},
       "invalid args `provider` for command `save_api_key`: command save_api_key missing required key "
       "provider"},
      {"save_api_key",
       {{"provider", "openai"}},
       "invalid args `key` for command `save_api_key`: command save_api_key missing required key key"},
      {"save_api_key",
       {{"provider", "openai"}, {"key", nullptr}},
       "invalid args `key` for command `save_api_key`: invalid type: null, expected a string"},
      {"perform_paste",
       {{"txt", "x"}},
       "invalid args `text` for command `perform_paste`: command perform_paste missing required key text"},
      {"perform_paste",
       {{"text", json::array({"a"})}},
       "invalid args `text` for command `perform_paste`: invalid type: sequence, expected a string"},
      {"save_config", json::object(),
       "invalid args `newConfig` for command `save_config`: command save_config missing required key "
       "newConfig"},
      {"save_config",
       {{"newConfig", nullptr}},
       "invalid args `newConfig` for command `save_config`: invalid type: null, expected struct AppConfig"},
  };
  // Snapshots the config and plants a cached key so the end of the test can show that no failing
  // call touched either.
  const AppConfig before = t.state->config.copy();
  *t.state->cached_api_key.lock() = "kept";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto answer = call(c.command, c.args);
    // The outer optional means the name was handled; the inner value must hold an error, not an
    // answer.
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), c.error);
  }
  // A rejected argument must reach no fake: no log entry, no diagnostic, no spawned task.
  EXPECT_THAT(t.log.entries(), IsEmpty());
  EXPECT_THAT(diag.lines(), IsEmpty());
  EXPECT_TRUE(t.spawned.empty());
  EXPECT_EQ(t.state->config.copy(), before);
  EXPECT_EQ(*t.state->cached_api_key.lock(), "kept");
}

// Case changes, a trailing space, camel case, the empty name and a plugin-style name all go
// unhandled, so only exact names match.
TEST_F(CommandsTest, OnlyTheExactNamesAreHandled) {
  for (const char* name :
       {"Get_Config", "GET_CONFIG", "get_config ", "getConfig", "", "plugin:event|listen"}) {
    EXPECT_FALSE(call(name, json::object()).has_value()) << name;
  }
  EXPECT_THAT(t.log.entries(), IsEmpty());
}

TEST_F(CommandsTest, GetConfigAnswersTheHeldRecordInItsCompactForm) {
  // With `api_key` cleared, the held record is expected to serialize exactly like
  // `small_config()`.
  t.state->config.lock()->api_key = std::nullopt;
  auto answer = call("get_config", json::object());
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, app_config_to_json(small_config()));
  // An absent key is sent as JSON null, not dropped from the object.
  EXPECT_TRUE(json::parse(**answer).at("api_key").is_null());
}

TEST_F(CommandsTest, GetApiKeyAlwaysOverwritesTheCachedKey) {
  struct Case {
    const char* provider;
    bool fail_open;
    std::optional<std::string> stored;
    std::string answer;
  };
  const Case cases[] = {
      {"openai", false, "sk-1", "sk-1"},
      {"openai", false, std::nullopt, ""},  // nothing stored: the empty text, not none
      {"openai", true, "sk-1", ""},
      {"foo", false, "bar", "bar"},  // no provider name is rejected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    t.credentials->secrets.clear();
    t.credentials->fail_open = c.fail_open;
    // Secrets live under `ravelo/<provider>_api_key`, so provider `foo` reads
    // `ravelo/foo_api_key`.
    if (c.stored) t.credentials->secrets[std::string("ravelo/") + c.provider + "_api_key"] = *c.stored;
    *t.state->cached_api_key.lock() = std::nullopt;
    t.log.clear();

    auto answer = call("get_api_key", {{"provider", c.provider}});
    ASSERT_TRUE(answer && *answer);
    // The answer is a JSON string, so the empty text comes back as `""`.
    EXPECT_EQ(json::parse(**answer), json(c.answer));
    EXPECT_EQ(*t.state->cached_api_key.lock(), std::optional<std::string>(c.answer));
    EXPECT_EQ(t.log.entries().front(), std::string("credentials open ravelo/") + c.provider + "_api_key");
  }
  EXPECT_THAT(diag.lines(), IsEmpty());
}

TEST_F(CommandsTest, SaveApiKeyStoresOrDeletesAndKeepsTheCacheInStep) {
  struct Case {
    const char* name;
    std::string key;
    bool fail_open;
    bool fail_set;
    bool stored_before;
    platform::CommandResult answer;
    std::optional<std::string> cached;  // after the call; "before" stays when unchanged
    std::optional<std::string> stored_after;
    Log lines;
  };
  // A cached value of "before" after the call means the cache was left alone.
  const std::optional<std::string> before = "before";
  // A non-empty key, even all spaces, is stored and cached, and the logged length is its byte
  // count (7 for "sk-1234"). An empty key deletes the entry and clears the cache whether or not
  // anything was stored. A store that will not open fails before any diagnostic and changes
  // nothing. A failed write logs the attempt, then fails and keeps the cache.
  const Case cases[] = {
      {"a key",
       "sk-1234",
       false,
       false,
       false,
       "null",
       "sk-1234",
       "sk-1234",
       {"Setting password for openai, len 7"}},
      {"three spaces",
       "   ",
       false,
       false,
       false,
       "null",
       "   ",
       "   ",
       {"Setting password for openai, len 3"}},
      {"empty deletes",
       "",
       false,
       false,
       true,
       "null",
       std::nullopt,
       std::nullopt,
       {"Deleting credentials for openai"}},
      {"empty, nothing stored",
       "",
       false,
       false,
       false,
       "null",
       std::nullopt,
       std::nullopt,
       {"Deleting credentials for openai"}},
      {"store will not open",
       "sk-1",
       true,
       false,
       true,
       std::unexpected("keyring is locked"),
       before,
       "old",
       {}},
      {"store will not open, empty key",
       "",
       true,
       false,
       true,
       std::unexpected("keyring is locked"),
       before,
       "old",
       {}},
      {"write fails",
       "sk-1",
       false,
       true,
       true,
       std::unexpected("write refused"),
       before,
       "old",
       {"Setting password for openai, len 4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app and capture per case keep credentials, cache and diagnostic lines from leaking
    // between cases.
    TestApp app;
    DiagCapture lines;
    app.credentials->fail_open = c.fail_open;
    app.credentials->fail_set = c.fail_set;
    if (c.stored_before) app.credentials->secrets["ravelo/openai_api_key"] = "old";
    *app.state->cached_api_key.lock() = before;

    auto answer = dispatch_command(app.app, "save_api_key", {{"provider", "openai"}, {"key", c.key}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(*app.state->cached_api_key.lock(), c.cached);
    auto it = app.credentials->secrets.find("ravelo/openai_api_key");
    // A missing entry compares as none, so deleted and never-stored look alike.
    EXPECT_EQ(it == app.credentials->secrets.end() ? std::nullopt : std::optional(it->second),
              c.stored_after);
    EXPECT_THAT(lines.lines(), ElementsAreArray(c.lines));
  }
}

// Round-trips the record through its JSON text so the command receives exactly what `get_config`
// would send.
json config_arg(const AppConfig& config) { return {{"newConfig", json::parse(app_config_to_json(config))}}; }

TEST_F(CommandsTest, SaveConfigReregistersUnderTheConfigLockThenWrites) {
  AppConfig next = small_config();
  next.config_version = 1;  // stored as sent; the next start-up resets it
  // Polish moves to Ctrl+Shift+X, a Ctrl+Alt+Space action is added and grammar keeps Ctrl+Alt+G.
  // The expected log has no register entry for Ctrl+Alt+Space.
  next.actions = {make_action("polish", "Polish", "Ctrl+Shift+X", "p"),
                  make_action("space", "Spacey", "Ctrl+Alt+Space", "p"),
                  make_action("grammar", "Fix Grammar", "Ctrl+Alt+G", "g")};
  int probes = 0;
  // Each service call probes the config lock from another thread, since the calling thread holds
  // it. `try_lock` there only succeeds if the lock is free, and `get()` waits for the probe before
  // the call goes on.
  service_->on_call = [&] {
    ++probes;
    bool config_free =
        std::async(std::launch::async, [&] { return t.state->config.try_lock().has_value(); }).get();
    EXPECT_FALSE(config_free) << "the registrar was reached outside the config lock";
  };

  auto answer = call("save_config", config_arg(next));

  EXPECT_EQ(answer, std::optional<platform::CommandResult>("null"));
  // All old hotkeys are unregistered before any new one is registered, and the file is written
  // last.
  EXPECT_THAT(
      t.log.entries(),
      ElementsAre("unregister " + id_text("Ctrl+Alt+P"), "unregister " + id_text("Ctrl+Alt+G"),
                  "register " + id_text("Ctrl+Shift+X"), "register " + id_text("Ctrl+Alt+G"), "persist"));
  // Four probes: two unregister and two register calls; persisting is not a service call.
  EXPECT_EQ(probes, 4);
  ASSERT_EQ(t.persisted.size(), 1u);
  EXPECT_EQ(t.persisted[0], next);
  EXPECT_EQ(t.state->config.copy(), next);
  // The version is stored as sent, 1, not changed by saving.
  EXPECT_EQ(t.state->config.copy().config_version, 1u);
}

// The store is reached with no lock held; the registrar and the file write
// only inside the config lock.
TEST_F(CommandsTest, LocksAreHeldOnlyWhereTheCommandsNeedThem) {
  struct Case {
    const char* command;
    json args;
    Log seen;
  };
  const Case cases[] = {
      {"get_api_key",
       {{"provider", "openai"}},
       {"credentials open ravelo/openai_api_key", "credentials get ravelo/openai_api_key"}},
      {"save_api_key",
       {{"provider", "openai"}, {"key", "sk-1"}},
       {"credentials open ravelo/openai_api_key", "credentials set ravelo/openai_api_key sk-1"}},
      {"save_api_key",
       {{"provider", "openai"}, {"key", ""}},
       {"credentials open ravelo/openai_api_key", "credentials delete ravelo/openai_api_key"}},
      {"save_config",
       config_arg(small_config()),
       {"unregister " + id_text("Ctrl+Alt+P") + " [config]",
        "unregister " + id_text("Ctrl+Alt+G") + " [config]",
        "register " + id_text("Ctrl+Alt+P") + " [config]", "register " + id_text("Ctrl+Alt+G") + " [config]",
        "persist [config]"}},
      {"perform_paste", {{"text", "t"}}, {"spawn"}},
  };
  // `take()` is used per case, so each comparison sees only the entries the current command
  // produced.
  LockWatch watch(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    ASSERT_TRUE(call(c.command, c.args));
    EXPECT_THAT(watch.take(), ElementsAreArray(c.seen));
  }
}

TEST_F(CommandsTest, SaveConfigOfTheHeldRecordRewritesTheFileAndKeepsTheHotkeys) {
  auto before = service_->registered;
  // Saving the held record still unregisters and re-registers, but the registered set ends where
  // it began.
  auto answer = call("save_config", config_arg(small_config()));
  EXPECT_EQ(answer, std::optional<platform::CommandResult>("null"));
  EXPECT_EQ(t.persisted.size(), 1u);
  EXPECT_EQ(service_->registered, before);
  EXPECT_THAT(diag.lines(), IsEmpty());
}

TEST_F(CommandsTest, SaveConfigWithoutModelChangesNothing) {
  json args = config_arg(small_config());
  // Without `model` the record fails to parse as a whole, and the error names the field rather
  // than the `newConfig` key.
  args["newConfig"].erase("model");
  const AppConfig held = t.state->config.copy();
  auto answer = call("save_config", args);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, platform::CommandResult(std::unexpected(
                         "invalid args `newConfig` for command `save_config`: missing field `model`")));
  // Parsing fails before the registrar or the file is reached, and the held config stays as it
  // was.
  EXPECT_THAT(t.log.entries(), IsEmpty());  // no registrar call, no write
  EXPECT_EQ(t.state->config.copy(), held);
}

TEST_F(CommandsTest, SaveConfigWithoutRegistrarStillReplacesAndWrites) {
  *t.hotkeys.lock() = std::nullopt;
  t.log.clear();
  AppConfig next = small_config();
  next.model = "gpt-4o-mini";
  EXPECT_EQ(call("save_config", config_arg(next)), std::optional<platform::CommandResult>("null"));
  EXPECT_THAT(t.log.entries(), ElementsAre("persist"));
  EXPECT_EQ(t.state->config.copy(), next);
}

TEST_F(CommandsTest, PerformPasteAnswersBeforeThePasteThreadRuns) {
  // The command answers once the task is queued; only "spawn" is logged until the task runs.
  EXPECT_EQ(call("perform_paste", {{"text", "new text"}}), std::optional<platform::CommandResult>("null"));
  EXPECT_THAT(t.log.entries(), ElementsAre("spawn"));  // nothing on the clipboard yet
  ASSERT_EQ(t.spawned.size(), 1u);
  // Running the task sets the clipboard, sleeps 600ms, then waits up to 1000ms for the user's keys
  // to be free. It then sends Ctrl+V as a chord and discards the keyboard.
  t.spawned[0]();
  EXPECT_THAT(t.log.entries(),
              ElementsAre("spawn", "clipboard set new text", "sleep 600ms", "keyboard created",
                          "wait 1000ms for free keys", "key Control press", "key V click in chord",
                          "key Control release", "keyboard discarded"));
  EXPECT_THAT(diag.lines(), ElementsAre("Paste simulated."));
}

TEST_F(CommandsTest, PasteThreadFailures) {
  // Clipboard refuses: no wait, no keys.
  t.clipboard->fail_set = true;
  // Even empty text is queued and attempted.
  ASSERT_TRUE(call("perform_paste", {{"text", ""}}));
  // `back()` runs the task queued by the latest call, since earlier tasks stay in `spawned`.
  t.spawned.back()();
  EXPECT_THAT(t.log.entries(), ElementsAre("spawn", "clipboard set "));
  EXPECT_THAT(diag.lines(), ElementsAre("Failed to set clipboard: clipboard is gone"));

  // No simulator: the text stays on the clipboard, nothing is pasted.
  t.log.clear();
  t.clipboard->fail_set = false;
  // The keyboard fails after the sleep, so the clipboard keeps the text and no keys are sent.
  t.keyboard_fails = true;
  ASSERT_TRUE(call("perform_paste", {{"text", "t"}}));
  t.spawned.back()();
  EXPECT_THAT(t.log.entries(), ElementsAre("spawn", "clipboard set t", "sleep 600ms", "keyboard refused"));
  EXPECT_EQ(t.clipboard->text, "t");
  EXPECT_EQ(diag.lines().back(), "Failed to create input simulator: no XTest");

  // Failing keys: every key is still sent, but no V was typed, so the paste
  // is not reported as done.
  t.log.clear();
  t.keyboard_fails = false;
  // Every key call is still made and the keyboard discarded, but failed keys turn the final report
  // into "not simulated".
  t.keys_fail = true;
  ASSERT_TRUE(call("perform_paste", {{"text", "t"}}));
  t.spawned.back()();
  EXPECT_THAT(
      t.log.entries(),
      ElementsAre("spawn", "clipboard set t", "sleep 600ms", "keyboard created", "wait 1000ms for free keys",
                  "key Control press", "key V click in chord", "key Control release", "keyboard discarded"));
  EXPECT_EQ(diag.lines().back(), "Paste not simulated: XTest refused");

  // Keys the user holds past the wait, or that break every chord: no V is
  // typed, the text stays on the clipboard, and the user is told so.
  const std::string by_hand =
      "notify Ravelo | Keys were held down: the answer is on the clipboard to paste by hand";
  t.log.clear();
  t.keys_fail = false;
  // Keys still held after the wait skip the chord entirely, and the user is notified to paste by
  // hand.
  t.user_keys.free = {false};
  ASSERT_TRUE(call("perform_paste", {{"text", "t"}}));
  t.spawned.back()();
  EXPECT_THAT(t.log.entries(),
              ElementsAre("spawn", "clipboard set t", "sleep 600ms", "keyboard created",
                          "wait 1000ms for free keys: still held", by_hand, "keyboard discarded"));
  EXPECT_EQ(diag.lines().back(), "Paste not simulated: keys stayed held down.");

  t.log.clear();
  t.user_keys.free = {true};
  // When the chord breaks, the test expects exactly three refused V attempts before the same
  // notification and discard.
  t.user_keys.whole = {false};
  ASSERT_TRUE(call("perform_paste", {{"text", "t"}}));
  t.spawned.back()();
  Log log = t.log.entries();
  EXPECT_EQ(std::count(log.begin(), log.end(), "key V refused, chord broken"), 3);
  EXPECT_THAT(Log(log.end() - 2, log.end()), ElementsAre(by_hand, "keyboard discarded"));
  Log lines = diag.lines();
  EXPECT_EQ(lines.back(), "Paste not simulated: keys stayed held down.");
  // No partial success is reported: "Paste simulated." must not appear anywhere in the captured
  // lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Paste simulated."), 0);
}

}  // namespace
}  // namespace ravelo::test
