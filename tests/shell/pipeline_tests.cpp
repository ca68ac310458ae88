/*
 * Tests the hotkey pipeline, from a released hotkey through copy, key lookup, rewrite and paste or
 * preview, on a TestApp built from the recording fakes. Each test sets the clipboard, the stored
 * secrets, the config or the scripted user keys, then sends events through handle_hotkey_event,
 * handle_next_events or the receiver loop thread. It then compares the Recorder's sequence with
 * the fixed COPY and PASTE fragments and the DiagCapture lines with the expected log text. A final
 * group checks the character-aware cut of notification bodies, and another checks that no AppState
 * lock is held while anything waits.
 */
#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/diag.hpp"
#include "common/unicode.hpp"
#include "shell/hotkey_parser.hpp"
#include "shell/notifications.hpp"
#include "shell/pipeline.hpp"
#include "test_app.hpp"

namespace ravelo::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Log = std::vector<std::string>;

// Concatenates expected-log fragments in order, so a test can write its expectation as COPY, then
// its own steps, then PASTE.
Log join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The copy half of every press: an initial pause, the simulator's creation, release of the three
// modifiers, then a Control chord around C, then the clipboard read. It contains five pauses (200,
// 150, 50, 50 and 300 ms).
const Log COPY = {"sleep 200ms",
                  "keyboard created",
                  "key Shift release",
                  "key Control release",
                  "key Alt release",
                  "sleep 150ms",
                  "wait 1000ms for free keys",
                  "key Control press",
                  "sleep 50ms",
                  "key C click in chord",
                  "sleep 50ms",
                  "key Control release",
                  "sleep 300ms",
                  "clipboard get"};
// The paste half, which adds three more pauses (200, 50 and 50 ms) and reuses the simulator made
// for the copy, so no "keyboard created" line appears.
const Log PASTE = {"sleep 200ms",        "wait 1000ms for free keys", "key Control press",
                   "sleep 50ms",         "key V click in chord",      "sleep 50ms",
                   "key Control release"};
const Log PASTE_AND_END = join({PASTE, {"keyboard discarded"}});

// Maps a hotkey string to the id its parser assigns, so tests name combinations the same way the
// config does.
std::uint32_t id_of(const std::string& hotkey) { return parse_hotkey(hotkey).value().id; }

// Only Released events start an action; PressedEventsAndUnknownIdsAreDroppedSilently shows Pressed
// events are ignored.
HotkeyEvent released(const std::string& hotkey) { return {id_of(hotkey), HotkeyState::Released}; }

class PipelineTest : public ::testing::Test {
 protected:
  // Runs the whole press synchronously on the test thread, so the log is complete when the call
  // returns.
  void press(const std::string& hotkey) { handle_hotkey_event(t.app, released(hotkey)); }
  void set_preview(bool on) { t.state->config.lock()->preview_before_paste = on; }

  TestApp t;
  DiagCapture diag;
};

TEST_F(PipelineTest, DirectPasteRunsTheWholeRoadInOrder) {
  t.clipboard->text = "hello world";
  t.credentials->secrets["ravelo/openai_api_key"] = "sk-store";

  press("Ctrl+Alt+P");

  // Requires the exact order: notice, key fetch, processing_start, request, clipboard write,
  // processing_complete, window hide, then the paste and the end of the simulator.
  EXPECT_THAT(t.log.entries(),
              ElementsAreArray(join(
                  {COPY,
                   {"notify Ravelo | Rewriting with Polish...", "credentials open ravelo/openai_api_key",
                    "credentials get ravelo/openai_api_key", "emit processing_start null",
                    "rewrite openai|sk-store|gpt-4o|Polish this:|hello world",
                    "clipboard set REWRITTEN(hello world)", "emit processing_complete null", "window hide"},
                   PASTE,
                   {"keyboard discarded"}})));
  EXPECT_THAT(diag.lines(),
              ElementsAreArray(Log{"Action Hotkey Pressed: Polish", "Fetching key for provider: 'openai'",
                                   "Found key (len: 8)", "Clipboard updated."}));
}

