#include "settings/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ravelo {
namespace fs = std::filesystem;

namespace {

using Failure = std::unexpected<std::string>;

Failure errno_failure(std::string_view what) {
  std::string text(what);
  text += ": ";
  text += std::strerror(errno);
  return Failure(std::move(text));
}

// The file a path finally names, following symbolic links (also dangling
// ones: writing through a link creates its target).
fs::path resolve_links(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return path;
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view TEMP_MARK = ".tmp-";

std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 random(std::random_device{}());
  return std::string(TEMP_MARK) + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(random() % 1000000);
}

// The writer's process id when `name` is `file` followed by a temp_suffix():
// ".tmp-<pid>-<counter>-<random>", each a decimal number.
std::optional<pid_t> temp_writer(std::string_view name, std::string_view file) {
  if (!name.starts_with(file) || !name.substr(file.size()).starts_with(TEMP_MARK)) return std::nullopt;
  name.remove_prefix(file.size() + TEMP_MARK.size());
  unsigned long long numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !name.starts_with('-')) return std::nullopt;
    if (i > 0) name.remove_prefix(1);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), numbers[i]);
    if (ec != std::errc{}) return std::nullopt;
    name.remove_prefix(static_cast<std::size_t>(end - name.data()));
  }
  constexpr auto MAX_PID = static_cast<unsigned long long>(std::numeric_limits<pid_t>::max());
  if (!name.empty() || numbers[0] == 0 || numbers[0] > MAX_PID) return std::nullopt;
  return static_cast<pid_t>(numbers[0]);
}

// Truncate and write in place: used only when no file can be created beside
// the target, so that a writable file in a read-only folder can still be saved.
// Flushed, since a backup written this way must be on disk before the file
// it keeps is overwritten.
std::expected<void, std::string> write_in_place(const fs::path& target, std::string_view bytes) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return errno_failure("open");
  const bool written = write_all(fd, bytes) && ::fsync(fd) == 0;
  const int write_errno = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) {
    errno = write_errno;
    return errno_failure("write");
  }
  if (!closed) return errno_failure("close");
  return {};
}

std::string_view file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  return "is not a regular file";
}

}  // namespace

std::expected<void, std::string> replace_file_atomically(const fs::path& path, std::string_view bytes,
                                                         const BeforeReplace& before_replace) {
  const fs::path target = resolve_links(path);
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists) {
    // Renaming over a read-only file would succeed; it must not.
    if (::access(target.c_str(), W_OK) != 0) return errno_failure("not writable");
    if (!S_ISREG(st.st_mode)) return Failure(std::string(file_kind(st.st_mode)));
  }

  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target;
    temp += temp_suffix();
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (exists && (errno == EACCES || errno == EPERM)) {
      if (before_replace) {
        if (auto ready = before_replace(); !ready) return ready;
      }
      return write_in_place(target, bytes);
    }
    return errno_failure("create temporary file");
  }

  auto discard = [&](std::string_view what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    return errno_failure(what);
  };
  if (exists) {
    // Keep who may read the file (it can hold an API key).
    if (::fchmod(fd, st.st_mode & 07777) != 0) return discard("chmod");
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only a privileged process can give the file away; the mode still holds.
    }
  }
  if (!write_all(fd, bytes)) return discard("write");
  if (::fsync(fd) != 0) return discard("fsync");
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return errno_failure("close");
  }
  if (before_replace) {
    if (auto ready = before_replace(); !ready) {
      ::unlink(temp.c_str());
      return ready;
    }
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return errno_failure("rename");
  }
  // Make the rename itself durable.
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

void remove_stale_temporaries(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string file = path.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const auto pid = temp_writer(entry.path().filename().native(), file);
    if (!pid) continue;
    // Another instance may be in the middle of a save.
    if (*pid != ::getpid() && (::kill(*pid, 0) == 0 || errno == EPERM)) continue;
    std::error_code status_ec;
    if (!fs::is_regular_file(entry.symlink_status(status_ec)) || status_ec) continue;
    ::unlink(entry.path().c_str());
  }
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  // Non-blocking open so that a FIFO in the file's place cannot stall start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno_failure("cannot be opened");
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto failure = errno_failure("cannot be examined");
    ::close(fd);
    return failure;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure(std::string(file_kind(st.st_mode)));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      auto failure = errno_failure("cannot be read");
      ::close(fd);
      return failure;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace ravelo
