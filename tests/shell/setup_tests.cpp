/*
 * Tests setup_app against a TestApp whose fakes write every outside call to one log, checking the
 * order of icon decoding, tray creation, window hiding, hotkey registration and thread spawning,
 * and the diagnostic lines it prints. Spawned threads are stored, not started, so a test runs
 * `spawned[0]` itself to see the start-up or conflict notice. Lock state is checked from another
 * thread, by `watch_spawns` at each spawn or by LockWatch at every log entry. Case tables cover
 * model migration, tray menu ids and tray icon events.
 */
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/diag.hpp"
#include "shell/hotkey_parser.hpp"
#include "shell/setup.hpp"
#include "test_app.hpp"

namespace ravelo::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Log = std::vector<std::string>;

// Parses a hotkey and takes its id; `value()` throws if the string does not parse, so only
// parsable hotkeys may be passed.
std::uint32_t id_of(const std::string& hotkey) { return parse_hotkey(hotkey).value().id; }
// Builds the log entry expected when the fake hotkey service registers a hotkey, e.g. "register "
// followed by the id parsed from "Ctrl+Alt+P".
std::string reg(const std::string& hotkey) { return "register " + std::to_string(id_of(hotkey)); }

// The expected log entry for the start-up notice when every hotkey registered, or when there were
// none to register.
const char* const RUNNING =
    "notify Ravelo is Running | Select text and press Ctrl+Alt+P to polish it.\n"
    "Click the tray icon to configure.";

class SetupTest : public ::testing::Test {
 protected:
  // Records, at each spawn, whether the config lock was free then.
  void watch_spawns() {
    // The lock is tried from a separate thread, so the result is what another thread would see
    // while setup_app holds it on this one; `get()` waits for that answer before the entry is
    // logged.
    t.app.spawn = [this](std::function<void()> fn) {
      bool free =
          std::async(std::launch::async, [&] { return t.state->config.try_lock().has_value(); }).get();
      t.log.add(free ? "spawn (config unlocked)" : "spawn (config locked)");
      t.spawned.push_back(std::move(fn));
    };
  }

  TestApp t;
  DiagCapture diag;
};

// With the default config, setup succeeds and the log shows the tray built before the window is
// hidden, and both hotkeys registered before the two threads are spawned.
TEST_F(SetupTest, BuildsTheTrayHidesTheWindowRegistersAndStartsTwoThreads) {
  watch_spawns();
  ASSERT_TRUE(setup_app(t.app, t.host).has_value());

  EXPECT_THAT(t.log.entries(),
              ElementsAre("decode icon", "window icon 2x2",
                          "tray show=Configure... quit=Quit with icon, menu on left click", "window hide",
                          "window close handler set", "create registrar", reg("Ctrl+Alt+P"),
                          reg("Ctrl+Alt+G"), "spawn (config locked)", "spawn (config unlocked)"));
  EXPECT_THAT(diag.lines(), ElementsAre("Initializing Hotkey Manager...", "Registered Ctrl+Alt+P",
                                        "Registered Ctrl+Alt+G"));
  // A successful setup leaves a registrar in the shared hotkey state.
  EXPECT_TRUE(t.hotkeys.lock()->has_value());
  // The default model "gpt-4o" is not migrated, so nothing is persisted.
  EXPECT_TRUE(t.persisted.empty());
  ASSERT_NE(t.app.tray, nullptr);

  // The first thread is the start-up notice.
  t.log.clear();
  // The first spawned function is the notice thread; it sleeps 1000 ms before the running notice.
  t.spawned[0]();
  EXPECT_THAT(t.log.entries(), ElementsAre("sleep 1000ms", RUNNING));
}