TEST_F(PipelineTest, PreviewHandsTheUntrimmedTextToThePageAndPastesNothing) {
  set_preview(true);
  t.clipboard->text = "  two\nlines \n";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  // The answer has surrounding spaces and quotes, and the expected log shows both the selection
  // and the answer reach the clipboard and the page untrimmed and JSON-escaped.
  t.answer = [](const std::string&) { return App::RewriteResult(" Better \"quoted\" "); };

  press("Ctrl+Alt+G");

  EXPECT_THAT(
      t.log.entries(),
      ElementsAreArray(
          join({COPY,
                {"credentials open ravelo/openai_api_key", "credentials get ravelo/openai_api_key",
                 "emit processing_start null", "window show", "window focus",
                 "rewrite openai|k|gpt-4o|Fix grammar:|  two\nlines \n", "clipboard set  Better \"quoted\" ",
                 R"(emit preview-update {"original":"  two\nlines \n","rewritten":" Better \"quoted\" "})",
                 "window focus", "keyboard discarded"}})));
}

// The request may let the selection go once it is sent, so that a large one
// is not kept beside its answer; only a preview still needs it afterwards.
TEST_F(PipelineTest, TheSelectionIsLetGoOnceSentUnlessAPreviewShowsIt) {
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  // The same TestApp runs both modes. own is cleared each time so the previous press's answer on
  // the clipboard is not taken as the program's own text.
  for (bool preview : {false, true}) {
    set_preview(preview);
    t.text_after_request.clear();
    t.clipboard->text = "the selection";
    t.clipboard->own = false;
    press("Ctrl+Alt+P");
    EXPECT_THAT(t.text_after_request, ElementsAre(preview ? "the selection" : "")) << "preview " << preview;
    EXPECT_THAT(t.log.entries(), Contains("clipboard set REWRITTEN(the selection)")) << "preview " << preview;
  }
}

TEST_F(PipelineTest, BlankOrMissingCaptureEndsThePressWithANotice) {
  // A missing clipboard, an empty one and one made only of whitespace characters, including
  // non-ASCII spaces, all end the press the same way after the copy.
  for (std::optional<std::string> capture : {std::optional<std::string>(), std::optional<std::string>(""),
                                             std::optional<std::string>(" \t\r\n\u00A0\u3000\u2029")}) {
    t.log.clear();
    t.clipboard->text = capture;
    press("Ctrl+Alt+P");
    EXPECT_THAT(t.log.entries(),
                ElementsAreArray(
                    join({COPY, {"notify Ravelo | Please select some text first", "keyboard discarded"}})))
        << "capture: " << capture.value_or("<none>");
  }
}

