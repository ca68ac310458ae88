/*
 * Tests how hotkey registration turns action hotkey texts into service calls, log lines and a
 * conflict list. It uses a fake service whose state lives in a FakeHotkeySystem that each test can
 * preset and inspect. Each test builds a HotkeyRegistrar whose factory returns a FakeHotkeyService
 * bound to that system, drives register_action_hotkeys or reregister_hotkeys, and checks the
 * recorded calls, the ids held and the lines captured by DiagCapture. The last test holds the
 * HotkeyRegistrarState lock on the test thread and watches, through /proc, whether a second thread
 * blocks on it; this shows that reregister_hotkeys takes that lock itself.
 */
#include "shell/hotkey_registration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/diag.hpp"

namespace ravelo {
namespace {

using platform::HotkeyError;

// Behaves like an OS hotkey table: a combination registered once, by this
// program or by another, cannot be registered again.
struct FakeHotkeySystem {
  // Guards every field below. The fake service takes it on each call, and the lock test takes it
  // to read calls while another thread may be inside the service.
  std::mutex mutex;
  // Ids currently registered through the fake: register adds them and unregister removes them, and
  // tests compare this set with the expected final set.
  std::set<std::uint32_t> ours;
  // Ids that register refuses with Kind::AlreadyTaken, as if another program held them; they are
  // never added to ours.
  std::set<std::uint32_t> taken_by_others;
  // Checked before the taken sets, so an id listed here fails with Kind::System and this text even
  // if it is also taken.
  std::map<std::uint32_t, std::string> system_failures;  // id -> description
  // Each call is appended before its outcome is decided, so failed registrations are counted too.
  std::vector<std::string> calls;                        // "register 589858", "unregister 34"
};

class FakeHotkeyService final : public platform::HotkeyService {
 public:
  explicit FakeHotkeyService(FakeHotkeySystem& system) : system_(system) {}

  // Records the call, then fails with a System error if the id has a preset failure, or with
  // AlreadyTaken if the id is already ours or another's; otherwise it claims the id. The
  // AlreadyTaken text is quoted verbatim in the expected log lines, so changing it changes those
  // expectations.
  std::expected<void, HotkeyError> register_hotkey(const HotkeyCombo& combo) override {
    std::lock_guard lock(system_.mutex);
    system_.calls.push_back("register " + std::to_string(combo.id));
    if (auto failure = system_.system_failures.find(combo.id); failure != system_.system_failures.end())
      return std::unexpected(HotkeyError{HotkeyError::Kind::System, failure->second});
    if (system_.ours.contains(combo.id) || system_.taken_by_others.contains(combo.id))
      return std::unexpected(HotkeyError{HotkeyError::Kind::AlreadyTaken,
                                         "HotKey already registerd: id " + std::to_string(combo.id)});
    system_.ours.insert(combo.id);
    return {};
  }

  // Unregistering an id that is not ours fails with a System error; the AlreadyTakenIsSilent test
  // expects reregister_hotkeys to pass over this without logging.
  std::expected<void, HotkeyError> unregister_hotkey(const HotkeyCombo& combo) override {
    std::lock_guard lock(system_.mutex);
    system_.calls.push_back("unregister " + std::to_string(combo.id));
    if (system_.ours.erase(combo.id) == 0)
      return std::unexpected(HotkeyError{HotkeyError::Kind::System, "not registered"});
    return {};
  }

