#include "settings/config_store.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/diag.hpp"
#include "platform/folders.hpp"
#include "settings/atomic_file.hpp"
#include "settings/config_json.hpp"

namespace ravelo {
namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

fs::path backup_path(const fs::path& file) {
  fs::path backup = file;
  backup += ".bak";
  return backup;
}

// Keeps the old bytes beside the file. When they cannot be read, a hard
// link still keeps them without reading.
void keep_backup(const fs::path& file, const std::expected<std::string, std::string>& old_bytes) {
  const fs::path backup = backup_path(file);
  if (old_bytes) {
    // The old bytes may hold a key written by hand: the backup gets the
    // file's permission bits before any byte is written (the atomic write
    // keeps an existing file's mode).
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return;
    const mode_t mode = (st.st_mode & 0777) | S_IWUSR;  // so the next backup can replace it
    if (::chmod(backup.c_str(), mode) != 0) {
      if (errno != ENOENT) return;
      const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) return;
      ::close(fd);
    }
    (void)replace_file_atomically(backup, *old_bytes);
    return;
  }
  std::error_code ec;
  fs::remove(backup, ec);
  fs::create_hard_link(file, backup, ec);
}

// `outdated`: the caller read the file and found its version too old, so its
// bytes are kept whatever they are.
void write_config(const fs::path& path, const AppConfig& config, bool outdated) {
  const std::string text = app_config_to_pretty_json(config);
  std::function<void()> before_replace;
  if (path_exists(path)) {
    auto old_bytes = read_whole_file(path);
    const bool unusable = !old_bytes || !read_app_config(*old_bytes).has_value();
    if (outdated || unusable) {
      before_replace = [&path, old_bytes = std::move(old_bytes)] { keep_backup(path, old_bytes); };
    }
  }
  // Failures stay silent: the configuration in memory is what counts.
  (void)replace_file_atomically(path, text, before_replace);
}

AppConfig write_defaults(const fs::path& path, bool outdated) {
  AppConfig config = default_config();
  write_config(path, config, outdated);
  return config;
}

}  // namespace

fs::path config_file_path() {
  const fs::path base = platform::roaming_app_data_dir().value_or(fs::path("."));
  const fs::path folder = base / "ravelo";
  if (!path_exists(folder)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  return folder / "config.json";
}

AppConfig load_config() {
  const fs::path path = config_file_path();
  // Left by saves that were killed; each is a full copy of the settings.
  remove_stale_temporaries(path);
  remove_stale_temporaries(backup_path(path));
  if (!path_exists(path)) return write_defaults(path, false);

  const auto bytes = read_whole_file(path);
  if (!bytes) return default_config();
  auto config = read_app_config(*bytes);
  if (!config) return default_config();
  if (config->config_version >= CURRENT_CONFIG_VERSION) return std::move(*config);

  debug_line("Config version " + std::to_string(config->config_version) + " is outdated (current: " +
             std::to_string(CURRENT_CONFIG_VERSION) + "). Resetting to defaults.");
  return write_defaults(path, true);
}

void persist_config(const AppConfig& config) { write_config(config_file_path(), config, false); }

}  // namespace ravelo
