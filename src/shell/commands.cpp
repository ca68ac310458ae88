/*
 * Carries out the page's commands on the shared App: dispatch_command matches the exact command
 * name, pulls and type-checks each argument with string_arg, and only then calls the handler, so a
 * bad argument returns its error text without touching any state. Handlers answer with JSON text,
 * and those with nothing to return answer "null". The API key handlers keep state's cached_api_key
 * in step with the credential store. save_config moves hotkey registrations and replaces the
 * config under the config lock, and perform_paste hands its text to a spawned thread.
 */
#include "shell/commands.hpp"

#include <expected>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/diag.hpp"
#include "settings/config_json.hpp"
#include "shell/paste.hpp"

namespace ravelo {
namespace {

using platform::CommandResult;

// For example, command "get_api_key", key "provider" and reason "r" give "invalid args `provider`
// for command `get_api_key`: r".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::expected<std::string, std::string> string_arg(std::string_view command, const nlohmann::json& args,
                                                   const char* key) {
  // An argument that is not an object is reported as a missing key. A missing "key" for
  // save_api_key reads "invalid args `key` for command `save_api_key`: command save_api_key
  // missing required key key".
  if (!args.is_object() || !args.contains(key)) {
    std::string reason = "command ";
    reason.append(command).append(" missing required key ").append(key);
    return std::unexpected(argument_error(command, key, reason));
  }
  const nlohmann::json& value = args.at(key);
  if (!value.is_string()) {
    return std::unexpected(
        argument_error(command, key, "invalid type: " + describe_json_value(value) + ", expected a string"));
  }
  return value.get<std::string>();
}

// The JSON text of a null value, which is the answer of the commands that return nothing.
const std::string NULL_ANSWER = "null";

CommandResult get_config(App& app) {
  // Serialises a copy of the guarded config rather than the guarded value itself.
  AppConfig copy = app.state->config.copy();
  return app_config_to_json(copy);
}

CommandResult get_api_key(App& app, const std::string& provider) {
  std::string key;
  // Failing to open the entry or to read its password is no error here: the answer is then "\"\"",
  // and the cache holds an empty string, not nullopt.
  if (auto entry = app.credentials->open(CREDENTIAL_SERVICE, provider + "_api_key")) {
    if (auto secret = (*entry)->get_password()) key = std::move(*secret);
  }
  *app.state->cached_api_key.lock() = key;
  // Compact output; with the replace handler, invalid UTF-8 in the stored secret is substituted
  // instead of making dump throw.
  return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandResult save_api_key(App& app, const std::string& provider, const std::string& key) {
  auto entry = app.credentials->open(CREDENTIAL_SERVICE, provider + "_api_key");
  // Unlike get_api_key, a failure to open the entry becomes the command's error.
  if (!entry) return std::unexpected(entry.error().description);
  // An empty key means delete. A failed delete is ignored, and the cache becomes nullopt either
  // way.
  if (!key.empty()) {
    debug_line("Setting password for " + provider + ", len " + std::to_string(key.size()));
    if (auto written = (*entry)->set_password(key); !written) {
      return std::unexpected(written.error().description);
    }
    *app.state->cached_api_key.lock() = key;
    return NULL_ANSWER;
  }
  debug_line("Deleting credentials for " + provider);
  (void)(*entry)->delete_password();
  *app.state->cached_api_key.lock() = std::nullopt;
  return NULL_ANSWER;
}

CommandResult save_config(App& app, AppConfig new_config) {
  // The config lock is held through re-registration, replacement and persist. reregister_hotkeys
  // takes the registrar lock inside it, which is the order the registrar state requires.
  auto config = app.state->config.lock();
  // The old actions are still in *config here, so this must come before the move below.
  reregister_hotkeys(*app.hotkeys, config->actions, new_config.actions);
  *config = std::move(new_config);
  // Persist failures stay silent, so once the arguments are valid the answer is always null.
  app.persist(*config);
  return NULL_ANSWER;
}

CommandResult perform_paste(App& app, std::string text) {
  // The thread keeps a reference to app, so App must outlive it; the command answers before the
  // paste has finished.
  app.spawn([&app, text = std::move(text)]() mutable { paste_text(app, std::move(text)); });
  return NULL_ANSWER;
}

}  // namespace

std::optional<CommandResult> dispatch_command(App& app, std::string_view command,
                                              const nlohmann::json& args) {
  // Takes no arguments; args is not looked at.
  if (command == "get_config") return get_config(app);

  if (command == "get_api_key") {
    auto provider = string_arg(command, args, "provider");
    if (!provider) return std::unexpected(provider.error());
    return get_api_key(app, *provider);
  }

  if (command == "save_api_key") {
    // Arguments are checked in order, provider and then key; only the first failure is reported.
    auto provider = string_arg(command, args, "provider");
    if (!provider) return std::unexpected(provider.error());
    auto key = string_arg(command, args, "key");
    if (!key) return std::unexpected(key.error());
    return save_api_key(app, *provider, *key);
  }

  if (command == "save_config") {
    // Read before any lock: a bad record changes nothing.
    auto new_config = read_new_config_arg(args);
    if (!new_config) return std::unexpected(new_config.error());
    return save_config(app, std::move(*new_config));
  }

  if (command == "perform_paste") {
    auto text = string_arg(command, args, "text");
    if (!text) return std::unexpected(text.error());
    return perform_paste(app, std::move(*text));
  }

  // Not one of the five names, so the window host handles it.
  return std::nullopt;
}

}  // namespace ravelo
