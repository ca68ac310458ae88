#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "settings/app_config.hpp"

namespace ravelo {

// Reads the settings file's text: exactly one JSON text (no byte-order mark,
// no comments, no trailing commas), an object whose known keys each occur
// once. Unknown members are skipped at any nesting. The error text is only
// for diagnosis; callers fall back to the defaults.
std::expected<AppConfig, std::string> read_app_config(std::string_view file_text);

// Reads `newConfig` from the whole argument object of `save_config`. The
// error is the complete text the command answers with:
// "invalid args `newConfig` for command `save_config`: <reason>".
std::expected<AppConfig, std::string> read_new_config_arg(const nlohmann::json& args);

// How a JSON value is named in "invalid type: <found>, expected <what>".
std::string describe_json_value(const nlohmann::json& value);

// The compact form (the answer of get_config) and the two-space pretty form
// (the settings file), members in declaration order.
std::string app_config_to_json(const AppConfig& config);
std::string app_config_to_pretty_json(const AppConfig& config);

}  // namespace ravelo
