/*
 * Builds the shared state at start-up: loads the settings, then takes the provider's API key from
 * the credential store, falling back to the settings file's key when the entry cannot be opened or
 * read.
 */
#include "settings/app_state.hpp"

#include "common/diag.hpp"
#include "settings/config_store.hpp"

namespace ravelo {

std::unique_ptr<AppState> AppState::create(platform::CredentialStore& store) {
  AppConfig config = load_config();
  // For example, provider "openai" gives account "openai_api_key".
  const std::string account = config.provider + "_api_key";

  std::optional<std::string> cached;
  {
    // The entry is released at the end of this block.
    auto entry = store.open("ravelo", account);
    if (!entry) {
      debug_line("Failed to create keyring entry: " + entry.error().description);
      cached = config.api_key;
    } else {
      auto secret = (*entry)->get_password();
      if (secret) {
        debug_line("Successfully loaded " + config.provider + " API key from keyring");
        cached = std::move(*secret);
      } else {
        debug_line("Failed to get password from keyring: " + secret.error().description);
        cached = config.api_key;
      }
    }
  }

  // Each member is filled under its own lock, one at a time.
  auto state = std::make_unique<AppState>();
  *state->cached_api_key.lock() = std::move(cached);
  *state->config.lock() = std::move(config);
  return state;
}

}  // namespace ravelo
