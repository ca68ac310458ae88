/*
 * Tests the settings file store on POSIX. load_config reads config.json under the roaming folder,
 * creating it with the defaults when absent. It resets outdated versions and falls back to the
 * defaults without touching unusable entries. persist_config replaces the file atomically, keeps
 * the old bytes as config.json.bak when they were unusable, and keeps symbolic links and modes. A
 * fixture gives each test its own temporary root and points the roaming folder into it. Permission
 * tests run their body in a forked child that drops root, and are skipped when the child still
 * overrides file permissions.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/diag.hpp"
#include "settings/atomic_file.hpp"
#include "settings/config_json.hpp"
#include "settings/config_store.hpp"
#include "support/fake_folders.hpp"

// For the tests whose child must not bypass file permissions.
#define SKIP_WHEN_STILL_PRIVILEGED()                                                      \
  do {                                                                                    \
    if (run_unprivileged([] { return 0; }) == STILL_PRIVILEGED) {                         \
      GTEST_SKIP() << "the child process keeps CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH, " \
                      "so file permissions would not be in force for it";                 \
    }                                                                                     \
  } while (false)

namespace ravelo {
namespace {
namespace fs = std::filesystem;

// Returns void so that ASSERT_TRUE, which returns from the enclosing function on failure, may be
// used. The parent folders are created first, and the file is truncated so earlier content never
// survives.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// nullopt when the file cannot be opened, which tests use to tell an unreadable file from an empty
// one.
std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// As read_bytes, also when the file's mode shuts out its owner (a test that
// does not run as root owns the files it made unreadable).
std::optional<std::string> read_bytes_anyway(const fs::path& path) {
  // Records the mode, adds owner read, reads the file, then restores exactly the recorded mode, so
  // later mode checks see the file unchanged.
  const fs::perms mode = fs::status(path).permissions();
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
  auto bytes = read_bytes(path);
  fs::permissions(path, mode, fs::perm_options::replace);
  return bytes;
}

// Gives 0 when stat fails. Tests compare inodes because replacing by rename gives the path a new
// inode, while an untouched file keeps its own.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string utf16le_with_bom(std::string_view ascii) {
  // Writes the UTF-16 little-endian byte-order mark, then each ASCII character followed by a zero
  // byte.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Gives each test a fresh temporary root holding the roaming folder. It also provides helpers to
// run code as an unprivileged child and to read that child's diagnostic lines.
class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern needs a writable buffer, which
    // data() gives.
    std::string pattern = (fs::temp_directory_path() / "ravelo-store.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Points the store at this test's root; folder(), file() and backup() below follow the same
    // layout.
    testing::set_roaming_app_data_dir(root_ / "roaming");
  }
  void TearDown() override {
    std::error_code ec;
    // Tests leave read-only folders and write-only files behind, which would stop remove_all.
    // Owner permissions are added to every entry first, and the error_code overloads keep the
    // teardown from throwing.
    for (const auto& p : fs::recursive_directory_iterator(root_, ec)) {
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
  }

  fs::path folder() const { return root_ / "roaming" / "ravelo"; }
  fs::path file() const { return folder() / "config.json"; }
  fs::path backup() const { return folder() / "config.json.bak"; }

  // Names of the entries in the settings folder, so tests can check that no temporary or backup
  // file was left.
  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.insert(e.path().filename());
    return names;
  }

  // Runs `body` in a child process that cannot bypass file permissions (as
  // root it becomes "nobody"); its exit code, 0 meaning success, or
  // STILL_PRIVILEGED when the child keeps its override of file permissions.
  int run_unprivileged(const std::function<int()>& body) {
    // As root, the test root and roaming folders are opened to everyone so that the child, once it
    // has switched user, can still reach the settings folder.
    const bool root = ::geteuid() == 0;
    if (root) {
      fs::create_directories(root_ / "roaming");
      fs::permissions(root_, fs::perms::all, fs::perm_options::replace);
      fs::permissions(root_ / "roaming", fs::perms::all, fs::perm_options::replace);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Exit code 90 reports that switching the group or user failed. The group is set first,
      // because once the user is no longer root it could not be changed.
      if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
      // A child may keep permission-overriding capabilities even as a different user; then the
      // test cannot show what it means to.
      if (overrides_file_permissions()) ::_exit(STILL_PRIVILEGED);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's exit code, or 100 plus the signal number when it was killed, so a crash never
    // reads as success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
  }

  // run_unprivileged, also giving the diagnostic lines that `body` printed.
  std::pair<int, std::vector<std::string>> run_unprivileged_lines(const std::function<int()>& body) {
    // Created before the fork so that the child inherits the write end.
    int out[2];
    if (::pipe(out) != 0) return {-1, {}};
    // Inside the child, the diagnostic lines are captured only while body runs, then sent
    // newline-joined through the pipe. A short write turns the result into 91.
    const int rc = run_unprivileged([&] {
      ::close(out[0]);
      int result = 0;
      std::string text;
      {
        DiagCapture lines;
        result = body();
        for (const std::string& line : lines.lines()) text += line + '\n';
      }
      return ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? result : 91;
    });
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // Reads until end of file, which comes only after both processes have closed the write end;
    // the parent closes its copy just above.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    std::vector<std::string> lines;
    // Splits on '\n'. Text after the last newline would be dropped, but the child ends every line
    // with one.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return {rc, lines};
  }

  // Exit code reserved to report a child that still overrides permissions;
  // SKIP_WHEN_STILL_PRIVILEGED compares run_unprivileged's result against it.
  static constexpr int STILL_PRIVILEGED = 77;

  // CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH in the effective set.
  static bool overrides_file_permissions() {
    // Reads the effective capability mask from /proc/self/status. 0x6 covers bits 1 and 2, the two
    // capabilities named above. With no CapEff line, the answer is false.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("CapEff:")) continue;
      // substr(7) drops "CapEff:"; stoull skips the leading white space and parses the rest as
      // hex.
      const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
      return (caps & 0x6) != 0;
    }
    return false;
  }

  fs::path root_;
};

// Differs from the defaults in model, preview and an extra action whose name is multi-byte and
// whose prompt needs escaping, so a save and a read of it are both visible.
AppConfig sample_config() {
  AppConfig config = default_config();
  config.model = "gpt-4o-mini";
  config.preview_before_paste = true;
  config.actions.push_back({"mine", "Mine \xC3\xA9", "Ctrl+Shift+M", "Say \"hi\"\n\tthere"});
  return config;
}

// Both missing folders are created, the defaults are written in pretty form, and no diagnostic
// line is printed.
TEST_F(ConfigStore, MissingFolderAndFileGetTheDefaults) {
  testing::set_roaming_app_data_dir(root_ / "not" / "yet");
  DiagCapture lines;
  EXPECT_EQ(load_config(), default_config());
  EXPECT_EQ(read_bytes(root_ / "not/yet/ravelo/config.json"), app_config_to_pretty_json(default_config()));
  EXPECT_TRUE(lines.lines().empty());
}

// With no roaming folder, the path is relative to the working directory, so the test changes into
// its root and changes back before reading the written file.
TEST_F(ConfigStore, WithoutARoamingFolderTheWorkingDirectoryServes) {
  testing::set_roaming_app_data_dir(std::nullopt);
  const fs::path before = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(config_file_path(), fs::path(".") / "ravelo" / "config.json");
  EXPECT_EQ(load_config(), default_config());
  fs::current_path(before);
  EXPECT_EQ(read_bytes(root_ / "ravelo/config.json"), app_config_to_pretty_json(default_config()));
}

// A present but unusable file gives the defaults silently and is neither rewritten nor backed up
// at load. Only the next persist_config replaces it, first moving its bytes to the backup.
TEST_F(ConfigStore, UnusableFilesAreLeftAloneUntilTheNextSave) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  const Row rows[] = {
      {"empty", ""},
      {"byte-order mark", "\xEF\xBB\xBF" + app_config_to_pretty_json(default_config())},
      {"UTF-16", utf16le_with_bom(R"({"config_version": 2, "model": "m"})")},
      {"trailing comma", R"({"config_version": 2, "model": "m",})"},
      {"without model", R"({"config_version": 2, "provider": "openai"})"},
      {"not UTF-8", "{\"config_version\": 2, \"model\": \"m\"}\xFF"},
      {"model twice", R"({"config_version": 2, "model": "m", "model": "n"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(folder());
    write_bytes(file(), row.bytes);
    {
      DiagCapture lines;
      EXPECT_EQ(load_config(), default_config());
      EXPECT_TRUE(lines.lines().empty());
    }
    EXPECT_EQ(read_bytes_anyway(file()), row.bytes);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"config.json"});

    // The save replaces it, keeping the old bytes beside it.
    persist_config(sample_config());
    EXPECT_EQ(read_bytes(file()), app_config_to_pretty_json(sample_config()));
    EXPECT_EQ(read_bytes(backup()), row.bytes);
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"config.json", "config.json.bak"}));
  }
}

// A missing version reads as 0, and both 0 and 1 count as outdated. Load prints one line, writes
// the defaults and keeps the old bytes as the backup at once, without waiting for a save.
TEST_F(ConfigStore, OutdatedVersionsAreResetWithALine) {
  struct Row {
    std::string bytes;
    const char* line;
  };
  const Row rows[] = {
      {R"({"model": "m", "provider": "google"})",
       "Config version 0 is outdated (current: 2). Resetting to defaults."},
      {R"({"config_version": 1, "model": "m"})",
       "Config version 1 is outdated (current: 2). Resetting to defaults."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    fs::remove_all(folder());
    write_bytes(file(), row.bytes);
    DiagCapture lines;
    EXPECT_EQ(load_config(), default_config());
    EXPECT_EQ(lines.lines(), std::vector<std::string>{row.line});
    EXPECT_EQ(read_bytes(file()), app_config_to_pretty_json(default_config()));
    EXPECT_EQ(read_bytes(backup()), row.bytes);
  }
}

// A newer version and unknown members are accepted as read. The unchanged bytes and inode show
// load did not rewrite the file.
TEST_F(ConfigStore, NewerVersionAndUnknownMembersAreUsedAsRead) {
  const std::string bytes =
      R"({"config_version": 7, "model": "m", "provider": "google", "extra": {"deep": [1, {"x": null}]}})";
  write_bytes(file(), bytes);
  const ino_t inode = inode_of(file());
  AppConfig loaded;
  {
    DiagCapture lines;
    loaded = load_config();
    EXPECT_TRUE(lines.lines().empty());
  }
  EXPECT_EQ(loaded.config_version, 7u);
  EXPECT_EQ(loaded.provider, "google");
  EXPECT_EQ(loaded.model, "m");
  EXPECT_TRUE(loaded.actions.empty());
  EXPECT_EQ(read_bytes(file()), bytes);
  EXPECT_EQ(inode_of(file()), inode);

  // A save writes the version back and drops the unknown member; a file that
  // could be read needs no backup.
  loaded.model = "n";
  // The backup is made only for a file that could not be used; a readable one is simply replaced.
  persist_config(loaded);
  EXPECT_EQ(read_bytes(file()), app_config_to_pretty_json(loaded));
  EXPECT_EQ(folder_entries(), std::set<std::string>{"config.json"});
}

// The second load must read the file written by the first, not replace it, which the unchanged
// inode shows.
TEST_F(ConfigStore, SecondStartReadsWhatTheFirstWrote) {
  EXPECT_EQ(load_config(), default_config());
  const ino_t inode = inode_of(file());
  ASSERT_NE(inode, 0u);
  DiagCapture lines;
  EXPECT_EQ(load_config(), default_config());
  EXPECT_EQ(inode_of(file()), inode) << "rewritten at the second start";
  EXPECT_TRUE(lines.lines().empty());
}

// A read-only file is loaded but never replaced, even though its folder is writable and a rename
// over it would succeed. The child's return codes name the failing step.
TEST_F(ConfigStore, ReadOnlyFileIsUsedButNeverReplaced) {
  SKIP_WHEN_STILL_PRIVILEGED();
  AppConfig stored = sample_config();
  stored.model = "read-only";
  const std::string bytes = app_config_to_pretty_json(stored);
  write_bytes(file(), bytes);
  fs::permissions(file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The folder stays writable, so renaming over the file would work.
  fs::permissions(folder(), fs::perms::all, fs::perm_options::replace);

  const int rc = run_unprivileged([&] {
    if (load_config() != stored) return 1;
    AppConfig changed = stored;
    changed.model = "changed";
    persist_config(changed);
    if (read_bytes(file()) != bytes) return 2;
    if (folder_entries() != std::set<std::string>{"config.json"}) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "1: not read, 2: replaced, 3: litter left";
  EXPECT_EQ(read_bytes(file()), bytes);
}

// The folder allows no new file beside config.json, yet the save must still land in the writable
// file itself.
TEST_F(ConfigStore, WritableFileInAReadOnlyFolderIsStillSaved) {
  SKIP_WHEN_STILL_PRIVILEGED();
  write_bytes(file(), app_config_to_pretty_json(default_config()));
  fs::permissions(file(), fs::perms::all, fs::perm_options::replace);
  // No file can be created beside it.
  fs::permissions(folder(),
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const int rc = run_unprivileged([&] {
    persist_config(sample_config());
    return read_bytes(file()) == app_config_to_pretty_json(sample_config()) ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

// Everything runs inside the child so that it owns the write-only file it creates. The defaults
// are loaded, the save replaces the file, and the backup, once owner read is added, must hold the
// unreadable bytes.
TEST_F(ConfigStore, UnreadableFileIsKeptAsBackupBeforeItIsReplaced) {
  SKIP_WHEN_STILL_PRIVILEGED();
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::all, fs::perm_options::replace);
  const int rc = run_unprivileged([&] {
    const std::string secret_bytes = "cannot be read";
    std::ofstream(file()) << secret_bytes;
    fs::permissions(file(), fs::perms::owner_write, fs::perm_options::replace);
    // Exit code 9 means the file could still be read, so permissions are not in force and the rest
    // would prove nothing.
    if (read_bytes(file()).has_value()) return 9;  // permissions not in force
    if (load_config() != default_config()) return 1;
    persist_config(sample_config());
    fs::permissions(backup(), fs::perms::owner_read, fs::perm_options::add);
    if (read_bytes(backup()) != secret_bytes) return 2;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "1: not the defaults, 2: old bytes not kept";
  EXPECT_EQ(read_bytes_anyway(file()), app_config_to_pretty_json(sample_config()));
}

// The old file may hold an API key written by hand: its backup must not be
// readable by anyone the file itself was closed to, also when an older,
// more open backup is already there.
TEST_F(ConfigStore, BackupIsNoMoreOpenThanTheFileItKeeps) {
  // Each row is either refused (a trailing comma) or outdated (version 1); both kinds end up
  // backed up.
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms open = owner_only | fs::perms::group_read | fs::perms::others_read;
  struct Row {
    const char* name;
    std::string bytes;
    bool older_backup;
  };
  const Row rows[] = {
      {"unparsable", R"({"model": "m", "api_key": "sk-hand-written",})", false},
      {"unparsable over an older backup", R"({"model": "m", "api_key": "sk-hand-written",})", true},
      {"outdated", R"({"config_version": 1, "model": "m", "api_key": "sk-hand-written"})", false},
      {"outdated over an older backup",
       R"({"config_version": 1, "model": "m", "api_key": "sk-hand-written"})", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(folder());
    write_bytes(file(), row.bytes);
    fs::permissions(file(), owner_only, fs::perm_options::replace);
    if (row.older_backup) {
      write_bytes(backup(), "older");
      fs::permissions(backup(), open, fs::perm_options::replace);
    }
    DiagCapture quiet;
    // For outdated rows the backup is made here; for unparsable rows it is made by the save on the
    // next line. Either way the backup ends with the file's owner-only mode, even over an older,
    // more open backup.
    load_config();                    // resets the outdated file
    persist_config(sample_config());  // replaces the unparsable one
    ASSERT_EQ(read_bytes(backup()), row.bytes);
    EXPECT_EQ(fs::status(backup()).permissions(), owner_only);
  }
}

// The settings path is a symbolic link into another folder. A save must write through it, leave
// the link in place, and keep the target's owner-only mode.
TEST_F(ConfigStore, SaveKeepsTheFileModeAndItsSymbolicLink) {
  const fs::path real = root_ / "dotfiles" / "ravelo.json";
  write_bytes(real, app_config_to_pretty_json(default_config()));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  fs::create_directories(folder());
  fs::create_symlink(real, file());

  persist_config(sample_config());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
  EXPECT_EQ(read_bytes(real), app_config_to_pretty_json(sample_config()));
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Something in the file's place that cannot be read as the settings: the
// program starts on the defaults, says why, and changes nothing on disk. A
// FIFO must not stall the start-up.
TEST_F(ConfigStore, SettingsPathThatCannotBeReadIsNamedAndLeftAlone) {
  SKIP_WHEN_STILL_PRIVILEGED();
  // Each row builds something at the settings path and gives the reason the diagnostic line must
  // name.
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
    bool also_saved;  // a save leaves it as it is, too
  };
  const Row rows[] = {
      {"directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "is a directory", true},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "is a FIFO", true},
      {"unreadable file",
       [](const fs::path& p) {
         write_bytes(p, "secret");
         fs::permissions(p, fs::perms::owner_write, fs::perm_options::replace);
       },
       "cannot be opened: Permission denied", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(folder());
    fs::create_directories(folder());
    row.make(file());
    // lstat describes the entry itself, not what it points to, so equal inode, mode and
    // modification time before and after show nothing on disk was changed.
    struct stat before {};
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);

    const auto [rc, lines] = run_unprivileged_lines([&] {
      if (load_config() != default_config()) return 1;
      if (row.also_saved) persist_config(sample_config());
      return 0;
    });
    EXPECT_EQ(rc, 0) << "1: not the defaults";
    // Exactly one line, built from the path and the row's reason, and ending with a full stop.
    EXPECT_EQ(lines, std::vector<std::string>{"Using the default settings: " + file().string() + " " +
                                              row.reason + "."});
    struct stat after {};
    ASSERT_EQ(::lstat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"config.json"});
    if (fs::is_regular_file(file())) {
      EXPECT_EQ(read_bytes_anyway(file()), "secret");
    }
  }
}

// A writable file in a folder the user cannot write: a file that must be
// kept as config.json.bak before it is replaced stays as it is when that
// backup cannot be written, also at a later save, and the program says why.
TEST_F(ConfigStore, FileIsNotReplacedWithoutItsBackup) {
  SKIP_WHEN_STILL_PRIVILEGED();
  const std::string outdated = R"({"config_version": 1, "model": "mine", "provider": "google"})";
  const std::string outdated_line = "Config version 1 is outdated (current: 2). Resetting to defaults.";
  // Only the start of this line is fixed; the reason inside the parentheses is the system's error
  // text, so matches compares the prefix and the closing ")." instead.
  const std::string kept_line =
      "Kept " + file().string() + " as it is: its backup " + backup().string() + " cannot be written (";
  struct Row {
    const char* name;
    std::string bytes;
    fs::perms mode;
    std::vector<std::string> load_lines;  // the kept line matched up to its reason
  };
  const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const fs::perms read_write =
      writable | fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const Row rows[] = {
      {"outdated", outdated, read_write, {outdated_line, kept_line}},
      {"unparsable", R"({"config_version": 2, "model": "m",})", read_write, {}},
      {"unreadable",
       "secret",
       writable,
       {"Using the default settings: " + file().string() + " cannot be opened: Permission denied."}},
  };
  // Compares line by line, exactly for every line except the kept line, which is matched by prefix
  // and ending.
  auto matches = [&](const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
    if (seen.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const bool prefix_only = wanted[i] == kept_line;
      if (prefix_only ? !seen[i].starts_with(wanted[i]) || !seen[i].ends_with(").") : seen[i] != wanted[i])
        return false;
    }
    return true;
  };
  const fs::perms read_only_folder = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // The previous row left the folder read-only, so owner permissions are restored before
    // remove_all. In the first row the folder may not exist yet, and the error is ignored.
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder());
    write_bytes(file(), row.bytes);
    fs::permissions(file(), row.mode, fs::perm_options::replace);
    fs::permissions(folder(), read_only_folder, fs::perm_options::replace);

    // At load, the outdated row prints the reset line and then the kept line, the unparsable row
    // prints nothing, and the unreadable row names the path. In every case the file and the
    // folder's entries stay as they were.
    auto [rc, lines] = run_unprivileged_lines([&] { return load_config() == default_config() ? 0 : 1; });
    EXPECT_EQ(rc, 0) << "1: not the defaults";
    EXPECT_TRUE(matches(lines, row.load_lines)) << ::testing::PrintToString(lines);
    EXPECT_EQ(read_bytes_anyway(file()), row.bytes);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"config.json"});

    // Every row's save then reports that the file was kept because its backup cannot be written.
    std::tie(rc, lines) = run_unprivileged_lines([&] {
      persist_config(sample_config());
      return 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(matches(lines, {kept_line})) << ::testing::PrintToString(lines);
    EXPECT_EQ(read_bytes_anyway(file()), row.bytes);
    EXPECT_EQ(folder_entries(), std::set<std::string>{"config.json"});
  }
}

// The same folder with a backup the user may overwrite: the old bytes go
// there first, then the file holds the defaults.
TEST_F(ConfigStore, OutdatedFileInAReadOnlyFolderIsResetOverAWritableBackup) {
  // The folder is read-only, but an existing backup the child may overwrite lets the reset go
  // ahead: the old bytes go into the backup and the file then holds the defaults.
  SKIP_WHEN_STILL_PRIVILEGED();
  const std::string outdated = R"({"config_version": 1, "model": "mine", "provider": "google"})";
  write_bytes(file(), outdated);
  write_bytes(backup(), "older backup");
  fs::permissions(file(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(backup(), fs::perms::all, fs::perm_options::replace);
  // Its mode is set to the file's, which only its owner may do.
  if (::geteuid() == 0) {
    // As root, the backup is handed to the child's user and group, since only its owner may set
    // its mode.
    ASSERT_EQ(::chown(backup().c_str(), 65534, 65534), 0);
  }
  fs::permissions(folder(),
                  fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::replace);
  const auto [rc, lines] = run_unprivileged_lines([&] { return load_config() == default_config() ? 0 : 1; });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lines,
            std::vector<std::string>{"Config version 1 is outdated (current: 2). Resetting to defaults."});
  EXPECT_EQ(read_bytes(backup()), outdated);
  EXPECT_EQ(read_bytes(file()), app_config_to_pretty_json(default_config()));
}

// A file size limit of 100000 bytes, below the 200000-byte prompt, makes the save fail part-way.
// The old file and the folder's entries must be unchanged; the same save must succeed once the
// limit is lifted.
TEST_F(ConfigStore, AFullDiskLeavesTheOldFile) {
  SKIP_WHEN_STILL_PRIVILEGED();
  persist_config(default_config());
  fs::permissions(folder(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(file(), fs::perms::all, fs::perm_options::replace);
  AppConfig big = default_config();
  big.actions[0].prompt = std::string(200000, 'x');
  // A file size limit makes writes fail part-way, as a full disk does.
  const int rc = run_unprivileged([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ::getrlimit(RLIMIT_FSIZE, &unlimited);
    // Only the soft limit is lowered; the hard limit stays as it was, so the child can raise the
    // soft limit again below.
    const rlimit limit{100000, unlimited.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
    persist_config(big);
    if (read_bytes(file()) != app_config_to_pretty_json(default_config())) return 1;
    if (folder_entries() != std::set<std::string>{"config.json"}) return 2;
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    persist_config(big);  // without the limit the same user can write it
    if (read_bytes(file()) != app_config_to_pretty_json(big)) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0) << "1: file damaged, 2: temporary file left, 3: not writable at all";
}

TEST_F(ConfigStore, StartUpRemovesTheTemporaryFilesOfKilledSaves) {
  persist_config(sample_config());
  const std::string bytes = *read_bytes(file());
  // A forked child that exits at once and is reaped gives a process id that is no longer running,
  // to name temporary files of a killed save.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string tmp = "config.json.tmp-" + std::to_string(dead);

  // Regular files named like a save's temporary file or its backup's temporary file, carrying the
  // dead process id and two numbers, must be removed at load.
  for (const std::string& name :
       {tmp + "-0-123", tmp + "-17-999999", "config.json.bak.tmp-" + std::to_string(dead) + "-0-5"})
    write_bytes(folder() / name, bytes);
  // Names that differ from that pattern (a suffix, a missing number, a minus sign, another base
  // name or a running process id) must be kept.
  const std::string kept_names[] = {
      "config.json.tmp-notes",
      tmp + "-3-3.txt",
      tmp + "-4",
      tmp + "--5-5",
      "other.json.tmp-" + std::to_string(dead) + "-6-6",
      "config.json.tmp-1-7-7",  // a writer that is still running
  };
  for (const std::string& name : kept_names) write_bytes(folder() / name, bytes);
  // A directory and a symbolic link with matching names must also be kept, and the link's target
  // must stay untouched.
  fs::create_directory(folder() / (tmp + "-1-1"));
  write_bytes(root_ / "elsewhere", bytes);
  fs::create_symlink(root_ / "elsewhere", folder() / (tmp + "-2-2"));

  std::set<std::string> expected(std::begin(kept_names), std::end(kept_names));
  expected.insert({"config.json", tmp + "-1-1", tmp + "-2-2"});
  EXPECT_EQ(load_config(), sample_config());
  EXPECT_EQ(folder_entries(), expected);
  EXPECT_EQ(read_bytes(file()), bytes);
  EXPECT_EQ(read_bytes(root_ / "elsewhere"), bytes);
}

// Over 60 rounds, a child saves the two configs in turn while the parent kills it at a random
// point. After every kill the file must parse and equal one of the two, never a mix or a truncated
// text.
TEST_F(ConfigStore, AWriterKilledMidSaveNeverLeavesABrokenFile) {
  // Big enough that each write takes a while.
  AppConfig first = default_config();
  first.model = "first";
  first.actions[0].prompt = std::string(60000, 'a');
  AppConfig second = first;
  second.model = "second";
  second.actions[0].prompt = std::string(90000, 'b');
  persist_config(first);

  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 random(20261216);
  std::map<std::string, int> seen;
  for (int round = 0; round < 60; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(progress[0]);
      // Every other round the writer skips the reading that a save does
      // first, so that more kills land while bytes are being written.
      const bool whole_save = round % 2 == 0;
      const std::string first_text = app_config_to_pretty_json(first);
      const std::string second_text = app_config_to_pretty_json(second);
      for (;;) {
        for (const auto* config : {&second, &first}) {
          if (whole_save) {
            persist_config(*config);
          } else {
            (void)replace_file_atomically(file(), config == &first ? first_text : second_text);
          }
          (void)!::write(progress[1], "+", 1);
        }
      }
    }
    ::close(progress[1]);
    // Let the writer finish a save or two, then kill it somewhere in the next.
    for (unsigned saves = 1 + random() % 2; saves > 0; --saves) {
      char done;
      // Each byte read stands for one finished save, so the kill falls after one or two complete
      // saves.
      ASSERT_EQ(::read(progress[0], &done, 1), 1);
    }
    // A random delay of up to 3 ms spreads the kill over the different steps of the next save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(progress[0]);

    const auto bytes = read_bytes(file());
    ASSERT_TRUE(bytes.has_value()) << "round " << round;
    const auto config = read_app_config(*bytes);
    ASSERT_TRUE(config.has_value()) << "round " << round << ": " << bytes->size() << " bytes";
    ASSERT_TRUE(*config == first || *config == second) << "round " << round;
    ++seen[config->model];
  }
  // Informational only: how often each config survived, and how many temporary files the killed
  // writers left.
  std::cout << "file held: first " << seen["first"] << " times, second " << seen["second"] << " times, "
            << folder_entries().size() - 1 << " temporary files left\n";
  // All the writers are dead by now, so load_config removes every temporary file they left and
  // only config.json remains.
  load_config();
  EXPECT_EQ(folder_entries(), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace ravelo