// From the migration to the start of the notice thread, and no further.
TEST_F(SetupTest, TheConfigLockSpansMigrationRegistrationAndTheNoticeThread) {
  // This model is one that gets migrated, so a "persist" entry shows whether the config lock is
  // held during the write.
  t.state->config.lock()->model = "gemini-2.5-flash";
  LockWatch watch(t);
  ASSERT_TRUE(setup_app(t.app, t.host));
  // "[config]" marks entries logged while the config lock was held: from persist through
  // registration and the first spawn, but not the second spawn.
  EXPECT_THAT(watch.take(), ElementsAre("decode icon", "window icon 2x2",
                                        "tray show=Configure... quit=Quit with icon, menu on left click",
                                        "window hide", "window close handler set", "persist [config]",
                                        "create registrar [config]", reg("Ctrl+Alt+P") + " [config]",
                                        reg("Ctrl+Alt+G") + " [config]", "spawn [config]", "spawn"));

  // Without a hotkey service the error notice comes before the unlock.
  TestApp failing;
  failing.registrar_error = "no display";
  LockWatch failing_watch(failing);
  // Setup still reports success when the registrar cannot be created.
  ASSERT_TRUE(setup_app(failing.app, failing.host));
  std::vector<std::string> seen = failing_watch.take();
  // Only the last two entries are compared; the earlier ones match the first run.
  EXPECT_THAT(Log(seen.end() - 2, seen.end()),
              ElementsAre("create registrar [config]",
                          "notify Ravelo Error | Failed to initialize Global Hotkeys. The app may not "
                          "function correctly. [config]"));
}

