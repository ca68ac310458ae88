#include "shell/pipeline.hpp"

#include <functional>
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

struct Capture {
  std::string text;  // empty when nothing new was copied
  bool keys_held = false;
};

Capture capture_selection(App& app, platform::KeyboardSimulator& keyboard) {
  key(keyboard, VirtualKey::Shift, KeyAction::Release);
  key(keyboard, VirtualKey::Control, KeyAction::Release);
  key(keyboard, VirtualKey::Alt, KeyAction::Release);
  app.sleep(150ms);
  // Keys the user kept holding: nothing was copied, and no bare "c" typed.
  // A C the simulator failed to send still leaves a clipboard to read.
  auto copied = control_chord(app, keyboard, VirtualKey::C, 50ms);
  if (copied && *copied == ChordResult::KeysHeld) return Capture{std::string(), true};
  app.sleep(300ms);
  // Our own answer still there means the copy found no selection (a press
  // right after our paste, which replaced it): never rewrite that answer.
  if (app.clipboard->holds_own_text()) {
    debug_line("Nothing new was copied: the clipboard still holds our own text.");
    return Capture{};
  }
  auto text = app.clipboard->get_text();
  return Capture{text ? std::move(*text) : std::string()};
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

// When keys stay held the answer is left on the clipboard, and the user told.
// A V the simulator failed to send stays as silent as the press's other keys.
void paste_keys(App& app, platform::KeyboardSimulator& keyboard) {
  app.sleep(200ms);
  auto pasted = control_chord(app, keyboard, VirtualKey::V, 50ms);
  if (pasted && *pasted == ChordResult::KeysHeld) {
    debug_line(PASTE_KEYS_HELD_LINE);
    notify_paste_by_hand(app);
  }
}

void handle_press(App& app, const ChosenAction& action) {
  debug_line("Action Hotkey Pressed: " + action.name);
  app.sleep(200ms);

  auto keyboard = app.make_keyboard();
  if (!keyboard) {
    debug_line("Failed to create input simulator: " + keyboard.error());
    return;
  }

  Capture capture = capture_selection(app, **keyboard);
  if (capture.keys_held) {
    debug_line(COPY_KEYS_HELD_LINE);
    notify_nothing_copied_keys_held(app);
    return;
  }
  std::string captured = std::move(capture.text);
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

  // Only a preview needs the captured text after the request: without one a
  // large selection's copy is let go once sent, not kept beside the answer
  // as it arrives.
  std::function<void()> text_sent;
  if (!preview) text_sent = [&captured] { std::string().swap(captured); };

  // The request runs on a worker of its own; this thread only waits.
  App::RewriteResult result =
      std::async(std::launch::async, [&] {
        return app.rewrite(provider, api_key, model, action.prompt, captured, std::move(text_sent));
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
    // Also when the request never got as far as calling back.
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

void handle_next_events(App& app, platform::HotkeyEventQueue& queue) {
  std::optional<platform::QueuedHotkeyEvent> next = queue.receive_queued();
  std::size_t skipped = 0;
  while (next) {
    auto waited = app.now() - next->queued_at;
    if (waited <= STALE_PRESS_AGE) break;
    // Run this late, it would type into whatever has the focus by now.
    if (next->event.state == HotkeyState::Released) {
      if (std::optional<ChosenAction> action = find_action(app, next->event.id)) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
        debug_line("Skipped press of " + action->name + ": it waited " + std::to_string(seconds) +
                   " s in the queue.");
        ++skipped;
      }
    }
    next = queue.try_receive_queued();
  }
  if (skipped > 0) notify_presses_skipped(app, skipped);
  if (next) handle_hotkey_event(app, next->event);
}

void hotkey_receiver_loop(App& app, platform::HotkeyEventQueue& queue) {
  debug_line("Starting Hotkey Receiver Loop...");
  for (;;) handle_next_events(app, queue);
}

void hotkey_thread_body(App& app, platform::HotkeyEventQueue& queue) { hotkey_receiver_loop(app, queue); }

}  // namespace ravelo
