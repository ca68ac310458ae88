#include "manifest/grant.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ravelo {
namespace {

using namespace std::string_view_literals;

// The default sets of the window host's areas and of the two services; the
// window area also holds the single permissions hide, show and set_focus.
constexpr std::array window_ops = {"available_monitors"sv,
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
constexpr std::array webview_ops = {"get_all_webviews"sv, "internal_toggle_devtools"sv, "webview_position"sv,
                                    "webview_size"sv};
constexpr std::array event_ops = {"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array app_ops = {"bundle_type"sv,       "host_version"sv,    "identifier"sv, "name"sv,
                                "register_listener"sv, "remove_listener"sv, "version"sv};
constexpr std::array path_ops = {"basename"sv, "dirname"sv,   "extname"sv, "is_absolute"sv,
                                 "join"sv,     "normalize"sv, "resolve"sv, "resolve_directory"sv};
constexpr std::array image_ops = {"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array resources_ops = {"close"sv};
constexpr std::array menu_ops = {"append"sv,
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
constexpr std::array tray_ops = {"get_by_id"sv,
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
constexpr std::array notification_ops = {"batch"sv,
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
constexpr std::array opener_ops = {"open_url"sv, "reveal_item_in_dir"sv};

constexpr std::array main_areas = {
    GrantedArea{"window", window_ops},       GrantedArea{"webview", webview_ops},
    GrantedArea{"event", event_ops},         GrantedArea{"app", app_ops},
    GrantedArea{"path", path_ops},           GrantedArea{"image", image_ops},
    GrantedArea{"resources", resources_ops}, GrantedArea{"menu", menu_ops},
    GrantedArea{"tray", tray_ops},           GrantedArea{"notification", notification_ops},
    GrantedArea{"opener", opener_ops},
};

constexpr std::array main_opener_urls = {"mailto:*"sv, "tel:*"sv, "http://*"sv, "https://*"sv};

constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace

const Capability main_window_capability{
    .identifier = "main_window_capability",
    .allowed = main_areas,
    .window_pattern = "main",
    .local_origin_only = true,
    .opener_url_patterns = main_opener_urls,
};

std::vector<std::string> allowed_keys(const Capability& grant) {
  std::vector<std::string> keys;
  for (const GrantedArea& area : grant.allowed)
    for (std::string_view op : area.operations)
      keys.push_back(std::string(plugin_prefix).append(area.area).append("|").append(op));
  return keys;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-track point: the last '*' seen.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_allowed(const Capability& grant, std::string_view key, std::string_view window_label,
                bool local_origin) {
  if (!key.starts_with(plugin_prefix)) return false;
  if (grant.local_origin_only && !local_origin) return false;
  if (!wildcard_match(grant.window_pattern, window_label)) return false;
  key.remove_prefix(plugin_prefix.size());
  std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  std::string_view area = key.substr(0, bar), op = key.substr(bar + 1);
  auto found = std::find_if(grant.allowed.begin(), grant.allowed.end(),
                            [&](const GrantedArea& a) { return a.area == area; });
  return found != grant.allowed.end() &&
         std::find(found->operations.begin(), found->operations.end(), op) != found->operations.end();
}

bool is_allowed(std::string_view key, std::string_view window_label, bool local_origin) {
  return is_allowed(main_window_capability, key, window_label, local_origin);
}

bool opener_url_allowed(const Capability& grant, std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string normalised(url);
  std::transform(normalised.begin(), normalised.begin() + colon, normalised.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return std::any_of(grant.opener_url_patterns.begin(), grant.opener_url_patterns.end(),
                     [&](std::string_view pattern) { return wildcard_match(pattern, normalised); });
}

bool opener_url_allowed(std::string_view url) { return opener_url_allowed(main_window_capability, url); }

}  // namespace ravelo
