/*
 * Tests how AppState::create reads the settings file and the credential store to choose the cached
 * API key. It uses a fake store that records its calls and a temporary folder set as the roaming
 * app data folder. Each Row of the parameterized test describes one situation: whether a settings
 * file exists and with which provider and key, how the store is prepared, and the store account,
 * diagnostic lines and cached key expected. A separate test covers a settings file with an
 * outdated version.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <unistd.h>

#include "common/diag.hpp"
#include "settings/app_state.hpp"
#include "settings/config_json.hpp"
#include "support/fake_credentials.hpp"
#include "support/fake_folders.hpp"

namespace ravelo {
namespace {
namespace fs = std::filesystem;
using platform::CredentialError;
using testing::FakeCredentialStore;

// One situation for AppStateCreate; the naming lambda turns name into the test's name suffix.
struct Row {
  const char* name;
  std::optional<std::string> provider;  // nullopt: no settings file
  // The api_key written into the settings file; nullopt writes none.
  std::optional<std::string> file_key;
  // Prepares the fake store before create runs; may be null.
  std::function<void(FakeCredentialStore&)> prepare;
  // The store account the code is expected to use: the provider as written, followed by
  // "_api_key".
  const char* account;
  std::vector<std::string> lines;
  // The expected value of cached_api_key after create.
  std::optional<std::string> cached;
};

// Lets gtest print a Row by its name rather than by its raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const CredentialError UNAVAILABLE{CredentialError::Kind::Unavailable, "Secret Service unavailable"};

class AppStateCreate : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates that folder, so the string must be
    // writable and end in that form.
    std::string pattern = (fs::temp_directory_path() / "ravelo-state.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Points the settings lookups at the fresh folder, so each row starts from its own empty
    // directory.
    testing::set_roaming_app_data_dir(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_P(AppStateCreate, LooksUpTheKeyOfTheConfiguredProvider) {
  const Row& row = GetParam();
  AppConfig stored = default_config();
  if (row.provider) {
    stored.provider = *row.provider;
    stored.api_key = row.file_key;
    fs::create_directories(root_ / "ravelo");
    // The file is written only when the row names a provider; otherwise create must write the
    // defaults itself, which is checked at the end.
    std::ofstream(root_ / "ravelo" / "config.json") << app_config_to_pretty_json(stored);
  }

  FakeCredentialStore store;
  if (row.prepare) row.prepare(store);
  DiagCapture capture;
  const auto state = AppState::create(store);
  const std::vector<std::string> lines = capture.lines();

  EXPECT_EQ(lines, row.lines);
  const std::string account = row.account;
  // The store is always opened for the account. It is read only when opening succeeded, which the
  // test infers from the first line not being the open failure.
  std::vector<std::string> calls = {"open ravelo " + account};
  if (!lines.empty() && !lines[0].starts_with("Failed to create keyring entry")) {
    calls.push_back("get ravelo " + account);
  }
  EXPECT_EQ(store.calls(), calls);
  // Across the rows, a key found in the store wins, even an empty one. The file's key is kept when
  // the store has no entry or cannot be opened.
  EXPECT_EQ(*state->cached_api_key.lock(), row.cached);
  // The file's key stays in the configuration, copied rather than moved.
  EXPECT_EQ(state->config.copy(), stored);
  for (const std::string& line : lines) {
    // Every secret in these rows starts with "secret-", so finding that text in a line means a key
    // leaked into the diagnostics.
    EXPECT_EQ(line.find("secret-"), std::string::npos) << "a key in: " << line;
  }
  if (!row.provider) {
    EXPECT_TRUE(fs::exists(root_ / "ravelo" / "config.json")) << "defaults not written";
  }
}

const std::string NO_ENTRY_LINE =
    "Failed to get password from keyring: No matching entry found in secure storage";

// ProviderTakenAsWritten shows the provider is not case-folded: "OpenAI" looks up "OpenAI_api_key"
// and misses the entry stored under the lower-case account.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppStateCreate,
    ::testing::Values(Row{"FreshStart",
                          std::nullopt,
                          std::nullopt,
                          nullptr,
                          "openai_api_key",
                          {NO_ENTRY_LINE},
                          std::nullopt},
                      Row{"StoreKeyWinsOverTheFile",
                          "openai",
                          "secret-file",
                          [](FakeCredentialStore& s) { s.put("ravelo", "openai_api_key", "secret-store"); },
                          "openai_api_key",
                          {"Successfully loaded openai API key from keyring"},
                          "secret-store"},
                      Row{"EmptyStoreKeyIsStillTheKey",
                          "openai",
                          "secret-file",
                          [](FakeCredentialStore& s) { s.put("ravelo", "openai_api_key", ""); },
                          "openai_api_key",
                          {"Successfully loaded openai API key from keyring"},
                          ""},
                      Row{"FileKeyWhenTheStoreHasNone",
                          "openai",
                          "secret-file",
                          nullptr,
                          "openai_api_key",
                          {NO_ENTRY_LINE},
                          "secret-file"},
                      Row{"GoogleAccount",
                          "google",
                          std::nullopt,
                          [](FakeCredentialStore& s) { s.put("ravelo", "google_api_key", "secret-g"); },
                          "google_api_key",
                          {"Successfully loaded google API key from keyring"},
                          "secret-g"},
                      Row{"ProviderTakenAsWritten",
                          "OpenAI",
                          std::nullopt,
                          [](FakeCredentialStore& s) { s.put("ravelo", "openai_api_key", "secret-wrong"); },
                          "OpenAI_api_key",
                          {NO_ENTRY_LINE},
                          std::nullopt},
                      Row{"StoreCannotBeOpened",
                          "openai",
                          "secret-file",
                          [](FakeCredentialStore& s) { s.fail_open(UNAVAILABLE); },
                          "openai_api_key",
                          {"Failed to create keyring entry: Secret Service unavailable"},
                          "secret-file"},
                      Row{"SecretCannotBeRead",
                          "openai",
                          std::nullopt,
                          [](FakeCredentialStore& s) {
                            // The entry exists but reading it fails, so create logs the read error
                            // and caches nothing.
                            s.put("ravelo", "openai_api_key", "secret-store");
                            s.fail_get(UNAVAILABLE);
                          },
                          "openai_api_key",
                          {"Failed to get password from keyring: Secret Service unavailable"},
                          std::nullopt}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A config_version of 1 is older than the current 2, so create logs the reset before the store
// lookup and uses the defaults. It ignores the file's provider and key: the account is the default
// openai one and nothing is cached.
TEST(AppStateCreateOutdated, ResetFileLineComesFirstAndTheDefaultsAreUsed) {
  std::string pattern = (fs::temp_directory_path() / "ravelo-state.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  testing::set_roaming_app_data_dir(root);
  fs::create_directories(root / "ravelo");
  std::ofstream(root / "ravelo" / "config.json")
      << R"({"config_version": 1, "provider": "google", "model": "m", "api_key": "secret-old"})";

  FakeCredentialStore store;
  DiagCapture capture;
  const auto state = AppState::create(store);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"Config version 1 is outdated (current: 2). Resetting to defaults.",
                                      NO_ENTRY_LINE}));
  EXPECT_EQ(store.calls(),
            (std::vector<std::string>{"open ravelo openai_api_key", "get ravelo openai_api_key"}));
  EXPECT_EQ(*state->cached_api_key.lock(), std::nullopt);
  EXPECT_EQ(state->config.copy(), default_config());
  // This test does not use the fixture, so it removes its own folder.
  fs::remove_all(root);
}

}  // namespace
}  // namespace ravelo
