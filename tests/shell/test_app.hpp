#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes.hpp"
#include "settings/app_state.hpp"
#include "shell/app.hpp"

namespace ravelo::test {

inline Action make_action(std::string id, std::string name, std::string hotkey, std::string prompt) {
  return Action{std::move(id), std::move(name), std::move(hotkey), std::move(prompt)};
}

inline AppConfig small_config() {
  AppConfig config;
  config.config_version = CURRENT_CONFIG_VERSION;
  config.provider = "openai";
  config.model = "gpt-4o";
  config.preview_before_paste = false;
  config.actions = {make_action("polish", "Polish", "Ctrl+Alt+P", "Polish this:"),
                    make_action("grammar", "Fix Grammar", "Ctrl+Alt+G", "Fix grammar:")};
  return config;
}

// An App whose every outside service is a fake writing to `log`. Spawned
// threads are kept, not started, so a test runs them when it wants to.
struct TestApp {
  Recorder log;
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>(log);
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>(log);
  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>(log);
  FakeWindowHost host{log};
  std::unique_ptr<AppState> state = std::make_unique<AppState>();
  HotkeyRegistrarState hotkeys;
  platform::HotkeyEventQueue events;
  std::vector<std::function<void()>> spawned;
  std::vector<AppConfig> persisted;
  bool keyboard_fails = false;
  bool keys_fail = false;
  UserKeys user_keys;
  // What the application in front has selected: a C it is sent copies it to
  // the clipboard, which that application then holds. Unset, a C copies
  // nothing and the clipboard stays as it is.
  std::optional<std::string> front_selection;
  // What the text the rewrite was given held once the request was done.
  std::vector<std::string> text_after_request;
  // The rewrite's answer; by default "REWRITTEN(<text>)".
  std::function<App::RewriteResult(const std::string& text)> answer = [](const std::string& text) {
    return App::RewriteResult("REWRITTEN(" + text + ")");
  };
  std::optional<platform::TraySpec> tray_spec;
  std::optional<std::string> tray_error;
  std::optional<std::string> icon_error;
  std::optional<std::string> registrar_error;
  FakeHotkeyService* service = nullptr;  // the one inside the registrar create_registrar made
  std::map<std::uint32_t, bool> taken;   // combinations "another program" holds
  App app;

  TestApp() {
    *state->config.lock() = small_config();
    app.state = state.get();
    app.hotkeys = &hotkeys;
    app.events = &events;
    app.notifier = notifier;
    app.clipboard = clipboard;
    app.credentials = credentials;
    app.make_keyboard = [this]() -> std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string> {
      if (keyboard_fails) {
        log.add("keyboard refused");
        return std::unexpected("no XTest");
      }
      return std::make_unique<FakeKeyboard>(log, keys_fail, user_keys, [this](platform::VirtualKey key) {
        if (key != platform::VirtualKey::C || !front_selection) return;
        clipboard->text = *front_selection;
        clipboard->own = false;
      });
    };
    app.sleep = [this](std::chrono::milliseconds ms) {
      log.add("sleep " + std::to_string(ms.count()) + "ms");
    };
    app.rewrite = [this](const std::string& provider, const std::string& key, const std::string& model,
                         const std::string& prompt, const std::string& text,
                         std::function<void()> text_sent) {
      log.add("rewrite " + provider + "|" + key + "|" + model + "|" + prompt + "|" + text);
      App::RewriteResult result = answer(text);
      // As the real request does once the text is out.
      if (text_sent) text_sent();
      text_after_request.push_back(text);
      return result;
    };
    app.spawn = [this](std::function<void()> fn) {
      log.add("spawn");
      spawned.push_back(std::move(fn));
    };
    app.run_on_main = [](std::function<void()> fn) { fn(); };
    app.persist = [this](const AppConfig& config) {
      log.add("persist");
      persisted.push_back(config);
    };
    app.host = &host;
    app.decode_icon = [this]() -> std::expected<platform::RgbaImage, std::string> {
      log.add("decode icon");
      if (icon_error) return std::unexpected(*icon_error);
      return platform::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)};
    };
    app.make_tray =
        [this](platform::TraySpec spec) -> std::expected<std::unique_ptr<platform::Tray>, std::string> {
      std::string entry = "tray";
      for (const platform::MenuItem& item : spec.menu) entry += " " + item.id + "=" + item.text;
      entry += spec.icon ? " with icon" : " without icon";
      if (spec.menu_on_left_click) entry += ", menu on left click";
      log.add(entry);
      tray_spec = std::move(spec);
      if (tray_error) return std::unexpected(*tray_error);
      return std::make_unique<platform::Tray>();
    };
    app.create_registrar = [this]() -> std::expected<HotkeyRegistrar, std::string> {
      log.add("create registrar");
      if (registrar_error) return std::unexpected(*registrar_error);
      auto fake = std::make_unique<FakeHotkeyService>(log);
      fake->taken = taken;
      service = fake.get();
      return HotkeyRegistrar(std::move(fake));
    };
  }
};

// Notes, for every entry the fakes record, which AppState locks are held at
// that moment, tried from another thread: "persist [config]".
class LockWatch {
 public:
  explicit LockWatch(TestApp& t) : t_(t) {
    t_.log.on_add = [this](const std::string& entry) {
      std::string held = std::async(std::launch::async, [this] {
                           std::string marks;
                           if (!t_.state->config.try_lock()) marks += " [config]";
                           if (!t_.state->cached_api_key.try_lock()) marks += " [cached_api_key]";
                           return marks;
                         }).get();
      std::lock_guard lock(mutex_);
      seen_.push_back(entry + held);
    };
  }
  ~LockWatch() { t_.log.on_add = nullptr; }
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

 private:
  TestApp& t_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

}  // namespace ravelo::test
