/*
 * Builds the application manifest from compile-time constants and turns it into the window host's
 * configuration. `generate_context` fills every part from literals: it parses the version literal
 * with `parse_semantic_version` and points at the page files, the icon and
 * `main_window_capability`. `context_thread_body` wraps it so that any exception ends the process
 * through `fatal`. `to_host_config` copies out the windows and the development URL, and wraps page
 * serving and the grant's access check in callables.
 */
#include "manifest/app_manifest.hpp"

#include <cctype>
#include <charconv>
#include <exception>
#include <string>

#include "common/diag.hpp"
#include "manifest/icons.hpp"

namespace ravelo {
namespace {

constexpr std::string_view VERSION_LITERAL = "0.1.22";

#ifdef RAVELO_DEV_SERVER_URL
constexpr std::optional<std::string_view> DEV_URL_LITERAL = RAVELO_DEV_SERVER_URL;
#else
constexpr std::optional<std::string_view> DEV_URL_LITERAL = std::nullopt;
#endif

// Accepts dot-separated parts, each non-empty and made of characters that `std::isalnum` accepts
// or '-'. "rc.1" passes, while "rc..1", "rc." and "" fail.
bool is_identifier_list(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // On the last part `dot` is npos, and npos as the length takes the rest of the text.
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // A leading zero is refused unless the number is "0" alone: "0" passes, "01" does not.
  // `from_chars` into an unsigned type rejects a sign, and a value above 2^64-1 gives an error, so
  // both yield nullopt.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters such as the "a" in "1a" leave `end` short of the text's end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

platform::WindowSpec main_window_spec() {
  platform::WindowSpec spec;
  spec.label = "main";
  spec.page = "index.html";
  spec.title = "Ravelo Settings";
  spec.width = 850;
  spec.height = 600;
  spec.center = true;
  spec.resizable = false;
  spec.maximizable = false;
  spec.visible = false;
  return spec;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata is cut off first, at the first '+'. A '-' inside it, as in "1.0.0+a-b", is
  // therefore not read as a pre-release.
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!is_identifier_list(version.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_list(version.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t first = text.find('.');
  std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major, version.minor = *minor, version.patch = *patch;
  return version;
}

AppManifest generate_context() {
  AppManifest manifest;
  manifest.identity = {"Ravelo", std::string(VERSION_LITERAL), "PebbleLaneWorks.RaveloApp"};
  manifest.package.name = "Ravelo";
  // The literal always parses; value() would only fail if it were edited badly.
  manifest.package.version = parse_semantic_version(VERSION_LITERAL).value();
  manifest.package.authors = {"you"};
  manifest.package.description = "AI Text Rewriter";
  manifest.package.binary_name = "ravelo";
  manifest.windows = {main_window_spec()};
  // This stays nullopt unless RAVELO_DEV_SERVER_URL was defined at compile time.
  manifest.build.dev_url = DEV_URL_LITERAL.transform([](std::string_view url) { return std::string(url); });
  manifest.build.page_output_folder = "../dist";
  manifest.package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  manifest.page_files = page_files();
  manifest.default_window_icon = &default_window_icon();
  manifest.grant = &main_window_capability;
  return manifest;
}

AppManifest context_thread_body() {
  try {
    return generate_context();
  } catch (const std::exception& e) {
    // `fatal` does not return, so no value is needed after it.
    fatal(std::string("the generated application context failed during its creation: ") + e.what());
  }
}

platform::HostConfig to_host_config(const AppManifest& manifest) {
  platform::HostConfig config;
  config.windows = manifest.windows;
  config.page_file = [](std::string_view path) { return serve_page_file(path); };
  config.default_icon = manifest.default_window_icon;
  // Without a grant nothing is allowed.
  config.access = [grant = manifest.grant](std::string_view key, std::string_view label, bool local_origin) {
    return grant != nullptr && is_allowed(*grant, key, label, local_origin);
  };
  config.dev_url = manifest.build.dev_url;
  return config;
}

}  // namespace ravelo