 private:
  // Held by reference, so the FakeHotkeySystem must outlive every service and registrar made from
  // it.
  FakeHotkeySystem& system_;
};

// The factory lambda captures system by reference, so the returned registrar must not outlive the
// FakeHotkeySystem passed in.
HotkeyRegistrar make_registrar(FakeHotkeySystem& system) {
  auto registrar = HotkeyRegistrar::create(
      [&system]() -> std::expected<std::unique_ptr<platform::HotkeyService>, std::string> {
        return std::make_unique<FakeHotkeyService>(system);
      });
  EXPECT_TRUE(registrar.has_value());
  return std::move(*registrar);
}

Action action(std::string name, std::string hotkey) {
  return Action{.id = name + "-id", .name = name, .hotkey = std::move(hotkey), .prompt = "p"};
}

// Ids the service receives for these combinations. The expected calls and held sets compare
// against them, so each must equal what the parser produces for the matching hotkey text.
constexpr std::uint32_t CTRL_ALT_P = 589858;
constexpr std::uint32_t CTRL_SHIFT_X = 34078762;
constexpr std::uint32_t CTRL_ALT_O = (0x9u << 16) | 33;

TEST(HotkeyRegistrar, CreateReportsTheFactoryFailure) {
  auto registrar =
      HotkeyRegistrar::create([]() -> std::expected<std::unique_ptr<platform::HotkeyService>, std::string> {
        return std::unexpected(std::string("Cannot open the X display"));
      });
  ASSERT_FALSE(registrar.has_value());
  EXPECT_EQ(registrar.error(), "Cannot open the X display");
}

TEST(RegisterActionHotkeys, LinesAndConflictsInListOrder) {
  FakeHotkeySystem system;
  // Presets one failure of each kind: Ctrl+Alt+O is held elsewhere, and the id for Alt+0 fails
  // with a system error.
  system.taken_by_others.insert(CTRL_ALT_O);
  system.system_failures[(0x1u << 16) | 5] = "X error 2 (BadValue)";
  HotkeyRegistrar registrar = make_registrar(system);

  DiagCapture diag;
  auto conflicts = register_action_hotkeys(
      registrar, {
                     action("Polish", "Ctrl+Alt+P"),
                     action("Broken", "Ctrl+Space"),         // does not parse: silent
                     action("Twin", " control + alt + p "),  // same combination as Polish
                     action("Other app", "Ctrl+Alt+O"),
                     action("System", "Alt+0"),
                     action("Shorten", "Ctrl+Shift+X"),
                 });

  // Every failed registration, whatever its kind, becomes "name (text)", with the text exactly as
  // written and in list order. Ctrl+Space is absent because it never produced a registration
  // attempt.
  EXPECT_EQ(conflicts, (std::vector<std::string>{"Twin ( control + alt + p )", "Other app (Ctrl+Alt+O)",
                                                 "System (Alt+0)"}));
  // Successes are logged as "Registered <text>". Failures quote the raw hotkey text, spaces
  // included, followed by the service's message.
  EXPECT_EQ(
      diag.lines(),
      (std::vector<std::string>{
          "Registered Ctrl+Alt+P",
          "Failed to register hotkey  control + alt + p : HotKey already registerd: id 589858",
          "Failed to register hotkey Ctrl+Alt+O: HotKey already registerd: id " + std::to_string(CTRL_ALT_O),
          "Failed to register hotkey Alt+0: X error 2 (BadValue)",
          "Registered Ctrl+Shift+X",
      }));
  EXPECT_EQ(system.ours, (std::set<std::uint32_t>{CTRL_ALT_P, CTRL_SHIFT_X}));
  // The unparsable text never reached the service.
  EXPECT_EQ(system.calls.size(), 5u);
}

TEST(RegisterActionHotkeys, EmptyListSaysNothing) {
  FakeHotkeySystem system;
  HotkeyRegistrar registrar = make_registrar(system);
  DiagCapture diag;
  EXPECT_TRUE(register_action_hotkeys(registrar, {}).empty());
  EXPECT_TRUE(diag.lines().empty());
  EXPECT_TRUE(system.calls.empty());
}

TEST(ReregisterHotkeys, UnregistersAllOldThenRegistersAllNew) {
  FakeHotkeySystem system;
  HotkeyRegistrarState state;
  state.lock()->emplace(make_registrar(system));
  std::vector<Action> old_actions = {action("Polish", "Ctrl+Alt+P"), action("Bad", "Ctrl+"),
                                     action("Shorten", "Ctrl+Shift+X")};
  (void)register_action_hotkeys(**state.lock(), old_actions);
  // Clears the calls made by the initial registration, so only reregister_hotkeys' own calls are
  // compared.
  system.calls.clear();

  std::vector<Action> new_actions = {action("Polish", "Ctrl+Alt+O"), action("Bad", "nope"),
                                     action("Shorten", "Ctrl+Shift+X")};
  DiagCapture diag;
  reregister_hotkeys(state, old_actions, new_actions);

  // Every old parsed id is unregistered before any new one is registered, each group in list
  // order. "Ctrl+" and "nope" do not parse and make no call. Ctrl+Shift+X is unregistered and
  // registered again even though it is unchanged.
  EXPECT_EQ(system.calls, (std::vector<std::string>{
                              "unregister " + std::to_string(CTRL_ALT_P),
                              "unregister " + std::to_string(CTRL_SHIFT_X),
                              "register " + std::to_string(CTRL_ALT_O),
                              "register " + std::to_string(CTRL_SHIFT_X),
                          }));
  EXPECT_EQ(system.ours, (std::set<std::uint32_t>{CTRL_ALT_O, CTRL_SHIFT_X}));
  // Unlike register_action_hotkeys, a successful re-registration writes no lines.
  EXPECT_TRUE(diag.lines().empty());
}

TEST(ReregisterHotkeys, AlreadyTakenIsSilentOtherFailuresAreLogged) {
  FakeHotkeySystem system;
  system.taken_by_others.insert(CTRL_ALT_O);
  system.system_failures[CTRL_SHIFT_X] = "X error 2 (BadValue) while grabbing";
  HotkeyRegistrarState state;
  state.lock()->emplace(make_registrar(system));

  std::vector<Action> actions = {action("Polish", "Ctrl+Alt+P"), action("Twin", "CTRL+ALT+P"),
                                 action("Other app", "Ctrl+Alt+O"), action("System", "Ctrl+Shift+X")};
  DiagCapture diag;
  // A previous conflict is unregistered too; its failure is ignored.
  reregister_hotkeys(state, actions, actions);

  // Twin and Other app fail as AlreadyTaken and stay silent. Only the System failure is logged, so
  // Ctrl+Alt+P is the one id left held.
  EXPECT_EQ(diag.lines(),
            (std::vector<std::string>{
                "Failed to register hotkey Ctrl+Shift+X: X error 2 (BadValue) while grabbing"}));
  EXPECT_EQ(system.ours, (std::set<std::uint32_t>{CTRL_ALT_P}));
}

TEST(ReregisterHotkeys, MarkerIsMatchedAfterUnicodeLowerCasing) {
  FakeHotkeySystem system;
  // A System failure whose message carries the marker in any letter case is treated like a taken
  // hotkey and not logged. The variant with a no-break space in place of the space does not match,
  // so it is logged.
  system.system_failures[CTRL_ALT_P] = "HOTKEY ALREADY REGISTERED BY ANOTHER PROGRAM";
  system.system_failures[CTRL_ALT_O] = "already\u00A0registered";  // not the marker
  HotkeyRegistrarState state;
  state.lock()->emplace(make_registrar(system));

  DiagCapture diag;
  reregister_hotkeys(state, {}, {action("A", "Ctrl+Alt+P"), action("B", "Ctrl+Alt+O")});
  EXPECT_EQ(diag.lines(),
            (std::vector<std::string>{"Failed to register hotkey Ctrl+Alt+O: already\u00A0registered"}));
}

TEST(ReregisterHotkeys, WithoutRegistrarNothingHappens) {
  // With no registrar in the state, reregister_hotkeys returns without logging and leaves the
  // state empty.
  HotkeyRegistrarState state;
  DiagCapture diag;
  reregister_hotkeys(state, {action("A", "Ctrl+Alt+P")}, {action("B", "Ctrl+Alt+O")});
  EXPECT_TRUE(diag.lines().empty());
  EXPECT_FALSE(state.lock()->has_value());
}

// Whether the thread sleeps in a futex wait, as one blocked on a mutex does.
bool blocked_in_futex(pid_t tid) {
  // The first field of this Linux file is the number of the system call the thread is blocked in.
  // A running thread shows a word instead, so the extraction fails and the function returns false.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  return in >> number && number == SYS_futex;
}

TEST(ReregisterHotkeys, TakesTheStateLockItself) {
  FakeHotkeySystem system;
  HotkeyRegistrarState state;
  state.lock()->emplace(make_registrar(system));
  const std::vector<Action> wanted = {action("A", "Ctrl+Alt+P")};

  // Zero until the saver stores its kernel thread id, which the polling loop needs to find the
  // saver's /proc entry.
  std::atomic<pid_t> saver_tid = 0;
  std::atomic<bool> finished = false;
  std::thread saver;
  {
    // Held for the whole block, so the saver's reregister_hotkeys must wait here if it takes the
    // state lock.
    auto held = state.lock();
    saver = std::thread([&] {
      saver_tid = static_cast<pid_t>(syscall(SYS_gettid));
      reregister_hotkeys(state, {}, wanted);
      finished = true;
    });
    // The saver either registers at once (the fault) or comes to rest on
    // the lock; a deadline, not a guess at how long either takes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool blocked = false;
    // Polls every millisecond until the saver blocks, finishes or the deadline passes. Finishing
    // while the lock is still held means it registered without taking the lock.
    while (!blocked && !finished && std::chrono::steady_clock::now() < deadline) {
      pid_t tid = saver_tid;
      blocked = tid != 0 && blocked_in_futex(tid);
      if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Taking the system mutex while holding the state lock cannot deadlock here, because the saver
    // waits on the state lock, not inside the service.
    std::lock_guard lock(system.mutex);
    EXPECT_TRUE(system.calls.empty()) << "registered while another holder had the lock";
    EXPECT_FALSE(finished);
    EXPECT_TRUE(blocked) << "the saver never came to wait on the lock";
  }
  // Leaving the block released the state lock, so the saver can now register and finish before the
  // join returns.
  saver.join();
  EXPECT_EQ(system.calls, (std::vector<std::string>{"register " + std::to_string(CTRL_ALT_P)}));
}

}  // namespace
}  // namespace ravelo
