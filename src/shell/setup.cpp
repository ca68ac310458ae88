/*
 * Builds the tray, window behaviour and hotkeys once the main window exists. setup_app first
 * stores the host in App, since the pipeline's window work reads app.host. The tray menu and icon
 * callbacks lead to show_and_focus or host.exit. The close handler turns closing into hiding, so
 * the window can be shown again later. The hotkey receiver thread is spawned last, after the
 * registrar is in shared state.
 */
#include "shell/setup.hpp"

#include <utility>
#include <vector>

#include "common/diag.hpp"
#include "shell/notifications.hpp"
#include "shell/pipeline.hpp"

namespace ravelo {
namespace {

bool is_outdated_model(const std::string& model) {
  return model == "gemini-1.5-flash" || model == "gemini-2.5-flash";
}

}  // namespace

void show_and_focus(platform::WindowHost& host) {
  if (platform::Window* window = host.window(MAIN_WINDOW)) {
    (void)window->show();
    (void)window->set_focus();
  }
}

void on_tray_menu_event(platform::WindowHost& host, const std::string& item_id) {
  // Any other item id does nothing.
  if (item_id == "quit") host.exit(0);
  if (item_id == "show") show_and_focus(host);
}

void on_tray_icon_event(platform::WindowHost& host, const platform::TrayIconEvent& event) {
  // Other event kinds and buttons are ignored.
  if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::MouseButton::Left) {
    show_and_focus(host);
  }
}

bool on_main_window_event(platform::Window& window) {
  (void)window.hide();
  return true;
}

std::expected<void, std::string> setup_app(App& app, platform::WindowHost& host) {
  app.host = &host;

  platform::TraySpec spec;
  spec.menu = {{"show", "Configure..."}, {"quit", "Quit"}};
  spec.menu_on_left_click = true;
  spec.on_menu = [&host](const std::string& id) { on_tray_menu_event(host, id); };
  spec.on_icon = [&host](const platform::TrayIconEvent& event) { on_tray_icon_event(host, event); };

  {
    auto icon = app.decode_icon();
    // A bad icon ends the program through fatal instead of returning, so it never reaches the
    // caller as an error.
    if (!icon) fatal("Failed to load icon: " + icon.error());
    if (platform::Window* window = host.window(MAIN_WINDOW)) (void)window->set_icon(*icon);
    // The image is used for the window before it is moved into the tray spec; the move has to come
    // after set_icon.
    spec.icon = std::move(*icon);
  }

  auto tray = app.make_tray(std::move(spec));
  if (!tray) return std::unexpected(tray.error());
  app.tray = std::move(*tray);

  if (platform::Window* window = host.window(MAIN_WINDOW)) {
    (void)window->hide();
    window->on_close_requested([window] { return on_main_window_event(*window); });
  }

  {
    auto config = app.state->config.lock();
    if (is_outdated_model(config->model)) {
      debug_line("Migrating config model to 'gemini-2.5-flash-lite' for speed...");
      config->model = "gemini-2.5-flash-lite";
      // Saved while the config lock is still held, so no other thread sees the old model once the
      // new one is set.
      app.persist(*config);
    }

    debug_line("Initializing Hotkey Manager...");
    auto registrar = app.create_registrar();
    if (!registrar) {
      debug_line("Failed to init HotkeyRegistrar: " + registrar.error());
      app.notifier->notify("Ravelo Error",
                           "Failed to initialize Global Hotkeys. The app may not function correctly.");
      // Reported as success: the tray and window stay, but no hotkeys are registered and the
      // receiver thread is never spawned.
      return {};
    }
    // The returned names decide which of the two start-up notification threads runs; the registrar
    // is moved into shared state only after this call has used it.
    std::vector<std::string> conflicts = register_action_hotkeys(*registrar, config->actions);
    *app.hotkeys->lock() = std::move(*registrar);

    if (conflicts.empty()) {
      app.spawn([&app] { notify_started(app); });
    } else {
      app.spawn([&app, conflicts = std::move(conflicts)]() mutable {
        notify_hotkey_conflicts(app, std::move(conflicts));
      });
    }
  }

  app.spawn([&app] { hotkey_thread_body(app, *app.events); });
  return {};
}

}  // namespace ravelo
