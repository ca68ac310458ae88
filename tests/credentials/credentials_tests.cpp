#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/credentials.hpp"

namespace ravelo::platform {
namespace {

using Kind = CredentialError::Kind;

// The store is built on the first call and reused for all later ones; a failed open records a test
// failure and returns nullptr.
std::unique_ptr<CredentialEntry> open_entry(const std::string& service, const std::string& account) {
  static const std::shared_ptr<CredentialStore> store = make_credential_store();
  auto entry = store->open(service, account);
  EXPECT_TRUE(entry.has_value()) << entry.error().description;
  return entry ? std::move(*entry) : nullptr;
}

// Runs a shell command; its standard output.
std::string shell(const std::string& command) {
  // Reads the command's output in 256-byte chunks until end of file and returns "" if popen fails.
  // Standard error is not captured unless the command redirects it, hence the 2>&1 in the search
  // calls.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[256];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Only trailing '\n' is cut, so any other ending of a secret is compared unaltered.
std::string trim_line_end(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(SecretService, WriteReadBackDeleteAndReadAgain) {
  auto entry = open_entry("ravelo-test", "round_trip");
  ASSERT_TRUE(entry);

  // The pair must start empty; an item left by an earlier run makes this assertion fail.
  const auto before = entry->get_password();
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(before.error().kind, Kind::NoEntry);
  EXPECT_FALSE(before.error().description.empty());

  // The space and the two UTF-8 bytes of é check that the secret's bytes come back unchanged.
  ASSERT_TRUE(entry->set_password("sk-first \xC3\xA9").has_value());
  EXPECT_EQ(entry->get_password(), "sk-first \xC3\xA9");
  // Another entry for the same pair finds it; other pairs do not.
  EXPECT_EQ(open_entry("ravelo-test", "round_trip")->get_password(), "sk-first \xC3\xA9");
  EXPECT_EQ(open_entry("ravelo-test", "round_trip2")->get_password().error().kind, Kind::NoEntry);
  EXPECT_EQ(open_entry("ravelo-test2", "round_trip")->get_password().error().kind, Kind::NoEntry);

  // Writing again replaces; the empty text is a secret like any other.
  ASSERT_TRUE(entry->set_password("").has_value());
  EXPECT_EQ(entry->get_password(), "");
  ASSERT_TRUE(entry->set_password("sk-second").has_value());
  EXPECT_EQ(entry->get_password(), "sk-second");
  // Each read asks the store: a write through another entry shows at once.
  ASSERT_TRUE(open_entry("ravelo-test", "round_trip")->set_password("sk-third").has_value());
  EXPECT_EQ(entry->get_password(), "sk-third");

  ASSERT_TRUE(entry->delete_password().has_value());
  const auto after = entry->get_password();
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().kind, Kind::NoEntry);
  // A second delete reports NoEntry rather than success.
  const auto again = entry->delete_password();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, Kind::NoEntry);
}

TEST(SecretService, DesktopToolsSeeOurEntriesAndWeSeeTheirs) {
  auto ours = open_entry("ravelo", "openai_api_key");
  ASSERT_TRUE(ours->set_password("sk-ours-1").has_value());
  // secret-tool finds the item by the attributes service and account, so the store saves it under
  // those attribute names.
  EXPECT_EQ(trim_line_end(shell("secret-tool lookup service ravelo account openai_api_key")), "sk-ours-1");
  EXPECT_NE(shell("secret-tool search --all service ravelo account openai_api_key 2>&1")
                .find("label = ravelo openai_api_key"),
            std::string::npos);

  // printf %s adds no newline, so the stored secret is exactly "sk-tool".
  shell("printf %s sk-tool | secret-tool store --label=by-hand service ravelo account google_api_key");
  auto theirs = open_entry("ravelo", "google_api_key");
  EXPECT_EQ(theirs->get_password(), "sk-tool");

  // Our write takes the place of the hand-made item instead of adding a rival.
  ASSERT_TRUE(theirs->set_password("sk-ours-2").has_value());
  EXPECT_EQ(theirs->get_password(), "sk-ours-2");
  EXPECT_EQ(trim_line_end(shell("secret-tool lookup service ravelo account google_api_key")), "sk-ours-2");
  const std::string items = shell("secret-tool search --all service ravelo account google_api_key 2>&1");
  // search --all prints one "secret = " line per matching item; a count of one shows that
  // set_password replaced the item rather than adding another.
  std::size_t count = 0;
  for (std::size_t at = items.find("secret = "); at != std::string::npos;
       at = items.find("secret = ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << items;

  ASSERT_TRUE(theirs->delete_password().has_value());
  ASSERT_TRUE(ours->delete_password().has_value());
  // Once both items are deleted, lookup prints nothing.
  EXPECT_EQ(shell("secret-tool lookup service ravelo account openai_api_key"), "");
}

TEST(LockedKeyring, IsUnavailableWithoutAPrompt) {
  auto entry = open_entry("ravelo", "openai_api_key");
  ASSERT_TRUE(entry->set_password("sk-locked").has_value());

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  // Locks the default collection that holds the item just written; the list of objects actually
  // locked is not requested.
  secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  ASSERT_EQ(error, nullptr) << error->message;

  // A prompt would hang here until the test's time-out.
  const auto read = entry->get_password();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Kind::Unavailable);
  const auto write = entry->set_password("sk-new");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, Kind::Unavailable);
  // The error text must not echo the secret being written.
  EXPECT_EQ(write.error().description.find("sk-new"), std::string::npos);
  const auto removal = entry->delete_password();
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().kind, Kind::Unavailable);

  // Only the references are released; nothing here unlocks the collection again.
  g_object_unref(collection);
  g_object_unref(service);
}

TEST(NoSecretService, EveryOperationIsUnavailable) {
  auto entry = open_entry("ravelo", "openai_api_key");
  ASSERT_TRUE(entry);
  const auto read = entry->get_password();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Kind::Unavailable);
  EXPECT_FALSE(read.error().description.empty());
  const auto write = entry->set_password("sk-nowhere");
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error().kind, Kind::Unavailable);
  EXPECT_EQ(write.error().description.find("sk-nowhere"), std::string::npos);
  const auto removal = entry->delete_password();
  ASSERT_FALSE(removal.has_value());
  EXPECT_EQ(removal.error().kind, Kind::Unavailable);
  // Prints the description so the test log shows the message the user would get.
  std::printf("description: %s\n", read.error().description.c_str());
}

}  // namespace
}  // namespace ravelo::platform
