#include "support/fake_folders.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/folders.hpp"

namespace ravelo {
namespace {

std::mutex g_mutex;
bool g_set = false;
std::optional<std::filesystem::path> g_dir;

std::filesystem::path g_made;  // the default folder, removed at exit

void remove_made() {
  std::error_code ec;
  std::filesystem::remove_all(g_made, ec);
}

std::filesystem::path default_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ravelo-roaming.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path();
  g_made = pattern;
  std::atexit(remove_made);
  return pattern;
}

}  // namespace

void testing::set_roaming_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(g_mutex);
  g_dir = std::move(dir);
  g_set = true;
}

std::optional<std::filesystem::path> platform::roaming_app_data_dir() {
  std::lock_guard lock(g_mutex);
  if (!g_set) {
    g_dir = default_dir();
    g_set = true;
  }
  return g_dir;
}

}  // namespace ravelo
