#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

namespace ravelo::ai {

// Where trusted CA certificates are read from: a bundle file parsed whole and
// a folder of hashed files read one issuer at a time. Either may be empty.
struct TrustPaths {
  std::string file;
  std::string folder;
  bool operator==(const TrustPaths&) const = default;
};

// The system's paths as libcurl's own defaults name them, each replaced by
// SSL_CERT_FILE or SSL_CERT_DIR where that is set, as OpenSSL programs do.
TrustPaths trust_paths();

struct StoreRelease {
  void operator()(X509_STORE* store) const;
};
using TrustStore = std::unique_ptr<X509_STORE, StoreRelease>;

// One reference to the store built from trust_paths(). It is built once per
// process and shared by every request; it is built anew when the paths or
// the bundle file (its modification time, size or inode) change. Null when
// no store could be made. Any thread.
TrustStore shared_trust_store();

namespace for_tests {
// Stands in for the system's bundle and folder in trust_paths().
void override_system_trust(TrustPaths paths);
void restore_system_trust();
}  // namespace for_tests

}  // namespace ravelo::ai
