#include "shell/pipeline.hpp"

#include <future>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/diag.hpp"
#include "common/unicode.hpp"
#include "shell/hotkey_parser.hpp"
#include "shell/notifications.hpp"
#include "shell/paste.hpp"

namespace ravelo {
namespace {

using namespace std::chrono_literals;
using platform::KeyAction;
using platform::VirtualKey;

struct ChosenAction {
  std::string name;
  std::string prompt;
  bool preview = false;  // the first reading, which only decides the "Rewriting with" notice
};

std::optional<ChosenAction> find_action(App& app, std::uint32_t id) {
  auto config = app.state->config.lock();
  for (const Action& action : config->actions) {
    auto combo = parse_hotkey(action.hotkey);
    if (combo && combo->id == id) {
      return ChosenAction{action.name, action.prompt, config->preview_before_paste};
    }
  }
  return std::nullopt;
}

// Window and page work goes to the main thread, which looks window `main` up
// and skips the work when it does not exist. A main loop that stays busy past
// the time-out drops the work: those side effects are ones the press can do
// without.
template <class Fn>
void with_main_window(App& app, Fn fn) {
  platform::WindowHost* host = app.host;
  if (host == nullptr) return;
  app.run_on_main([host, fn = std::move(fn)]() mutable {
    if (platform::Window* window = host->window(MAIN_WINDOW)) fn(*host, *window);
  });
}

void key(platform::KeyboardSimulator& keyboard, VirtualKey k, KeyAction action) {
  (void)keyboard.key(k, action);
}

std::string capture_selection(App& app, platform::KeyboardSimulator& keyboard) {
  key(keyboard, VirtualKey::Shift, KeyAction::Release);
  key(keyboard, VirtualKey::Control, KeyAction::Release);
  key(keyboard, VirtualKey::Alt, KeyAction::Release);
  app.sleep(150ms);
  // Keys the user kept holding: nothing was copied, and no bare "c" typed.
  if (!control_chord(app, keyboard, VirtualKey::C, 50ms)) return std::string();
  app.sleep(300ms);
  auto text = app.clipboard->get_text();
  return text ? std::move(*text) : std::string();
}

std::string find_api_key(App& app, const std::string& provider) {
  debug_line("Fetching key for provider: '" + provider + "'");
  std::string key;
  if (auto entry = app.credentials->open(CREDENTIAL_SERVICE, provider + "_api_key"); !entry) {
    debug_line("Entry create failed: " + entry.error().description);
  } else if (auto secret = (*entry)->get_password(); !secret) {
    debug_line("Password lookup failed: " + secret.error().description);
  } else {
    debug_line("Found key (len: " + std::to_string(secret->size()) + ")");
    key = std::move(*secret);
  }
  if (key.empty()) {
    auto cached = app.state->cached_api_key.lock();
    if (cached->has_value()) {
      debug_line("Using Cached API Key (Fallback).");
      key = **cached;
    }
  }
  return key;
}

// When keys stay held the answer is left on the clipboard.
void paste_keys(App& app, platform::KeyboardSimulator& keyboard) {
  app.sleep(200ms);
  (void)control_chord(app, keyboard, VirtualKey::V, 50ms);
}

void handle_press(App& app, const ChosenAction& action) {
  debug_line("Action Hotkey Pressed: " + action.name);
  app.sleep(200ms);

  auto keyboard = app.make_keyboard();
  if (!keyboard) {
    debug_line("Failed to create input simulator: " + keyboard.error());
    return;
  }

  std::string captured = capture_selection(app, **keyboard);
  if (is_blank(captured)) {
    app.notifier->notify("Ravelo", "Please select some text first");
    return;
  }
  if (!action.preview) {
    app.notifier->notify("Ravelo", fit_notification_body("Rewriting with " + action.name + "..."));
  }

  std::string provider;
  std::string model;
  bool preview = false;
  {
    auto config = app.state->config.lock();
    provider = config->provider;
    model = config->model;
    preview = config->preview_before_paste;
  }

  std::string api_key = find_api_key(app, provider);
  if (api_key.empty()) {
    debug_line("No API Key found for " + provider + "!");
    app.notifier->notify(provider + " Setup Required",
                         fit_notification_body("Please enter your " + provider + " API Key in Settings."));
    return;
  }

  with_main_window(app, [preview](platform::WindowHost& host, platform::Window& window) {
    host.emit("processing_start", nullptr);
    if (preview) {
      (void)window.show();
      (void)window.set_focus();
    }
  });

  // The request runs on a worker of its own; this thread only waits.
  App::RewriteResult result = std::async(std::launch::async, [&] {
                                return app.rewrite(provider, api_key, model, action.prompt, captured);
                              }).get();

  if (!result) {
    debug_line("Error rewriting: " + result.error());
    with_main_window(app, [](platform::WindowHost& host, platform::Window& window) {
      host.emit("processing_complete", nullptr);
      (void)window.hide();
    });
    app.notifier->notify("Ravelo Error", fit_notification_body("Failed: " + result.error()));
    return;
  }

  if (!preview) {
    // Only a preview needs the captured text from here on; a large
    // selection's copy need not stay beside the answer's while it is pasted.
    std::string().swap(captured);
    (void)app.clipboard->set_text(std::move(*result));
    debug_line("Clipboard updated.");
  } else {
    (void)app.clipboard->set_text(*result);
    debug_line("Clipboard updated.");
    nlohmann::json payload = nlohmann::json::object();
    payload["original"] = std::move(captured);
    payload["rewritten"] = std::move(*result);
    with_main_window(app,
                     [payload = std::move(payload)](platform::WindowHost& host, platform::Window& window) {
                       host.emit("preview-update", payload);
                       (void)window.set_focus();
                     });
    return;
  }
  with_main_window(app, [](platform::WindowHost& host, platform::Window& window) {
    host.emit("processing_complete", nullptr);
    (void)window.hide();
  });
  paste_keys(app, **keyboard);
}

}  // namespace

void handle_hotkey_event(App& app, const HotkeyEvent& event) {
  if (event.state != HotkeyState::Released) return;
  std::optional<ChosenAction> action = find_action(app, event.id);
  if (!action) return;
  handle_press(app, *action);
}

void hotkey_receiver_loop(App& app, platform::HotkeyEventQueue& queue) {
  debug_line("Starting Hotkey Receiver Loop...");
  for (;;) handle_hotkey_event(app, queue.receive());
}

void hotkey_thread_body(App& app, platform::HotkeyEventQueue& queue) { hotkey_receiver_loop(app, queue); }

}  // namespace ravelo
