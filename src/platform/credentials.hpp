#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace ravelo::platform {

struct CredentialError {
  enum class Kind {
    NoEntry,      // nothing stored under this service and account
    Unavailable,  // the store cannot be reached, or is locked
    Other,
  };
  Kind kind = Kind::Other;
  std::string description;
};

// One entry of the user's credential store, addressed by service and account.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;

  virtual std::expected<std::string, CredentialError> get_password() = 0;
  virtual std::expected<void, CredentialError> set_password(std::string_view secret) = 0;
  // Deleting what is not there is a NoEntry failure.
  virtual std::expected<void, CredentialError> delete_password() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  virtual std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                                std::string_view account) = 0;
};

// Defined by the linked backend. Safe to use from any thread.
std::shared_ptr<CredentialStore> make_credential_store();

}  // namespace ravelo::platform
