#include <glib.h>

#include "platform/folders.hpp"

namespace ravelo::platform {

std::optional<std::filesystem::path> roaming_app_data_dir() {
  // $XDG_CONFIG_HOME, else ~/.config (GLib keeps the answer for the process).
  const gchar* dir = g_get_user_config_dir();
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::filesystem::path(dir);
}

}  // namespace ravelo::platform
