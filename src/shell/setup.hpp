#pragma once

#include <expected>
#include <string>

#include "platform/tray.hpp"
#include "platform/window_host.hpp"
#include "shell/app.hpp"

namespace ravelo {

// Run once by the window host on the main thread, when window `main` exists:
// tray, window icon, close-to-hide, model migration, hotkeys, and the
// program's own threads. Only a failure to build the tray is returned.
std::expected<void, std::string> setup_app(App& app, platform::WindowHost& host);

// Shows and focuses window `main`.
void show_and_focus(platform::WindowHost& host);
// "show" shows and focuses window `main`; "quit" ends the program with 0.
void on_tray_menu_event(platform::WindowHost& host, const std::string& item_id);
// A left click, down or up, shows and focuses window `main`.
void on_tray_icon_event(platform::WindowHost& host, const platform::TrayIconEvent& event);
// Close requests of window `main`: cancelled, and the window hidden. Returns
// whether the close is cancelled.
bool on_main_window_event(platform::Window& window);

}  // namespace ravelo