// The user's own keys against the copy chord (a second hotkey pressed during
// it): it waits for them, starts again when they broke it, and when they stay
// the press ends as if nothing had been copied, with no letter typed.
TEST_F(PipelineTest, TheCopyChordStaysWholeAgainstTheUsersKeys) {
  // start is the first six COPY entries, up to the 150 ms pause; whole is the remaining eight,
  // from the wait for free keys to the clipboard read.
  const Log start(COPY.begin(), COPY.begin() + 6);
  const Log broken = {"wait 1000ms for free keys", "key Control press", "sleep 50ms",
                      "key C refused, chord broken", "key Control release"};
  const Log whole(COPY.begin() + 6, COPY.end());
  const Log held = {"wait 1000ms for free keys: still held"};
  const Log nothing_copied = {"notify Ravelo | Keys were held down: nothing was copied",
                              "keyboard discarded"};
  struct Case {
    const char* name;
    std::vector<bool> free;
    std::vector<bool> whole;
    Log keys;
    bool copied;
  };
  // In "broken every time" the chord is tried three times before the press gives up. In "held
  // after a broken chord" the free answers {true, false} allow one broken try and then find the
  // keys still held.
  const Case cases[] = {
      {"keys held past the wait", {false}, {true}, held, false},
      {"broken once, then whole", {true}, {false, true}, join({broken, whole}), true},
      {"broken every time", {true}, {false}, join({broken, broken, broken}), false},
      {"held after a broken chord", {true, false}, {false}, join({broken, held}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    app.clipboard->text = "hello";
    app.credentials->secrets["ravelo/openai_api_key"] = "k";
    app.user_keys.free = c.free;
    app.user_keys.whole = c.whole;
    DiagCapture lines;
    handle_hotkey_event(app.app, released("Ctrl+Alt+P"));
    Log log = app.log.entries();
    if (c.copied) {
      Log expected = join({start, c.keys});
      // A copied press goes on to the request, so only its prefix is compared exactly here, and
      // the request is checked separately.
      ASSERT_GE(log.size(), expected.size());
      EXPECT_THAT(Log(log.begin(), log.begin() + expected.size()), ElementsAreArray(expected));
      EXPECT_THAT(log, ::testing::Contains("rewrite openai|k|gpt-4o|Polish this:|hello"));
    } else {
      EXPECT_THAT(log, ElementsAreArray(join({start, c.keys, nothing_copied})));
      EXPECT_THAT(lines.lines(), ElementsAreArray(Log{"Action Hotkey Pressed: Polish",
                                                      "Copy not simulated: keys stayed held down."}));
    }
  }
}

// The user is told the answer waits on the clipboard, whether the keys stayed
// down past the wait or broke every chord.
TEST_F(PipelineTest, KeysHeldAtThePasteLeaveTheAnswerOnTheClipboard) {
  const Log broken = {"wait 1000ms for free keys", "key Control press", "sleep 50ms",
                      "key V refused, chord broken", "key Control release"};
  struct Case {
    const char* name;
    std::vector<bool> free;
    std::vector<bool> whole;  // the copy's answer first
    Log paste;
  };
  // free and whole answers are shared between copy and paste, so each list begins with the copy's
  // answer. {true, false} lets the copy through and then holds the keys at the paste.
  const Case cases[] = {
      {"held past the wait", {true, false}, {true}, {"wait 1000ms for free keys: still held"}},
      {"broken every time", {true}, {true, false}, join({broken, broken, broken})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    DiagCapture lines;
    app.clipboard->text = "hello";
    app.credentials->secrets["ravelo/openai_api_key"] = "k";
    app.user_keys.free = c.free;
    app.user_keys.whole = c.whole;
    handle_hotkey_event(app.app, released("Ctrl+Alt+P"));
    Log log = app.log.entries();
    // The tail of the log from the clipboard write on: the answer is written before the paste is
    // tried, so it remains available when the paste is abandoned.
    const Log end = join(
        {{"clipboard set REWRITTEN(hello)", "emit processing_complete null", "window hide", "sleep 200ms"},
         c.paste,
         {"notify Ravelo | Keys were held down: the answer is on the clipboard to paste by hand",
          "keyboard discarded"}});
    ASSERT_GE(log.size(), end.size());
    EXPECT_THAT(Log(log.end() - end.size(), log.end()), ElementsAreArray(end));
    EXPECT_EQ(app.clipboard->text, "REWRITTEN(hello)");
    EXPECT_EQ(lines.lines().back(), "Paste not simulated: keys stayed held down.");
  }
}

// A press whose copy found no selection (the one before pasted over it) finds
// the program's own answer on the clipboard. That answer is never sent again;
// text another application put there is, even when it reads the same.
TEST_F(PipelineTest, TheProgramsOwnAnswerOnTheClipboardCountsAsNothingCopied) {
  // front_selection lets the copy chord pick up a selection; the first press then leaves its own
  // answer on the clipboard.
  t.front_selection = "first";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  press("Ctrl+Alt+P");
  ASSERT_EQ(t.clipboard->text, "REWRITTEN(first)");

  // The paste replaced the selection: the next copy copies nothing.
  t.front_selection.reset();
  t.log.clear();
  press("Ctrl+Alt+P");
  // Every COPY step except the read: the log shows no "clipboard get" when the clipboard holds the
  // program's own text, and the press ends with the selection notice.
  const Log copy_unread(COPY.begin(), COPY.end() - 1);
  EXPECT_THAT(t.log.entries(),
              ElementsAreArray(join(
                  {copy_unread, {"notify Ravelo | Please select some text first", "keyboard discarded"}})));
  EXPECT_THAT(diag.lines(),
              ::testing::Contains("Nothing new was copied: the clipboard still holds our own text."));

  // The same text, copied by another application since.
  t.clipboard->own = false;
  t.log.clear();
  press("Ctrl+Alt+P");
  EXPECT_THAT(t.log.entries(), ::testing::Contains("rewrite openai|k|gpt-4o|Polish this:|REWRITTEN(first)"));
  EXPECT_EQ(t.clipboard->text, "REWRITTEN(REWRITTEN(first))");

  // A new selection, copied over our answer.
  t.front_selection = "second";
  t.log.clear();
  press("Ctrl+Alt+P");
  EXPECT_THAT(t.log.entries(), ::testing::Contains("rewrite openai|k|gpt-4o|Polish this:|second"));
}

// Presses the receiver gets to late are not run; one notice tells of all the
// stale ones it finds together, and the first fresh press behind them runs.
TEST_F(PipelineTest, PressesThatWaitedOverAMinuteAreSkippedWithOneNotice) {
  using std::chrono::seconds;
  using Clock = std::chrono::steady_clock;
  // Ten hours past the clock's epoch leave room to subtract queue ages of up to 301 seconds.
  const Clock::time_point now = Clock::time_point() + std::chrono::hours(10);
  const std::uint32_t p = id_of("Ctrl+Alt+P");
  const std::uint32_t g = id_of("Ctrl+Alt+G");
  struct Queued {
    std::uint32_t id;
    HotkeyState state;
    int age;  // seconds in the queue
  };
  struct Case {
    const char* name;
    std::vector<Queued> queued;
    Log notices;
    Log skipped;      // the lines about them
    const char* run;  // the prompt of the press that runs, if one does
  };
  // The limit is over 60 seconds: 61 is skipped and 60 runs. In the third case the stale releases
  // are P at 300 s, G at 298 s and P at 61 s, giving a count of 3. Pressed events and id 0 are not
  // counted, and the G release at 3 s is the one that runs.
  const Case cases[] = {
      {"one stale press",
       {{p, HotkeyState::Pressed, 62}, {p, HotkeyState::Released, 61}},
       {"notify Ravelo | Skipped a press that waited over a minute"},
       {"Skipped press of Polish: it waited 61 s in the queue."},
       nullptr},
      {"a minute exactly still runs", {{p, HotkeyState::Released, 60}}, {}, {}, "Polish this:"},
      {"three stale presses, then a fresh one",
       {{p, HotkeyState::Pressed, 301},
        {p, HotkeyState::Released, 300},
        {g, HotkeyState::Pressed, 299},
        {g, HotkeyState::Released, 298},
        {0, HotkeyState::Released, 298},  // no action's: dropped without a word
        {p, HotkeyState::Released, 61},
        {g, HotkeyState::Released, 3}},
       {"notify Ravelo | Skipped 3 presses that waited over a minute"},
       {"Skipped press of Polish: it waited 300 s in the queue.",
        "Skipped press of Fix Grammar: it waited 298 s in the queue.",
        "Skipped press of Polish: it waited 61 s in the queue."},
       "Fix grammar:"},
      {"stale events that are no press",
       {{p, HotkeyState::Pressed, 90}, {0, HotkeyState::Released, 90}},
       {},
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    DiagCapture lines;
    app.front_selection = "text";
    app.credentials->secrets["ravelo/openai_api_key"] = "k";
    app.app.now = [now] { return now; };
    // Each event is stamped with the time it entered the queue, so its age is measured against the
    // fixed now.
    for (const Queued& q : c.queued) app.events.push({q.id, q.state}, now - seconds(q.age));

    handle_next_events(app.app, app.events);

    // A single call must drain every queued event, skipped ones included.
    EXPECT_FALSE(app.events.try_receive_queued().has_value()) << "events left for the next turn";
    Log log = app.log.entries();
    Log notices;
    for (const std::string& entry : log) {
      if (entry.starts_with("notify ") && !entry.starts_with("notify Ravelo | Rewriting with")) {
        notices.push_back(entry);
      }
    }
    EXPECT_THAT(notices, ElementsAreArray(c.notices));
    Log diag_lines = lines.lines();
    // Only the first lines are compared, because a press that runs adds its own lines after the
    // skip lines.
    EXPECT_THAT(Log(diag_lines.begin(), diag_lines.begin() + std::min(diag_lines.size(), c.skipped.size())),
                ElementsAreArray(c.skipped));
    if (c.run == nullptr) {
      EXPECT_THAT(log, ElementsAreArray(c.notices)) << "a skipped press does nothing else";
      EXPECT_EQ(diag_lines.size(), c.skipped.size());
    } else {
      // The notice comes first, then the whole of the fresh press.
      ASSERT_GE(log.size(), c.notices.size() + COPY.size());
      EXPECT_THAT(Log(log.begin() + c.notices.size(), log.begin() + c.notices.size() + COPY.size()),
                  ElementsAreArray(COPY));
      EXPECT_THAT(log, ::testing::Contains(std::string("rewrite openai|k|gpt-4o|") + c.run + "|text"));
      // Exactly one request is made, so no stale press ran alongside the fresh one.
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const std::string& e) { return e.starts_with("rewrite "); }),
                1);
    }
  }
}

// One row of the key-lookup table: store failures, the stored and cached values, the log lines
// expected after "Fetching key ...", and the key the request should use.
struct KeyCase {
  const char* name;
  bool fail_open;
  bool fail_get;
  std::optional<std::string> stored;
  std::optional<std::string> cached;
  Log lines;        // after "Fetching key ..."
  const char* key;  // nullptr: no key, the press ends
};

TEST_F(PipelineTest, KeyComesFromTheStoreElseTheCachedKey) {
  // The stored key is used when it is non-empty. An empty, unopenable or unreadable stored key
  // falls back to the cache, and a cached empty string counts as no key even after the fallback
  // line is logged.
  const KeyCase cases[] = {
      {"stored key wins over cache",
       false,
       false,
       "sk-store",
       "sk-cache",
       {"Found key (len: 8)"},
       "sk-store"},
      {"empty stored secret falls back",
       false,
       false,
       "",
       "sk-cache",
       {"Found key (len: 0)", "Using Cached API Key (Fallback)."},
       "sk-cache"},
      {"store cannot open",
       true,
       false,
       std::nullopt,
       "sk-cache",
       {"Entry create failed: keyring is locked", "Using Cached API Key (Fallback)."},
       "sk-cache"},
      {"secret unreadable",
       false,
       true,
       "sk-store",
       "sk-cache",
       {"Password lookup failed: read refused", "Using Cached API Key (Fallback)."},
       "sk-cache"},
      {"nothing anywhere",
       false,
       false,
       std::nullopt,
       std::nullopt,
       {"Password lookup failed: no entry", "No API Key found for openai!"},
       nullptr},
      {"cached empty text",
       false,
       false,
       std::nullopt,
       "",
       {"Password lookup failed: no entry", "Using Cached API Key (Fallback).",
        "No API Key found for openai!"},
       nullptr},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    DiagCapture lines;
    app.clipboard->text = "text";
    app.credentials->fail_open = c.fail_open;
    app.credentials->fail_get = c.fail_get;
    if (c.stored) app.credentials->secrets["ravelo/openai_api_key"] = *c.stored;
    *app.state->cached_api_key.lock() = c.cached;

    handle_hotkey_event(app.app, released("Ctrl+Alt+P"));

    Log expected_lines = {"Action Hotkey Pressed: Polish", "Fetching key for provider: 'openai'"};
    expected_lines.insert(expected_lines.end(), c.lines.begin(), c.lines.end());
    Log log = app.log.entries();
    if (c.key != nullptr) {
      expected_lines.push_back("Clipboard updated.");
      EXPECT_THAT(log,
                  ::testing::Contains(std::string("rewrite openai|") + c.key + "|gpt-4o|Polish this:|text"));
    } else {
      // The user was told a rewrite was coming, then that a key is needed;
      // the page heard nothing.
      EXPECT_THAT(log, ::testing::Contains("notify Ravelo | Rewriting with Polish..."));
      // The setup notice is the last thing before the simulator ends. No emit appears anywhere, so
      // the page never saw processing_start.
      EXPECT_EQ(log.end()[-2],
                "notify openai Setup Required | Please enter your openai API Key in Settings.");
      EXPECT_EQ(log.back(), "keyboard discarded");
      for (const std::string& entry : log) EXPECT_EQ(entry.rfind("emit", 0), std::string::npos) << entry;
    }
    EXPECT_THAT(lines.lines(), ElementsAreArray(expected_lines));
    // The loop never writes the cached key.
    EXPECT_EQ(*app.state->cached_api_key.lock(), c.cached);
  }
}

TEST_F(PipelineTest, FailedRewriteTellsThePageAndTheUserAndPastesNothing) {
  t.clipboard->text = "hello";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  t.answer = [](const std::string&) {
    return App::RewriteResult(std::unexpected("OpenAI API Error: quota"));
  };

  press("Ctrl+Alt+P");

  EXPECT_THAT(
      t.log.entries(),
      ElementsAreArray(
          join({COPY,
                {"notify Ravelo | Rewriting with Polish...", "credentials open ravelo/openai_api_key",
                 "credentials get ravelo/openai_api_key", "emit processing_start null",
                 "rewrite openai|k|gpt-4o|Polish this:|hello", "emit processing_complete null", "window hide",
                 "notify Ravelo Error | Failed: OpenAI API Error: quota", "keyboard discarded"}})));
  // A failed rewrite leaves the copied selection on the clipboard.
  EXPECT_EQ(t.clipboard->text, "hello");
  EXPECT_EQ(diag.lines().back(), "Error rewriting: OpenAI API Error: quota");
}

// Repeats a piece; with multi-byte pieces the character count equals count, not the byte count.
std::string times(const std::string& piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

TEST(NotificationBody, ALongTextIsCutBetweenCharacters) {
  const std::size_t n = NOTIFICATION_BODY_LIMIT;
  struct Case {
    const char* name;
    std::string text;
    std::string body;
  };
  // The limit counts characters, not bytes: over it, the body keeps the first limit minus one
  // characters and adds an ellipsis. With n-2 letters and three four-byte characters the text is
  // n+1 long, so n-1 characters survive, which is n-2 letters and one emoji. Invalid bytes each
  // count as one character.
  const Case cases[] = {
      {"fits exactly", times("a", n), times("a", n)},
      {"one over", times("a", n + 1), times("a", n - 1) + "…"},
      {"two-byte characters", times("é", n + 5), times("é", n - 1) + "…"},
      {"a four-byte character on the cut", times("a", n - 2) + "🙂🙂🙂", times("a", n - 2) + "🙂…"},
      {"stray bytes count as characters", times("\xff", n + 1), times("\xff", n - 1) + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = fit_notification_body(c.text);
    EXPECT_TRUE(body == c.body) << body.size() << " bytes";
  }
  // Nine three-byte characters placed across the cut must not be split into invalid UTF-8.
  EXPECT_TRUE(is_valid_utf8(fit_notification_body(times("a", n - 3) + times("漢", 9))));
}

TEST_F(PipelineTest, AHugeErrorIsCutInTheNoticeButWholeInTheLine) {
  t.clipboard->text = "hello";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  const std::string message = "OpenAI API Error: " + times("ü", 100000);
  t.answer = [&](const std::string&) { return App::RewriteResult(std::unexpected(message)); };
  press("Ctrl+Alt+P");
  // start is 26 characters, so the body keeps the limit minus 27 of the ü characters, then the
  // ellipsis. The diag line keeps the whole message.
  const std::string start = "Failed: OpenAI API Error: ";
  EXPECT_THAT(t.log.entries(),
              ::testing::Contains("notify Ravelo Error | " + start +
                                  times("ü", NOTIFICATION_BODY_LIMIT - 1 - start.size()) + "…"));
  EXPECT_TRUE(diag.lines().back() == "Error rewriting: " + message);
}

TEST_F(PipelineTest, ASaveBetweenTheTwoReadingsSplitsThePress) {
  t.front_selection = "hello";  // each press copies it anew
  t.credentials->secrets["ravelo/google_api_key"] = "g-key";

  // First reading on, second off (and another provider): no notice, pasted.
  set_preview(true);
  // The config is read once before the copy and once after it. This hook changes it in between, so
  // the first reading suppresses the notice and the second picks the provider, model and direct
  // paste.
  t.clipboard->on_get = [&] {
    auto config = t.state->config.lock();
    config->preview_before_paste = false;
    config->provider = "google";
    config->model = "gemini-2.5-flash-lite";
  };
  press("Ctrl+Alt+P");
  Log log = t.log.entries();
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("notify Ravelo | Rewriting with Polish...")));
  EXPECT_THAT(log, ::testing::Contains("rewrite google|g-key|gemini-2.5-flash-lite|Polish this:|hello"));
  EXPECT_THAT(Log(log.end() - PASTE_AND_END.size(), log.end()), ElementsAreArray(PASTE_AND_END));

  // First reading off, second on: the notice, then the preview.
  t.log.clear();
  set_preview(false);
  // Here the first reading had preview off, so the notice was shown; the second reading turns
  // preview on, so the answer goes to the page and nothing is pasted.
  t.clipboard->on_get = [&] { t.state->config.lock()->preview_before_paste = true; };
  press("Ctrl+Alt+P");
  log = t.log.entries();
  EXPECT_THAT(log, ::testing::Contains("notify Ravelo | Rewriting with Polish..."));
  EXPECT_THAT(log, ::testing::Contains("window show"));
  EXPECT_THAT(log, ::testing::Contains(::testing::StartsWith("emit preview-update ")));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("key V click")));
}

