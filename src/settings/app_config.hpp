#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelo {

inline constexpr std::uint32_t CURRENT_CONFIG_VERSION = 2;

// One user action. Members in the order in which they are written.
struct Action {
  std::string id;
  std::string name;
  std::string hotkey;
  std::string prompt;

  friend bool operator==(const Action&, const Action&) = default;
};

// The user's settings. Members in the order in which they are written.
struct AppConfig {
  std::uint32_t config_version = CURRENT_CONFIG_VERSION;
  std::string provider;
  std::string model;
  std::optional<std::string> api_key;
  bool preview_before_paste = false;
  std::vector<Action> actions;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// A new value holding the defaults, with the five built-in actions.
AppConfig default_config();

}  // namespace ravelo
