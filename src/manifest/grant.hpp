#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravelo {

// The host operations of one area that a grant allows, sorted by name.
struct GrantedArea {
  std::string_view area;
  std::span<const std::string_view> operations;
};

// An access grant in the resolved form in which the window host consults it:
// every allowed operation under its key "plugin:<area>|<operation>", each
// for the same window pattern and origin; nothing denied, no per-operation
// scopes.
struct Capability {
  std::string_view identifier;
  std::span<const GrantedArea> allowed;
  // Wildcard pattern ('*' any run of characters, '?' one) over window labels.
  std::string_view window_pattern;
  // Only pages served from the program's own page files.
  bool local_origin_only = true;
  // The URL opener's global scope: the URLs `open_url` may open.
  std::span<const std::string_view> opener_url_patterns;
};

// The one grant of window `main`. The app area's query of the window host's
// own version is the key "plugin:app|host_version".
extern const Capability main_window_capability;

// Every allowed key of the grant, "plugin:<area>|<operation>", area by area.
std::vector<std::string> allowed_keys(const Capability& grant);

// Whether a page in the window with this label, at a local origin or not,
// may call the host operation with this key. Keys without the "plugin:"
// prefix are the program's own commands, which no grant covers: false.
bool is_allowed(const Capability& grant, std::string_view key, std::string_view window_label,
                bool local_origin);
bool is_allowed(std::string_view key, std::string_view window_label, bool local_origin);

// Whether the URL opener may open this URL under the grant's URL scope. The
// scheme is compared without regard to case, as URL schemes are.
bool opener_url_allowed(const Capability& grant, std::string_view url);
bool opener_url_allowed(std::string_view url);

// Wildcard match of the whole text: '*' matches any run of characters
// (also none), '?' exactly one; every other character only itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace ravelo
