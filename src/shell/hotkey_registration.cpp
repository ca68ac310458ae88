/*
 * Wraps one HotkeyService in HotkeyRegistrar and uses it to register the hotkeys of action lists.
 * register_action_hotkeys does a first registration and returns the failures so they can be
 * reported. reregister_hotkeys later swaps an old action list for a new one under the registrar
 * state's lock and logs failures instead. An action whose hotkey does not parse is skipped
 * silently in both.
 */
#include "shell/hotkey_registration.hpp"

#include <utility>

#include "common/diag.hpp"
#include "common/unicode.hpp"
#include "shell/hotkey_parser.hpp"

namespace ravelo {

HotkeyRegistrar::HotkeyRegistrar(std::unique_ptr<platform::HotkeyService> service)
    : service_(std::move(service)) {}

std::expected<HotkeyRegistrar, std::string> HotkeyRegistrar::create(const ServiceFactory& factory) {
  auto service = factory();
  // A factory may fail with an error text or succeed with a null pointer; both become errors, so a
  // registrar always holds a service.
  if (!service) return std::unexpected(std::move(service.error()));
  if (!*service) return std::unexpected(std::string("The hotkey service could not be created"));
  return HotkeyRegistrar(std::move(*service));
}

std::expected<void, platform::HotkeyError> HotkeyRegistrar::register_hotkey(const HotkeyCombo& combo) {
  return service_->register_hotkey(combo);
}

std::expected<void, platform::HotkeyError> HotkeyRegistrar::unregister_hotkey(const HotkeyCombo& combo) {
  return service_->unregister_hotkey(combo);
}

std::vector<std::string> register_action_hotkeys(HotkeyRegistrar& registrar,
                                                 const std::vector<Action>& actions) {
  std::vector<std::string> conflicts;
  for (const Action& action : actions) {
    auto combo = parse_hotkey(action.hotkey);
    if (!combo) continue;
    // A failure is logged and listed as "<name> (<hotkey>)", for example "Fix (Ctrl+Alt+F)".
    if (auto registered = registrar.register_hotkey(*combo)) {
      debug_line("Registered " + action.hotkey);
    } else {
      debug_line("Failed to register hotkey " + action.hotkey + ": " + registered.error().description);
      conflicts.push_back(action.name + " (" + action.hotkey + ")");
    }
  }
  return conflicts;
}

void reregister_hotkeys(HotkeyRegistrarState& state, const std::vector<Action>& old_actions,
                        const std::vector<Action>& new_actions) {
  auto registrar = state.lock();
  // Before the setup step has created the registrar there is nothing to move.
  if (!registrar->has_value()) return;

  // All the old hotkeys are freed first, so one kept in both lists can be registered again;
  // unregister failures are ignored.
  for (const Action& action : old_actions) {
    if (auto combo = parse_hotkey(action.hotkey)) (void)(*registrar)->unregister_hotkey(*combo);
  }
  for (const Action& action : new_actions) {
    auto combo = parse_hotkey(action.hotkey);
    if (!combo) continue;
    auto registered = (*registrar)->register_hotkey(*combo);
    if (registered) continue;
    const std::string& description = registered.error().description;
    // A failure whose lower-cased description contains the marker is skipped without a log line.
    // Other failures are logged, and the loop goes on either way.
    if (to_lower(description).find(ALREADY_REGISTERED_MARKER) != std::string::npos) continue;
    debug_line("Failed to register hotkey " + action.hotkey + ": " + description);
  }
}

}  // namespace ravelo