TEST_F(SetupTest, ModelMigration) {
  struct Case {
    const char* model;
    const char* after;
  };
  // Only the exact strings "gemini-2.5-flash" and "gemini-1.5-flash" are migrated; a capital
  // letter or a trailing space leaves the model as it is, and a model already at the lite name is
  // not persisted again.
  const Case cases[] = {{"gemini-2.5-flash", "gemini-2.5-flash-lite"},
                        {"gemini-1.5-flash", "gemini-2.5-flash-lite"},
                        {"Gemini-2.5-flash", "Gemini-2.5-flash"},
                        {"gemini-2.5-flash ", "gemini-2.5-flash "},
                        {"gemini-2.5-flash-lite", "gemini-2.5-flash-lite"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TestApp app;
    DiagCapture lines;
    {
      auto config = app.state->config.lock();
      // The provider is not Gemini, so migration is shown to depend on the model string alone.
      config->provider = "openai";  // whatever the provider says
      config->model = c.model;
    }
    ASSERT_TRUE(setup_app(app.app, app.host));
    EXPECT_EQ(app.state->config.copy().model, c.after);
    // E.g. "gemini-1.5-flash" becomes "gemini-2.5-flash-lite", so `migrated` is true and exactly
    // one config must be persisted.
    bool migrated = std::string(c.model) != c.after;
    ASSERT_EQ(app.persisted.size(), migrated ? 1u : 0u);
    if (migrated) {
      EXPECT_EQ(app.persisted[0].model, "gemini-2.5-flash-lite");
      EXPECT_EQ(lines.lines().front(), "Migrating config model to 'gemini-2.5-flash-lite' for speed...");
    } else {
      EXPECT_EQ(lines.lines().front(), "Initializing Hotkey Manager...");
    }
  }
}

TEST_F(SetupTest, WithoutAHotkeyServiceOnlyTheErrorNoticeAndNoThreads) {
  t.registrar_error = "cannot open the X display";
  ASSERT_TRUE(setup_app(t.app, t.host).has_value());
  EXPECT_THAT(diag.lines(), ElementsAre("Initializing Hotkey Manager...",
                                        "Failed to init HotkeyRegistrar: cannot open the X display"));
  Log log = t.log.entries();
  EXPECT_THAT(Log(log.end() - 2, log.end()),
              ElementsAre("create registrar",
                          "notify Ravelo Error | Failed to initialize Global Hotkeys. The app "
                          "may not function correctly."));
  EXPECT_TRUE(t.spawned.empty());
  EXPECT_FALSE(t.hotkeys.lock()->has_value());
  // The config lock is free once setup returns, even after the registrar failed.
  EXPECT_TRUE(t.state->config.try_lock().has_value());  // released on this path too
}

TEST_F(SetupTest, ConflictsGiveOnlyTheConflictNoticeAfterTwoSeconds) {
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::vector<std::string> taken;
    std::string list;
  };
  // In the second case B registers "Ctrl+Shift+X", so C's "ctrl + shift + x" is listed as a
  // conflict although no other program holds it; "Ctrl+Alt+Space" does not parse and is left out.
  // The list keeps action order and shows each hotkey as the user typed it.
  const Case cases[] = {
      {"one taken elsewhere",
       {make_action("1", "Polish", "Ctrl+Alt+P", "p"), make_action("2", "Fix Grammar", "Ctrl+Alt+G", "g")},
       {"Ctrl+Alt+G"},
       "Fix Grammar (Ctrl+Alt+G)"},
      {"three, one of them a duplicate of our own",
       {make_action("1", "A", "Ctrl+Alt+1", "p"), make_action("2", "B", "Ctrl+Shift+X", "p"),
        make_action("3", "Odd", "Ctrl+Alt+Space", "p"), make_action("4", "C", "ctrl + shift + x", "p"),
        make_action("5", "D", "Alt+F4", "p")},
       {"Ctrl+Alt+1", "Alt+F4"},
       "A (Ctrl+Alt+1)\nC (ctrl + shift + x)\nD (Alt+F4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    DiagCapture lines;
    app.state->config.lock()->actions = c.actions;
    // The fake service refuses ids marked here as held by another program.
    for (const std::string& hotkey : c.taken) app.taken[id_of(hotkey)] = true;

    ASSERT_TRUE(setup_app(app.app, app.host));
    ASSERT_EQ(app.spawned.size(), 2u);
    app.log.clear();
    app.spawned[0]();
    // With conflicts, the notice thread waits 2000 ms instead of 1000 and gives only the conflict
    // notice, not the running one.
    EXPECT_THAT(app.log.entries(),
                ElementsAre("sleep 2000ms",
                            "notify Ravelo - Hotkey Conflicts Detected | Some hotkeys are already "
                            "in use by other apps:\n\n" +
                                c.list + "\n\nPlease change them in Settings."));
  }
}

// Neither an empty action list nor one with only unparsable hotkeys produces a "Registered" line
// or a conflict, so the running notice still comes.
TEST_F(SetupTest, UnparsableOrNoHotkeysStillMeanRunning) {
  for (std::vector<Action> actions :
       {std::vector<Action>{}, std::vector<Action>{make_action("1", "Odd", "Ctrl+Alt+Space", "p")}}) {
    TestApp app;
    DiagCapture lines;
    app.state->config.lock()->actions = actions;
    ASSERT_TRUE(setup_app(app.app, app.host));
    EXPECT_THAT(lines.lines(), ElementsAre("Initializing Hotkey Manager..."));
    ASSERT_EQ(app.spawned.size(), 2u);
    app.log.clear();
    app.spawned[0]();
    EXPECT_THAT(app.log.entries(), ElementsAre("sleep 1000ms", RUNNING));
  }
}

TEST_F(SetupTest, WithoutWindowMainEverythingElseIsSetUp) {
  FakeWindowHost bare(t.log, /*with_main=*/false);
  t.state->config.lock()->model = "gemini-2.5-flash";
  ASSERT_TRUE(setup_app(t.app, bare));
  // Without a main window, the window icon, hide and close-handler steps are skipped, and the rest
  // runs in the same order.
  EXPECT_THAT(
      t.log.entries(),
      ElementsAre("decode icon", "tray show=Configure... quit=Quit with icon, menu on left click", "persist",
                  "create registrar", reg("Ctrl+Alt+P"), reg("Ctrl+Alt+G"), "spawn", "spawn"));
}

TEST_F(SetupTest, AFailedTrayIsReturnedBeforeAnyHotkey) {
  t.tray_error = "no system tray";
  auto result = setup_app(t.app, t.host);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "no system tray");
  // Every entry is checked, so a registrar created at any point would fail the test.
  for (const std::string& entry : t.log.entries()) EXPECT_NE(entry, "create registrar");
  EXPECT_TRUE(t.spawned.empty());
}

