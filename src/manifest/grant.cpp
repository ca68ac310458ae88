/*
 * Defines the main window's grant as constant tables and answers access questions against it. Each
 * area pairs a name with its span of operation names. `main_window_capability` points at these
 * arrays. A key "plugin:<area>|<operation>" is allowed only when the origin and window label pass
 * and both names appear here. `wildcard_match` serves both the window-label check and the URL
 * opener's scope. All the tables are constexpr or const, and no function here changes any state.
 */
#include "manifest/grant.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ravelo {
namespace {

using namespace std::string_view_literals;

// The default sets of the window host's areas and of the two services; the
// window area also holds the single permissions hide, show and set_focus.
constexpr std::array WINDOW_OPS = {"available_monitors"sv,
                                   "current_monitor"sv,
                                   "cursor_position"sv,
                                   "get_all_windows"sv,
                                   "hide"sv,
                                   "inner_position"sv,
                                   "inner_size"sv,
                                   "internal_toggle_maximize"sv,
                                   "is_always_on_top"sv,
                                   "is_closable"sv,
                                   "is_decorated"sv,
                                   "is_enabled"sv,
                                   "is_focused"sv,
                                   "is_fullscreen"sv,
                                   "is_maximizable"sv,
                                   "is_maximized"sv,
                                   "is_minimizable"sv,
                                   "is_minimized"sv,
                                   "is_resizable"sv,
                                   "is_visible"sv,
                                   "monitor_from_point"sv,
                                   "outer_position"sv,
                                   "outer_size"sv,
                                   "primary_monitor"sv,
                                   "scale_factor"sv,
                                   "set_focus"sv,
                                   "show"sv,
                                   "theme"sv,
                                   "title"sv};
constexpr std::array WEBVIEW_OPS = {"get_all_webviews"sv, "internal_toggle_devtools"sv, "webview_position"sv,
                                    "webview_size"sv};
constexpr std::array EVENT_OPS = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array APP_OPS = {"bundle_type"sv,       "host_version"sv,    "identifier"sv, "name"sv,
                                "register_listener"sv, "remove_listener"sv, "version"sv};
constexpr std::array PATH_OPS = {"basename"sv, "dirname"sv,   "extname"sv, "is_absolute"sv,
                                 "join"sv,     "normalize"sv, "resolve"sv, "resolve_directory"sv};
constexpr std::array IMAGE_OPS = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array RESOURCES_OPS = {"close"sv};
constexpr std::array MENU_OPS = {"append"sv,
                                 "create_default"sv,
                                 "get"sv,
                                 "insert"sv,
                                 "is_checked"sv,
                                 "is_enabled"sv,
                                 "items"sv,
                                 "new"sv,
                                 "popup"sv,
                                 "prepend"sv,
                                 "remove"sv,
                                 "remove_at"sv,
                                 "set_accelerator"sv,
                                 "set_as_app_menu"sv,
                                 "set_as_help_menu_for_nsapp"sv,
                                 "set_as_window_menu"sv,
                                 "set_as_windows_menu_for_nsapp"sv,
                                 "set_checked"sv,
                                 "set_enabled"sv,
                                 "set_icon"sv,
                                 "set_text"sv,
                                 "text"sv};
constexpr std::array TRAY_OPS = {"get_by_id"sv,
                                 "new"sv,
                                 "remove_by_id"sv,
                                 "set_icon"sv,
                                 "set_icon_as_template"sv,
                                 "set_menu"sv,
                                 "set_show_menu_on_left_click"sv,
                                 "set_temp_dir_path"sv,
                                 "set_title"sv,
                                 "set_tooltip"sv,
                                 "set_visible"sv};
constexpr std::array NOTIFICATION_OPS = {"batch"sv,
                                         "cancel"sv,
                                         "check_permissions"sv,
                                         "create_channel"sv,
                                         "delete_channel"sv,
                                         "get_active"sv,
                                         "get_pending"sv,
                                         "is_permission_granted"sv,
                                         "list_channels"sv,
                                         "notify"sv,
                                         "permission_state"sv,
                                         "register_action_types"sv,
                                         "register_listener"sv,
                                         "remove_active"sv,
                                         "request_permission"sv,
                                         "show"sv};
constexpr std::array OPENER_OPS = {"open_url"sv, "reveal_item_in_dir"sv};

// There are eleven areas. `is_allowed` takes the first area with a matching name, so a repeated
// area name would hide the later entry.
constexpr std::array MAIN_AREAS = {
    GrantedArea{"window", WINDOW_OPS},       GrantedArea{"webview", WEBVIEW_OPS},
    GrantedArea{"event", EVENT_OPS},         GrantedArea{"app", APP_OPS},
    GrantedArea{"path", PATH_OPS},           GrantedArea{"image", IMAGE_OPS},
    GrantedArea{"resources", RESOURCES_OPS}, GrantedArea{"menu", MENU_OPS},
    GrantedArea{"tray", TRAY_OPS},           GrantedArea{"notification", NOTIFICATION_OPS},
    GrantedArea{"opener", OPENER_OPS},
};

constexpr std::array MAIN_OPENER_URLS = {"mailto:*"sv, "tel:*"sv, "http://*"sv, "https://*"sv};

// The prefix shared by every host operation key. Keys without it are the program's own commands.
constexpr std::string_view PLUGIN_PREFIX = "plugin:";

}  // namespace