TEST_F(PipelineTest, TheFirstActionOfASharedCombinationIsChosen) {
  // The second action's combination is written with spaces and mixed case but parses to the same
  // id as Ctrl+Alt+P, so it comes before the third in the list and is the one run.
  t.state->config.lock()->actions = {make_action("a", "Broken", "Ctrl+Alt+Space", "p0"),
                                     make_action("b", "First", " control + ALT + p ", "p1"),
                                     make_action("c", "Second", "Ctrl+Alt+P", "p2")};
  t.clipboard->text = "x";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  press("Ctrl+Alt+P");
  EXPECT_EQ(diag.lines().front(), "Action Hotkey Pressed: First");
  EXPECT_THAT(t.log.entries(), ::testing::Contains("rewrite openai|k|gpt-4o|p1|x"));
}

TEST_F(PipelineTest, PressedEventsAndUnknownIdsAreDroppedSilently) {
  // A Pressed event, a combination no action uses and id 0 must leave both the fake log and the
  // diag lines empty.
  handle_hotkey_event(t.app, {id_of("Ctrl+Alt+P"), HotkeyState::Pressed});
  press("Ctrl+Shift+X");
  handle_hotkey_event(t.app, {0, HotkeyState::Released});
  EXPECT_THAT(t.log.entries(), IsEmpty());
  EXPECT_THAT(diag.lines(), IsEmpty());
}

