#include "shell/paste.hpp"

#include <utility>

#include "common/diag.hpp"

namespace ravelo {

void paste_text(App& app, std::string text) {
  using platform::KeyAction;
  using platform::VirtualKey;

  if (auto written = app.clipboard->set_text(std::move(text)); !written) {
    debug_line("Failed to set clipboard: " + written.error());
    return;
  }
  app.sleep(std::chrono::milliseconds(600));
  auto keyboard = app.make_keyboard();
  if (!keyboard) {
    debug_line("Failed to create input simulator: " + keyboard.error());
    return;
  }
  (void)(*keyboard)->key(VirtualKey::Control, KeyAction::Press);
  (void)(*keyboard)->key(VirtualKey::V, KeyAction::Click);
  (void)(*keyboard)->key(VirtualKey::Control, KeyAction::Release);
  debug_line("Paste simulated.");
}

}  // namespace ravelo
