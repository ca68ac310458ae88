/*
 * Provides test doubles for the platform interfaces the shell uses: notifier, clipboard,
 * credential store, keyboard simulator, windows, window host and hotkey service. Each fake is
 * built on a reference to one shared Recorder and appends a line of text for every call it
 * receives, so a test can compare the complete cross-interface sequence with an expected list.
 * Public fields such as fail_set, fail_open, taken and the on_get/on_call hooks let a test choose
 * failures or run code in the middle of a call. UserKeys is shared by reference with FakeKeyboard
 * and scripts the user's key state, one answer per call.
 */
#pragma once

// Fakes of every platform interface the shell uses. Each one writes what it
// was asked into one shared Recorder, so a test reads the whole sequence:
// "key Shift release", "sleep 150ms", "clipboard get", ...

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clipboard.hpp"
#include "platform/credentials.hpp"
#include "platform/hotkeys.hpp"
#include "platform/keyboard.hpp"
#include "platform/notifier.hpp"
#include "platform/tray.hpp"
#include "platform/window_host.hpp"

namespace ravelo::test {

// Holds the ordered list of entries from every fake; a mutex guards it so fakes called on other
// threads can append while a test reads it.
class Recorder {
 public:
  void add(std::string entry) {
    // The hook runs before the lock is taken, so a hook that itself calls entries() or clear()
    // does not deadlock. The hook member is read without the lock, which is why it must be set
    // before recording begins.
    if (on_add) on_add(entry);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  // Called with every entry as it is made, on the thread that makes it. Set
  // it before the recording starts.
  std::function<void(const std::string&)> on_add;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeNotifier : public platform::Notifier {
 public:
  explicit FakeNotifier(Recorder& log) : log_(log) {}
  void notify(std::string title, std::string body) override { log_.add("notify " + title + " | " + body); }

 private:
  Recorder& log_;
};

class FakeClipboard : public platform::Clipboard {
 public:
  explicit FakeClipboard(Recorder& log) : log_(log) {}

  // The read is logged before on_get runs, so anything the hook records or changes appears after
  // "clipboard get". An unset text stands for an empty clipboard and fails the read.
  std::expected<std::string, std::string> get_text() override {
    log_.add("clipboard get");
    if (on_get) on_get();
    if (!text) return std::unexpected("no text on the clipboard");
    return *text;
  }
  std::expected<void, std::string> set_text(std::string value) override {
    log_.add("clipboard set " + value);
    if (fail_set) return std::unexpected("clipboard is gone");
    text = std::move(value);
    // Marks the clipboard as holding the program's own text until a test clears the flag.
    own = true;
    return {};
  }
  bool holds_own_text() override { return own; }

  std::optional<std::string> text;
  bool own = false;  // set by set_text; a test clears it for another application's copy
  bool fail_set = false;
  std::function<void()> on_get;  // runs inside get_text, e.g. a save on "another thread"

 private:
  Recorder& log_;
};

class FakeCredentialStore : public platform::CredentialStore {
 public:
  explicit FakeCredentialStore(Recorder& log) : log_(log) {}

  // Every attempt is logged before the fail_open check, so a refused open still shows in the
  // sequence. Secrets are keyed as "service/account", the same form tests use to seed the secrets
  // map.
  std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> open(
      std::string_view service, std::string_view account) override {
    std::string address = std::string(service) + "/" + std::string(account);
    log_.add("credentials open " + address);
    if (fail_open) {
      return std::unexpected(
          platform::CredentialError{platform::CredentialError::Kind::Unavailable, "keyring is locked"});
    }
    return std::make_unique<Entry>(*this, address);
  }

  std::map<std::string, std::string> secrets;  // "service/account" -> secret
  bool fail_open = false;
  bool fail_get = false;
  bool fail_set = false;

 private:
  // Entries keep a reference to their store and read its flags and map at call time, so they must
  // not outlive the store, and flags changed after open still take effect.
  class Entry : public platform::CredentialEntry {
   public:
    Entry(FakeCredentialStore& store, std::string address) : store_(store), address_(std::move(address)) {}
    std::expected<std::string, platform::CredentialError> get_password() override {
      store_.log_.add("credentials get " + address_);
      if (store_.fail_get)
        return std::unexpected(error(platform::CredentialError::Kind::Other, "read refused"));
      auto it = store_.secrets.find(address_);
      if (it == store_.secrets.end())
        return std::unexpected(error(platform::CredentialError::Kind::NoEntry, "no entry"));
      return it->second;
    }
    std::expected<void, platform::CredentialError> set_password(std::string_view secret) override {
      store_.log_.add("credentials set " + address_ + " " + std::string(secret));
      if (store_.fail_set)
        return std::unexpected(error(platform::CredentialError::Kind::Other, "write refused"));
      store_.secrets[address_] = std::string(secret);
      return {};
    }
    // Deletion ignores fail_set and fail_get. Removing an absent secret reports NoEntry, which
    // callers can tell apart from an Other failure.
    std::expected<void, platform::CredentialError> delete_password() override {
      store_.log_.add("credentials delete " + address_);
      if (store_.secrets.erase(address_) == 0)
        return std::unexpected(error(platform::CredentialError::Kind::NoEntry, "no entry"));
      return {};
    }

   private:
    static platform::CredentialError error(platform::CredentialError::Kind kind, std::string text) {
      return platform::CredentialError{kind, std::move(text)};
    }
    FakeCredentialStore& store_;
    std::string address_;
  };

  Recorder& log_;
};

// Returns "?" for any enumerator not listed here, so the log line is still built.
inline const char* key_name(platform::VirtualKey key) {
  switch (key) {
    case platform::VirtualKey::Control:
      return "Control";
    case platform::VirtualKey::Shift:
      return "Shift";
    case platform::VirtualKey::Alt:
      return "Alt";
    case platform::VirtualKey::C:
      return "C";
    case platform::VirtualKey::V:
      return "V";
  }
  return "?";
}

inline const char* action_name(platform::KeyAction action) {
  switch (action) {
    case platform::KeyAction::Press:
      return "press";
    case platform::KeyAction::Release:
      return "release";
    case platform::KeyAction::Click:
      return "click";
  }
  return "?";
}

// What the user's keys do to the fake keyboard's chords, answer by answer:
// whether the keys are free when a chord is to start, and whether the chord
// is still whole at its letter. The last answer of each list repeats.
struct UserKeys {
  std::vector<bool> free = {true};
  std::vector<bool> whole = {true};

  // Consumes the front answer unless it is the last one, which then repeats forever. For example
  // {false, true} yields false, then true on every later call. A list that starts empty is not
  // handled.
  static bool next(std::vector<bool>& answers) {
    bool answer = answers.front();
    if (answers.size() > 1) answers.erase(answers.begin());
    return answer;
  }
};

class FakeKeyboard : public platform::KeyboardSimulator {
 public:
  // `typed` hears of every letter the chord typed, as the application in
  // front would.
  FakeKeyboard(Recorder& log, bool fail_keys, UserKeys& user,
               std::function<void(platform::VirtualKey)> typed = nullptr)
      : log_(log), fail_keys_(fail_keys), user_(user), typed_(std::move(typed)) {
    // Construction and destruction are both logged, so the recorded sequence marks the simulator's
    // lifetime; the pipeline tests use "keyboard discarded" as the end of a press.
    log_.add("keyboard created");
  }
  ~FakeKeyboard() override { log_.add("keyboard discarded"); }
  std::expected<void, std::string> key(platform::VirtualKey key, platform::KeyAction action) override {
    log_.add(std::string("key ") + key_name(key) + " " + action_name(action));
    if (fail_keys_) return std::unexpected("XTest refused");
    return {};
  }
  bool wait_for_free_keys(std::chrono::milliseconds timeout) override {
    bool free = UserKeys::next(user_.free);
    log_.add("wait " + std::to_string(timeout.count()) + "ms for free keys" + (free ? "" : ": still held"));
    return free;
  }
  // A scripted answer is consumed and logged even when fail_keys makes the call fail. typed_ is
  // only told of a letter when the chord stayed whole and the call succeeded.
  std::expected<bool, std::string> click_in_chord(platform::VirtualKey key) override {
    bool whole = UserKeys::next(user_.whole);
    log_.add(std::string("key ") + key_name(key) + (whole ? " click in chord" : " refused, chord broken"));
    if (fail_keys_) return std::unexpected("XTest refused");
    if (whole && typed_) typed_(key);
    return whole;
  }

 private:
  Recorder& log_;
  bool fail_keys_;
  UserKeys& user_;
  std::function<void(platform::VirtualKey)> typed_;
};

class FakeWindow : public platform::Window {
 public:
  FakeWindow(Recorder& log, std::string label) : log_(log), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::expected<void, std::string> show() override { return op("show"); }
  std::expected<void, std::string> hide() override { return op("hide"); }
  std::expected<void, std::string> set_focus() override { return op("focus"); }
  std::expected<void, std::string> set_icon(const platform::RgbaImage& icon) override {
    return op("icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height));
  }
  bool is_visible() const override { return visible; }
  void on_close_requested(std::function<bool()> handler) override {
    log_.add("window close handler set");
    close_handler = std::move(handler);
  }

  bool visible = true;
  bool fail_ops = false;
  std::function<bool()> close_handler;

 private:
  // The operation is logged before fail_ops is checked. Visibility changes only on a successful
  // show or hide, so a refused hide leaves the window visible.
  std::expected<void, std::string> op(const std::string& what) {
    log_.add("window " + what);
    if (fail_ops) return std::unexpected("window refused");
    if (what == "show") visible = true;
    if (what == "hide") visible = false;
    return {};
  }
  Recorder& log_;
  std::string label_;
};

// Thrown by FakeWindowHost::exit in place of ending the process, so a test can catch it and read
// the requested exit code.
struct ExitRequested {
  int code;
};

class FakeWindowHost : public platform::WindowHost {
 public:
  explicit FakeWindowHost(Recorder& log, bool with_main = true) : log_(log) {
    if (with_main) main = std::make_unique<FakeWindow>(log, "main");
  }
  // Only the main window is known. After a test resets main, every lookup returns null, as it does
  // for any other label.
  platform::Window* window(std::string_view label) override {
    if (main && label == main->label()) return main.get();
    return nullptr;
  }
  void emit(std::string_view event, const nlohmann::json& payload) override {
    log_.add("emit " + std::string(event) + " " + payload.dump());
  }
  // Throwing satisfies [[noreturn]]: control never returns to the caller, which mimics a real exit
  // while the test process keeps running.
  [[noreturn]] void exit(int code) override {
    log_.add("exit " + std::to_string(code));
    throw ExitRequested{code};
  }

  std::unique_ptr<FakeWindow> main;

 private:
  Recorder& log_;
};

// A hotkey service that refuses the combinations listed as taken.
class FakeHotkeyService : public platform::HotkeyService {
 public:
  explicit FakeHotkeyService(Recorder& log) : log_(log) {}
  // on_call runs after the log line and before the result is decided. A combination listed as
  // taken, or one already registered, is refused as AlreadyTaken; the maps are used only for their
  // keys.
  std::expected<void, platform::HotkeyError> register_hotkey(const HotkeyCombo& combo) override {
    log_.add("register " + std::to_string(combo.id));
    if (on_call) on_call();
    if (taken.contains(combo.id) || registered.contains(combo.id)) {
      return std::unexpected(platform::HotkeyError{platform::HotkeyError::Kind::AlreadyTaken,
                                                   "HotKey already registerd: " + std::to_string(combo.id)});
    }
    registered[combo.id] = true;
    return {};
  }
  // Unregistering a combination that is not registered is refused as a System error rather than
  // ignored.
  std::expected<void, platform::HotkeyError> unregister_hotkey(const HotkeyCombo& combo) override {
    log_.add("unregister " + std::to_string(combo.id));
    if (on_call) on_call();
    if (registered.erase(combo.id) == 0) {
      return std::unexpected(platform::HotkeyError{platform::HotkeyError::Kind::System, "not registered"});
    }
    return {};
  }

  std::map<std::uint32_t, bool> taken;
  std::map<std::uint32_t, bool> registered;
  std::function<void()> on_call;

 private:
  Recorder& log_;
};

}  // namespace ravelo::test
