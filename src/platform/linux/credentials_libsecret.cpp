// Credential store on the Secret Service (gnome-keyring, KWallet, KeePassXC)
// through libsecret. Items carry the attributes `service` and `account`, so
// `secret-tool lookup service ravelo account openai_api_key` finds them, and
// items stored by other tools under the same attributes are found by us.
//
// Nothing here ever asks the service to unlock: a locked keyring is reported
// as unavailable instead of showing a password prompt in the middle of a
// hotkey press.

// The look-up by object paths is in the part libsecret marks unstable.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <glib.h>
#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/credentials.hpp"

namespace ravelo::platform {
namespace {

using Kind = CredentialError::Kind;
using Failure = std::unexpected<CredentialError>;

constexpr const char* SCHEMA_NAME = "PebbleLaneWorks.RaveloApp.Credential";

const SecretSchema* schema() {
  // DONT_MATCH_NAME: look-ups match on the two attributes alone, not on the
  // schema name that libsecret stores beside them.
  static const SecretSchema value = {SCHEMA_NAME,
                                     SECRET_SCHEMA_DONT_MATCH_NAME,
                                     {
                                         {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     },
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};
  return &value;
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p != nullptr) Free(p);
  }
};
void unref_service(SecretService* s) { g_object_unref(s); }
void unref_collection(SecretCollection* c) { g_object_unref(c); }
void free_items(GList* l) { g_list_free_full(l, g_object_unref); }
void unref_value(SecretValue* v) { secret_value_unref(v); }
using ServicePtr = std::unique_ptr<SecretService, Deleter<SecretService, unref_service>>;
using CollectionPtr = std::unique_ptr<SecretCollection, Deleter<SecretCollection, unref_collection>>;
using ItemList = std::unique_ptr<GList, Deleter<GList, free_items>>;
using HashPtr = std::unique_ptr<GHashTable, Deleter<GHashTable, g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Deleter<SecretValue, unref_value>>;
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;
using StrvPtr = std::unique_ptr<gchar*, Deleter<gchar*, g_strfreev>>;

constexpr const char* NO_ENTRY = "No matching entry found in secure storage";
constexpr const char* LOCKED = "The keyring holding this entry is locked";

CredentialError from_gerror(std::string_view what, GError* error) {
  ErrorPtr owned(error);
  std::string description(what);
  if (owned) {
    description += ": ";
    description += owned->message;
  }
  // Every failure of talking to the service means it is not usable now.
  return CredentialError{Kind::Unavailable, std::move(description)};
}

std::expected<ServicePtr, CredentialError> connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return Failure(from_gerror("Secret Service unavailable", error));
  return ServicePtr(service);
}

class SecretEntry final : public CredentialEntry {
 public:
  SecretEntry(std::string service, std::string account)
      : service_(std::move(service)), account_(std::move(account)) {}

  // Two calls on the bus: the search, which splits the paths into unlocked
  // and locked ones, and the secret of the first unlocked item. Making item
  // objects instead would cost a properties read and signal subscriptions
  // for each, and libsecret's own look-up unlocks (prompts) locked items.
  std::expected<std::string, CredentialError> get_password() override {
    auto service = connect();
    if (!service) return Failure(service.error());
    HashPtr attributes = attributes_table();
    gchar** unlocked_paths = nullptr;
    gchar** locked_paths = nullptr;
    GError* error = nullptr;
    const gboolean found = secret_service_search_for_dbus_paths_sync(
        service->get(), schema(), attributes.get(), nullptr, &unlocked_paths, &locked_paths, &error);
    StrvPtr unlocked(unlocked_paths);
    StrvPtr locked(locked_paths);
    if (!found) return Failure(from_gerror("Cannot search the keyring", error));
    for (gchar** path = unlocked.get(); path != nullptr && *path != nullptr; ++path) {
      ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service->get(), *path, nullptr, &error));
      if (error != nullptr) return Failure(from_gerror("Cannot read the secret", error));
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      return std::string(bytes, length);
    }
    if (locked && locked.get()[0] != nullptr) return Failure(CredentialError{Kind::Unavailable, LOCKED});
    return Failure(CredentialError{Kind::NoEntry, NO_ENTRY});
  }

  std::expected<void, CredentialError> set_password(std::string_view secret) override {
    auto service = connect();
    if (!service) return Failure(service.error());
    GError* error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return Failure(from_gerror("Cannot open the default keyring", error));
    if (!collection) {
      return Failure(CredentialError{Kind::Unavailable, "There is no default keyring"});
    }
    if (secret_collection_get_locked(collection.get())) {
      return Failure(CredentialError{Kind::Unavailable, "The default keyring is locked"});
    }
    HashPtr attributes = attributes_table();
    const std::string label = service_ + " " + account_;
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    if (!secret_service_store_sync(service->get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &error)) {
      return Failure(from_gerror("Cannot store the secret", error));
    }
    remove_foreign_items();
    return {};
  }

  std::expected<void, CredentialError> delete_password() override {
    auto items = search(SECRET_SEARCH_NONE);
    if (!items) return Failure(items.error());
    if (!*items) return Failure(CredentialError{Kind::NoEntry, NO_ENTRY});
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data)))
        return Failure(CredentialError{Kind::Unavailable, LOCKED});
    }
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error))
        return Failure(from_gerror("Cannot delete the secret", error));
    }
    return {};
  }

 private:
  HashPtr attributes_table() const {
    return HashPtr(
        secret_attributes_build(schema(), "service", service_.c_str(), "account", account_.c_str(), nullptr));
  }

  // An item under the same attributes stored by another tool (say
  // secret-tool) would otherwise compete with the one just written.
  void remove_foreign_items() const {
    auto items = search(SECRET_SEARCH_NONE);
    if (!items) return;
    for (GList* l = items->get(); l != nullptr; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) continue;
      HashPtr attributes(secret_item_get_attributes(item));
      const auto* name = attributes
                             ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), "xdg:schema"))
                             : nullptr;
      if (name != nullptr && std::strcmp(name, SCHEMA_NAME) == 0) continue;
      secret_item_delete_sync(item, nullptr, nullptr);
    }
  }

  // Every item under the two attributes, locked ones included (and never
  // unlocked).
  std::expected<ItemList, CredentialError> search(int extra_flags) const {
    auto service = connect();
    if (!service) return Failure(service.error());
    HashPtr attributes = attributes_table();
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service->get(), schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra_flags),
                                              nullptr, &error);
    if (error != nullptr) {
      g_list_free_full(items, g_object_unref);
      return Failure(from_gerror("Cannot search the keyring", error));
    }
    return ItemList(items);
  }

  std::string service_;
  std::string account_;
};

class SecretStore final : public CredentialStore {
 public:
  std::expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                        std::string_view account) override {
    // The service is reached on each operation, as an entry may outlive a
    // restart of the keyring daemon.
    return std::make_unique<SecretEntry>(std::string(service), std::string(account));
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_credential_store() { return std::make_shared<SecretStore>(); }

}  // namespace ravelo::platform