TEST_F(PipelineTest, WithoutWindowMainTheAnswerIsStillPastedOrPutOnTheClipboard) {
  // With no main window, direct paste proceeds unchanged; with preview on, the answer is only put
  // on the clipboard and the press ends without emits or window work.
  t.host.main.reset();
  t.front_selection = "hello";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";

  press("Ctrl+Alt+P");
  Log log = t.log.entries();
  EXPECT_THAT(Log(log.end() - PASTE_AND_END.size() - 1, log.end()),
              ElementsAreArray(join({{"clipboard set REWRITTEN(hello)"}, PASTE_AND_END})));

  t.log.clear();
  set_preview(true);
  press("Ctrl+Alt+P");
  log = t.log.entries();
  EXPECT_THAT(Log(log.end() - 2, log.end()),
              ElementsAreArray(Log{"clipboard set REWRITTEN(hello)", "keyboard discarded"}));
  for (const std::string& entry : log) {
    EXPECT_FALSE(entry.starts_with("emit") || entry.starts_with("window")) << entry;
  }
}

TEST_F(PipelineTest, FailingSideEffectsDoNotStopThePress) {
  // Keys, clipboard writes and window operations all fail, yet the press still reaches the paste
  // steps and the simulator's end, and logs the clipboard line.
  t.keys_fail = true;
  t.clipboard->fail_set = true;
  t.host.main->fail_ops = true;
  t.clipboard->text = "hello";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  press("Ctrl+Alt+P");
  Log log = t.log.entries();
  EXPECT_THAT(Log(log.end() - PASTE_AND_END.size(), log.end()), ElementsAreArray(PASTE_AND_END));
  EXPECT_EQ(diag.lines().back(), "Clipboard updated.");
}

