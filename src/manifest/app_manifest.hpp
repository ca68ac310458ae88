#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/grant.hpp"
#include "manifest/page_files.hpp"
#include "platform/image.hpp"
#include "platform/window_host.hpp"

namespace ravelo {

// The stack of the thread that builds the manifest at start-up.
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 8 * 1024 * 1024;

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty: none
  std::string build;        // empty: none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH", optionally followed by "-<pre-release>" and
// "+<build>"; numbers without leading zeros. nullopt when the text is not
// of that form.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string binary_name;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;      // none: pages served as built
  std::optional<std::string> dev_content_security_policy;  // none
  bool isolation = false;                                  // no frame between the page and the host
  bool freeze_prototype = false;                           // no script that freezes the page's prototypes
  bool serve_local_files = false;                          // no files from disk, whatever the scope says
  std::vector<std::string> local_file_scope;
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

struct BuildSettings {
  // Set in development builds only: the page then comes from this server.
  std::optional<std::string> dev_url;
  // Where the page build writes the page, relative to src/manifest.
  std::string page_output_folder;
};

// The fixed description of the application handed to the window host.
struct AppManifest {
  AppIdentity identity;
  PackageInfo package;
  std::vector<platform::WindowSpec> windows;
  SecuritySettings security;
  BuildSettings build;
  std::vector<std::string> package_icons;
  std::span<const PageFile> page_files;
  const platform::RgbaImage* default_window_icon = nullptr;
  const Capability* grant = nullptr;
};

// Builds the manifest from constants alone; reads and writes nothing.
AppManifest generate_context();

// The body of the context thread: the manifest, or, when building it fails,
// the message on standard error and exit code 101.
AppManifest context_thread_body();

// What the window host needs of the manifest: the windows, the page files,
// the default icon, the access check of the grant and the development URL.
platform::HostConfig to_host_config(const AppManifest& manifest);

}  // namespace ravelo