// The spans bind to arrays with static storage, so this capability stays valid for the whole run.
const Capability main_window_capability{
    .identifier = "main_window_capability",
    .allowed = MAIN_AREAS,
    .window_pattern = "main",
    .local_origin_only = true,
    .opener_url_patterns = MAIN_OPENER_URLS,
};

// Keys come out in the order of MAIN_AREAS and, within an area, in array order. The first key is
// "plugin:window|available_monitors"; the list as a whole is not sorted.
std::vector<std::string> allowed_keys(const Capability& grant) {
  std::vector<std::string> keys;
  for (const GrantedArea& area : grant.allowed)
    for (std::string_view op : area.operations)
      keys.push_back(std::string(PLUGIN_PREFIX).append(area.area).append("|").append(op));
  return keys;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-track point: the last '*' seen.
  std::size_t p = 0, t = 0;
  // `star` is the pattern index of the last '*' seen. `resume` is the text index where that star's
  // match currently ends.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // A '?' consumes any one character, a '*' in the text included.
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // After a mismatch, the last star absorbs one more character and matching restarts just
      // after it. For "a*c" against "abc": the star first takes nothing, 'c' fails on 'b', the
      // star then takes "b", and 'c' matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars in the pattern match the empty rest, so "ab*" matches "ab".
  return p == pattern.size();
}

bool is_allowed(const Capability& grant, std::string_view key, std::string_view window_label,
                bool local_origin) {
  // The checks run in this order: prefix, origin, window label, then splitting the key. The first
  // failure returns false.
  if (!key.starts_with(PLUGIN_PREFIX)) return false;
  if (grant.local_origin_only && !local_origin) return false;
  // With the window pattern "main", only the label "main" itself passes.
  if (!wildcard_match(grant.window_pattern, window_label)) return false;
  key.remove_prefix(PLUGIN_PREFIX.size());
  // The split happens at the first '|'. An operation that still contains '|' matches no listed
  // name.
  std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view area = key.substr(0, bar), op = key.substr(bar + 1);
  // This is a linear search, so the sorted order of the operations is not relied upon.
  auto found = std::find_if(grant.allowed.begin(), grant.allowed.end(),
                            [&](const GrantedArea& a) { return a.area == area; });
  return found != grant.allowed.end() &&
         std::find(found->operations.begin(), found->operations.end(), op) != found->operations.end();
}

// The same check against `main_window_capability`.
bool is_allowed(std::string_view key, std::string_view window_label, bool local_origin) {
  return is_allowed(main_window_capability, key, window_label, local_origin);
}

bool opener_url_allowed(const Capability& grant, std::string_view url) {
  std::size_t colon = url.find(':');
  // A URL without ':' is refused before any pattern is tried.
  if (colon == std::string_view::npos) return false;
  std::string normalised(url);
  std::transform(normalised.begin(), normalised.begin() + colon, normalised.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return std::any_of(grant.opener_url_patterns.begin(), grant.opener_url_patterns.end(),
                     [&](std::string_view pattern) { return wildcard_match(pattern, normalised); });
}

// The same check against `main_window_capability`'s URL patterns.
bool opener_url_allowed(std::string_view url) { return opener_url_allowed(main_window_capability, url); }

}  // namespace ravelo