// Every wait of the press (pauses, keys, clipboard, store, notifications, the
// request) must find both AppState locks free: another thread takes them.
TEST_F(PipelineTest, NoLockIsHeldAcrossAnythingThatWaits) {
  int probes = 0;
  // Takes both AppState locks on another thread and waits up to five seconds. A timeout means the
  // pipeline holds a lock across the wait being probed.
  auto probe = [&] {
    ++probes;
    auto taken = std::async(std::launch::async, [&] {
      auto config = t.state->config.lock();
      auto cached = t.state->cached_api_key.lock();
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "a lock is held";
  };
  t.app.sleep = [&](std::chrono::milliseconds) { probe(); };
  t.clipboard->on_get = probe;
  auto rewrite = t.app.rewrite;
  t.app.rewrite = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                      const std::string& e, std::function<void()> f) {
    probe();
    return rewrite(a, b, c, d, e, std::move(f));
  };
  t.app.run_on_main = [&](std::function<void()> fn) {
    probe();
    fn();
  };
  t.front_selection = "hello";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  press("Ctrl+Alt+P");
  // Eight pauses (five in COPY and three in PASTE), one clipboard read, one request and two posts
  // to the main thread.
  EXPECT_EQ(probes, 8 + 1 + 1 + 2);  // pauses, clipboard read, request, two posts to the main thread

  // And everything the fakes record, keys, store, notifications, window and
  // page work, on the full road and on the one that ends for want of a key.
  LockWatch watch(t);
  // The first press takes the full road, including the paste. The secrets and cached key are then
  // emptied so the second press ends at the setup notice.
  press("Ctrl+Alt+P");
  // Clearing the map leaves the store present, so the lookup fails with no entry and the empty
  // cached key ends the press.
  t.credentials->secrets.clear();
  *t.state->cached_api_key.lock() = "";
  press("Ctrl+Alt+P");
  std::vector<std::string> seen = watch.take();
  EXPECT_THAT(seen, ::testing::Contains("key V click in chord"));
  EXPECT_THAT(seen, ::testing::Contains(::testing::StartsWith("notify openai Setup Required")));
  for (const std::string& entry : seen) {
    EXPECT_FALSE(entry.ends_with(" [config]") || entry.ends_with(" [cached_api_key]")) << entry;
  }
}

TEST_F(PipelineTest, NoSimulatorMeansNoCopyAndNoRequest) {
  // When the simulator cannot be made, the press ends right after the first pause, with no copy
  // and no request.
  t.keyboard_fails = true;
  t.clipboard->text = "hello";
  press("Ctrl+Alt+P");
  EXPECT_THAT(t.log.entries(), ElementsAreArray(Log{"sleep 200ms", "keyboard refused"}));
  EXPECT_EQ(diag.lines().back(), "Failed to create input simulator: no XTest");
}

}  // namespace
}  // namespace ravelo::test

