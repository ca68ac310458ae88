#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "platform/credentials.hpp"
#include "settings/app_config.hpp"

namespace ravelo {

// The one shared state of the program. Each member has its own mutex; never
// hold both at once.
struct AppState {
  // The API key of whichever provider was looked up or saved last.
  Guarded<std::optional<std::string>> cached_api_key;
  Guarded<AppConfig> config;

  // Loads the configuration (creating or resetting the settings file where
  // needed) and looks up the configured provider's key in `store` (service
  // "ravelo", account "<provider>_api_key"), falling back to the file's
  // `api_key`. Never fails; store failures only print a diagnostic line.
  static std::unique_ptr<AppState> create(platform::CredentialStore& store);
};

}  // namespace ravelo