TEST_F(SetupTest, AnUndecodableIconIsFatal) {
  t.icon_error = "Not a JPEG file";
  // EXPECT_EXIT runs setup_app in a child process and requires exit code 101 and exactly this one
  // line on stderr.
  EXPECT_EXIT((void)setup_app(t.app, t.host), ::testing::ExitedWithCode(101),
              "^Failed to load icon: Not a JPEG file\n$");
}

TEST_F(SetupTest, TheCloseButtonHidesInsteadOfClosing) {
  ASSERT_TRUE(setup_app(t.app, t.host));
  ASSERT_TRUE(t.host.main->close_handler);
  t.host.main->visible = true;
  t.log.clear();
  // The handler returns true to cancel the close, after hiding the window.
  EXPECT_TRUE(t.host.main->close_handler());  // cancelled
  EXPECT_THAT(t.log.entries(), ElementsAre("window hide"));
  EXPECT_FALSE(t.host.main->visible);
}

TEST_F(SetupTest, TrayMenuItemsAreMatchedExactly) {
  ASSERT_TRUE(setup_app(t.app, t.host));
  auto& on_menu = t.tray_spec->on_menu;
  struct Case {
    const char* id;
    Log log;
  };
  // Menu ids are compared exactly: "Show" and "quit " do nothing.
  const Case cases[] = {{"show", {"window show", "window focus"}},
                        {"Show", {}},
                        {"quit ", {}},
                        {"other", {}},
                        {"quit", {"exit 0"}}};
  for (const Case& c : cases) {
    t.log.clear();
    try {
      on_menu(c.id);
    } catch (const ExitRequested& exit) {
      EXPECT_EQ(exit.code, 0);
    }
    EXPECT_THAT(t.log.entries(), ElementsAreArray(c.log)) << c.id;
  }

  // Focus is tried even when showing fails.
  t.log.clear();
  // Window operations now fail; the log shows that focus is still attempted after a failed show.
  t.host.main->fail_ops = true;
  on_menu("show");
  EXPECT_THAT(t.log.entries(), ElementsAre("window show", "window focus"));
}

TEST_F(SetupTest, OnlyALeftClickShowsTheWindow) {
  ASSERT_TRUE(setup_app(t.app, t.host));
  auto& on_icon = t.tray_spec->on_icon;
  using platform::ButtonState;
  using platform::MouseButton;
  using Kind = platform::TrayIconEvent::Kind;
  struct Case {
    platform::TrayIconEvent event;
    bool shows;
  };
  // Only a Click with the left button shows the window, whether the button is down or up; a double
  // click, hover and other buttons do not.
  const Case cases[] = {{{Kind::Click, MouseButton::Left, ButtonState::Down}, true},
                        {{Kind::Click, MouseButton::Left, ButtonState::Up}, true},
                        {{Kind::Click, MouseButton::Right, ButtonState::Up}, false},
                        {{Kind::Click, MouseButton::Middle, ButtonState::Down}, false},
                        {{Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
                        {{Kind::Enter, MouseButton::Left, ButtonState::Up}, false},
                        {{Kind::Move, MouseButton::Left, ButtonState::Up}, false},
                        {{Kind::Leave, MouseButton::Left, ButtonState::Up}, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    t.log.clear();
    on_icon(cases[i].event);
    EXPECT_THAT(t.log.entries(), (cases[i].shows ? Log{"window show", "window focus"} : Log{}))
        << "case " << i;
  }

  // Without window `main` a click does nothing.
  t.host.main.reset();
  t.log.clear();
  // After `main` is reset, neither a click nor the menu's "show" touches a window.
  on_icon(cases[0].event);
  t.tray_spec->on_menu("show");
  EXPECT_THAT(t.log.entries(), IsEmpty());
}

}  // namespace
}  // namespace ravelo::test