namespace ravelo::test {
namespace {

// The loop itself, on a thread of its own as in the program. It never ends, so
// what it uses must outlive the test: kept reachable, never freed.
TestApp* const g_loop_app = new TestApp;

// Presses are queued to the real receiver loop on a detached thread. The first request blocks
// until the second press is queued, showing that the loop finishes one press before starting the
// next.
TEST(ReceiverLoop, HandlesPressesOneAfterAnotherInArrivalOrder) {
  TestApp& t = *g_loop_app;
  DiagCapture diag;
  t.front_selection = "selected";
  t.credentials->secrets["ravelo/openai_api_key"] = "k";
  std::promise<void> first_request_seen;
  std::shared_future<void> release_first;
  std::promise<void> release;
  release_first = release.get_future().share();
  int requests = 0;
  // Only the first request waits; requests is then at 1, and later calls return at once.
  t.answer = [&](const std::string& text) {
    if (++requests == 1) {
      first_request_seen.set_value();
      release_first.wait();  // a slow provider
    }
    return App::RewriteResult("R(" + text + ")");
  };

  // The thread is never joined and keeps using t, which is why t is the shared app that is never
  // freed.
  std::thread([&t] { hotkey_thread_body(t.app, t.events); }).detach();
  t.events.push({parse_hotkey("Ctrl+Alt+P").value().id, HotkeyState::Pressed});
  t.events.push({parse_hotkey("Ctrl+Alt+P").value().id, HotkeyState::Released});
  // Blocks until the first press reaches its request, so the second press is queued while the
  // first is still running.
  first_request_seen.get_future().wait();
  // Arrives while the first request is running.
  t.events.push({parse_hotkey("Ctrl+Alt+G").value().id, HotkeyState::Pressed});
  t.events.push({parse_hotkey("Ctrl+Alt+G").value().id, HotkeyState::Released});
  release.set_value();

  auto done = [&] {
    Log now = t.log.entries();
    return std::count(now.begin(), now.end(), "keyboard discarded");
  };
  // Polls up to 1000 times, 10 ms apart, for both presses to end, each marked by one "keyboard
  // discarded".
  for (int i = 0; i < 1000 && done() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Log log = t.log.entries();
  ASSERT_EQ(std::count(log.begin(), log.end(), "keyboard discarded"), 2);

  // The second press starts (with its own copy keystrokes) only after the
  // first has pasted and ended.
  auto first_end = std::find(log.begin(), log.end(), "keyboard discarded");
  // second begins right after the first press's end, so its opening must be a complete COPY, and
  // the entries just before must be the first press's paste.
  Log second(first_end + 1, log.end());
  EXPECT_THAT(Log(second.begin(), second.begin() + COPY.size()), ElementsAreArray(COPY));
  EXPECT_THAT(Log(first_end + 1 - PASTE_AND_END.size(), first_end + 1), ElementsAreArray(PASTE_AND_END));
  EXPECT_THAT(second, ::testing::Contains("rewrite openai|k|gpt-4o|Fix grammar:|selected"));

  Log lines = diag.lines();
  ASSERT_GE(lines.size(), 3u);
  // The loop logs its start before handling any press.
  EXPECT_EQ(lines[0], "Starting Hotkey Receiver Loop...");
  EXPECT_EQ(lines[1], "Action Hotkey Pressed: Polish");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Action Hotkey Pressed: Fix Grammar"), 1);
}

}  // namespace
}  // namespace ravelo::test
