#include "ai/trust_store.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace ravelo::ai {
namespace {

std::mutex g_override_mutex;
std::optional<TrustPaths> g_override;

TrustPaths system_paths() {
  {
    std::lock_guard lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  // libcurl's compiled-in bundle and folder (on Debian both under
  // /etc/ssl/certs); OpenSSL's when libcurl names neither.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && (info->cainfo != nullptr || info->capath != nullptr)) {
    return {info->cainfo != nullptr ? info->cainfo : "", info->capath != nullptr ? info->capath : ""};
  }
  return {X509_get_default_cert_file(), X509_get_default_cert_dir()};
}

// What tells a bundle file that was replaced or edited from the one read.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};

FileStamp stamp_of(const std::string& file) {
  struct stat info {};
  if (file.empty() || ::stat(file.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

X509_STORE* build(const TrustPaths& paths) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // A missing or unreadable source only trusts nothing from it, as with
  // libcurl's own loading when the other one is there.
  if (!paths.file.empty()) (void)X509_STORE_load_file(store, paths.file.c_str());
  if (!paths.folder.empty()) (void)X509_STORE_load_path(store, paths.folder.c_str());
  ERR_clear_error();
  // What libcurl sets on the store it fills itself: a trusted intermediate
  // ends the chain.
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

struct Cache {
  std::mutex mutex;
  TrustPaths paths;
  FileStamp stamp;
  X509_STORE* store = nullptr;  // one reference held here
};

Cache& cache() {
  static Cache* instance = new Cache;  // outlives worker threads at exit
  return *instance;
}

}  // namespace

void StoreRelease::operator()(X509_STORE* store) const { X509_STORE_free(store); }

TrustPaths trust_paths() {
  TrustPaths paths = system_paths();
  if (const char* file = std::getenv(X509_get_default_cert_file_env())) paths.file = file;
  if (const char* folder = std::getenv(X509_get_default_cert_dir_env())) paths.folder = folder;
  return paths;
}

TrustStore shared_trust_store() {
  const TrustPaths paths = trust_paths();
  const FileStamp stamp = stamp_of(paths.file);
  Cache& cached = cache();
  // Held while building, so that presses at the same moment wait for one
  // store instead of each parsing the bundle.
  std::lock_guard lock(cached.mutex);
  if (cached.store == nullptr || !(cached.paths == paths) || !(cached.stamp == stamp)) {
    X509_STORE* fresh = build(paths);
    if (fresh == nullptr) return nullptr;
    X509_STORE_free(cached.store);
    cached.store = fresh;
    cached.paths = paths;
    cached.stamp = stamp;
  }
  if (X509_STORE_up_ref(cached.store) != 1) return nullptr;
  return TrustStore(cached.store);
}

namespace for_tests {
void override_system_trust(TrustPaths paths) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(paths);
}
void restore_system_trust() {
  std::lock_guard lock(g_override_mutex);
  g_override.reset();
}
}  // namespace for_tests

}  // namespace ravelo::ai
