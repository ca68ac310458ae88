#include "shell/notifications.hpp"

namespace ravelo {

void notify_started(App& app) {
  app.sleep(std::chrono::seconds(1));
  app.notifier->notify("Ravelo is Running",
                       "Select text and press Ctrl+Alt+P to polish it.\n"
                       "Click the tray icon to configure.");
}

void notify_hotkey_conflicts(App& app, std::vector<std::string> conflicts) {
  app.sleep(std::chrono::seconds(2));
  std::string list;
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if (i > 0) list.push_back('\n');
    list += conflicts[i];
  }
  app.notifier->notify(
      "Ravelo - Hotkey Conflicts Detected",
      "Some hotkeys are already in use by other apps:\n\n" + list + "\n\nPlease change them in Settings.");
}

}  // namespace ravelo
