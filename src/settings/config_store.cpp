#include "settings/config_store.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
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

std::unexpected<std::string> errno_text(std::string_view what) {
  const int error = errno;
  return std::unexpected(std::string(what) + ": " + std::strerror(error));
}

// Keeps the old bytes beside the file. When they cannot be read, a hard
// link still keeps them without reading.
std::expected<void, std::string> keep_backup(const fs::path& file,
                                             const std::expected<std::string, std::string>& old_bytes) {
  const fs::path backup = backup_path(file);
  if (old_bytes) {
    // The old bytes may hold a key written by hand: the backup gets the
    // file's permission bits before any byte is written (the atomic write
    // keeps an existing file's mode).
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return errno_text("stat");
    const mode_t mode = (st.st_mode & 0777) | S_IWUSR;  // so the next backup can replace it
    if (::chmod(backup.c_str(), mode) != 0) {
      if (errno != ENOENT) return errno_text("chmod");
      const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) return errno_text("create");
      ::close(fd);
    }
    return replace_file_atomically(backup, *old_bytes);
  }
  std::error_code ec;
  fs::remove(backup, ec);
  fs::create_hard_link(file, backup, ec);
  if (ec) return std::unexpected("link: " + ec.message());
  return {};
}

bool needs_backup(const std::expected<std::string, std::string>& old_bytes) {
  if (!old_bytes) return true;
  const auto old_config = read_app_config(*old_bytes);
  return !old_config || old_config->config_version < CURRENT_CONFIG_VERSION;
}

// A file that cannot be read or parsed, or holds an outdated version, is
// replaced only once its bytes are kept as config.json.bak; without that
// backup it stays as it is.
void write_config(const fs::path& path, const AppConfig& config) {
  const std::string text = app_config_to_pretty_json(config);
  BeforeReplace before_replace;
  std::optional<std::string> backup_failure;
  if (path_exists(path)) {
    auto old_bytes = read_whole_file(path);
    if (needs_backup(old_bytes)) {
      before_replace = [&path, &backup_failure, old_bytes = std::move(old_bytes)] {
        auto kept = keep_backup(path, old_bytes);
        if (!kept) backup_failure = kept.error();
        return kept;
      };
    }
  }
  // Other failures stay silent: the configuration in memory is what counts.
  if (!replace_file_atomically(path, text, before_replace) && backup_failure) {
    debug_line("Kept " + path.string() + " as it is: its backup " + backup_path(path).string() +
               " cannot be written (" + *backup_failure + ").");
  }
}

AppConfig write_defaults(const fs::path& path) {
  AppConfig config = default_config();
  write_config(path, config);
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
  if (!path_exists(path)) return write_defaults(path);

  const auto bytes = read_whole_file(path);
  if (!bytes) {
    debug_line("Using the default settings: " + path.string() + " " + bytes.error() + ".");
    return default_config();
  }
  auto config = read_app_config(*bytes);
  if (!config) return default_config();
  if (config->config_version >= CURRENT_CONFIG_VERSION) return std::move(*config);

  debug_line("Config version " + std::to_string(config->config_version) + " is outdated (current: " +
             std::to_string(CURRENT_CONFIG_VERSION) + "). Resetting to defaults.");
  return write_defaults(path);
}

void persist_config(const AppConfig& config) { write_config(config_file_path(), config); }

}  // namespace ravelo
