#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.hpp"
#include "platform/hotkeys.hpp"
#include "settings/app_config.hpp"

namespace ravelo {

// A failure description containing this (after lower-casing) means the
// combination was already taken.
inline constexpr std::string_view ALREADY_REGISTERED_MARKER = "already register";

// The program's one handle on the global hotkey service. Main thread only.
class HotkeyRegistrar {
 public:
  using ServiceFactory =
      std::function<std::expected<std::unique_ptr<platform::HotkeyService>, std::string>()>;

  explicit HotkeyRegistrar(std::unique_ptr<platform::HotkeyService> service);

  // The registrar over the linked backend, reporting to the process-wide queue.
  static std::expected<HotkeyRegistrar, std::string> create() {
    return create([] { return platform::make_hotkey_service(platform::hotkey_event_queue()); });
  }
  static std::expected<HotkeyRegistrar, std::string> create(const ServiceFactory& factory);

  std::expected<void, platform::HotkeyError> register_hotkey(const HotkeyCombo& combo);
  std::expected<void, platform::HotkeyError> unregister_hotkey(const HotkeyCombo& combo);

 private:
  std::unique_ptr<platform::HotkeyService> service_;
};

// Empty until the setup step has created the registrar; lock it only while
// holding the config lock.
using HotkeyRegistrarState = Guarded<std::optional<HotkeyRegistrar>>;

// Registers every action's hotkey; returns "<name> (<hotkey>)" for each one
// that failed, in list order.
std::vector<std::string> register_action_hotkeys(HotkeyRegistrar& registrar,
                                                 const std::vector<Action>& actions);

// Moves the registrations from the old actions to the new ones. Takes the
// state's lock itself; does nothing when no registrar exists.
void reregister_hotkeys(HotkeyRegistrarState& state, const std::vector<Action>& old_actions,
                        const std::vector<Action>& new_actions);

}  // namespace ravelo
