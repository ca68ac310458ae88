#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/credentials.hpp"
#include "platform/hotkeys.hpp"
#include "platform/image.hpp"
#include "platform/keyboard.hpp"
#include "platform/notifier.hpp"
#include "platform/tray.hpp"
#include "platform/window_host.hpp"
#include "settings/app_config.hpp"
#include "settings/app_state.hpp"
#include "shell/hotkey_registration.hpp"

namespace ravelo {

// Everything the tray program reaches outside its own code. The program fills
// it with the Linux backends (startup.cpp); tests fill it with fakes that
// record what they were asked.
struct App {
  using RewriteResult = std::expected<std::string, std::string>;

  AppState* state = nullptr;
  HotkeyRegistrarState* hotkeys = nullptr;
  platform::HotkeyEventQueue* events = nullptr;

  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::CredentialStore> credentials;

  std::function<std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string>()> make_keyboard;
  // Blocks the calling thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The clock the hotkey queue stamps its events with.
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  // Blocking; provider, API key, model, prompt, text, and what to call (on
  // the calling thread, at most once) as soon as no request needs the text
  // any more; the text may be freed from there.
  std::function<RewriteResult(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, std::function<void()>)>
      rewrite;
  // Starts a detached thread that owns the function.
  std::function<void(std::function<void()>)> spawn;
  // Runs the function on the main thread and waits for it (with a time-out);
  // inline when already there. Window and page work of other threads goes
  // through it.
  std::function<void(std::function<void()>)> run_on_main;
  // Writes the settings file; failures stay silent.
  std::function<void(const AppConfig&)> persist;

  // Used by the setup step only.
  std::function<std::expected<HotkeyRegistrar, std::string>()> create_registrar;
  std::function<std::expected<platform::RgbaImage, std::string>()> decode_icon;
  std::function<std::expected<std::unique_ptr<platform::Tray>, std::string>(platform::TraySpec)> make_tray;

  // Set by the setup step before it starts a thread. Other threads use the
  // host only inside run_on_main.
  platform::WindowHost* host = nullptr;
  std::unique_ptr<platform::Tray> tray;
};

inline constexpr const char* MAIN_WINDOW = "main";
inline constexpr const char* CREDENTIAL_SERVICE = "ravelo";

}  // namespace ravelo
