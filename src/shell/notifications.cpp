/*
 * Shows the tray program's notices through app.notifier. The two start-up notices first block
 * through app.sleep, so they are meant for a thread that may wait. fit_notification_body shortens
 * a body to a limit counted in UTF-8 characters rather than bytes.
 */
#include "shell/notifications.hpp"

namespace ravelo {

void notify_started(App& app) {
  // Blocks one second before showing the notice.
  app.sleep(std::chrono::seconds(1));
  app.notifier->notify("Ravelo is Running",
                       "Select text and press Ctrl+Alt+P to polish it.\n"
                       "Click the tray icon to configure.");
}

void notify_hotkey_conflicts(App& app, std::vector<std::string> conflicts) {
  // Waits two seconds, longer than notify_started.
  app.sleep(std::chrono::seconds(2));
  std::string list;
  // One entry per line: {"A (x)", "B (y)"} gives "A (x)\nB (y)".
  for (std::size_t i = 0; i < conflicts.size(); ++i) {
    if (i > 0) list.push_back('\n');
    list += conflicts[i];
  }
  app.notifier->notify(
      "Ravelo - Hotkey Conflicts Detected",
      "Some hotkeys are already in use by other apps:\n\n" + list + "\n\nPlease change them in Settings.");
}

void notify_nothing_copied_keys_held(App& app) {
  app.notifier->notify("Ravelo", "Keys were held down: nothing was copied");
}

void notify_paste_by_hand(App& app) {
  app.notifier->notify("Ravelo", "Keys were held down: the answer is on the clipboard to paste by hand");
}

void notify_presses_skipped(App& app, std::size_t count) {
  // One press gives the singular text; any other count gives "Skipped <count> presses...".
  app.notifier->notify(
      "Ravelo", count == 1 ? std::string("Skipped a press that waited over a minute")
                           : "Skipped " + std::to_string(count) + " presses that waited over a minute");
}

std::string fit_notification_body(std::string text) {
  std::size_t characters = 0;
  std::size_t last_start = 0;  // where the limit's last character starts
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are skipped, so each character is counted once, at its
    // first byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Remembers where the limit's last character starts. When a character beyond the limit
    // appears, the text is cut there and the ellipsis takes that place. With a limit of 5,
    // "abcdefg" becomes "abcd…", five characters, while a text of exactly 5 characters is returned
    // unchanged.
    if (characters == NOTIFICATION_BODY_LIMIT - 1) last_start = i;
    if (++characters > NOTIFICATION_BODY_LIMIT) {
      text.resize(last_start);
      text += "\u2026";
      return text;
    }
  }
  return text;
}

}  // namespace ravelo
