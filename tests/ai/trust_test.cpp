#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/trust_store.hpp"
#include "ai_test_support.hpp"

namespace ravelo::ai::test {
namespace {

namespace fs = std::filesystem;

const char* const OPENAI_OK = R"({"choices":[{"message":{"content":"ok"}}]})";
const std::string REFUSED = "Request failed: the server's certificate could not be verified";
// The system's own bundle: a test bundle is it with the test CA appended, as
// a company proxy's CA is added by hand.
const char* const SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";

// The name OpenSSL looks a CA up by in a hashed folder.
std::string hashed_name(const std::string& pem_file) {
  std::FILE* file = std::fopen(pem_file.c_str(), "r");
  if (file == nullptr) return {};
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) return {};
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
  X509_free(certificate);
  return name;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answer or the failure of one OpenAI call to the server at `base`,
// trusting only what the client finds for itself.
std::string outcome_at(const std::string& base) {
  Endpoints endpoints;
  endpoints.openai_base = base;
  endpoints.connect_timeout = std::chrono::seconds(5);
  endpoints.total_timeout = std::chrono::seconds(20);
  for_tests::override_endpoints(endpoints);
  const Outcome outcome = capture([] { return call_openai(KEY, "gpt-test", "p", "t"); });
  for_tests::restore_endpoints();
  return outcome.result ? "answer " + *outcome.result : outcome.result.error();
}

// Bundles and hashed folders with and without the test CA.
class Trust : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ravelo-ai-trust-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    const std::string system = fs::exists(SYSTEM_BUNDLE) ? file_text(SYSTEM_BUNDLE) : std::string();
    std::ofstream(root / "without.crt", std::ios::binary) << system;
    std::ofstream(root / "with.crt", std::ios::binary) << system << "\n" << file_text(certificates().ca_file);
    fs::create_directories(root / "folder-without");
    fs::create_directories(root / "folder-with");
    const std::string hashed = hashed_name(certificates().ca_file);
    ASSERT_FALSE(hashed.empty());
    fs::copy_file(certificates().ca_file, root / "folder-with" / hashed);
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) environment.set(name, nullptr);
    server.script({{200, "application/json", OPENAI_OK}});
    untrusted.script({{200, "application/json", OPENAI_OK}});
  }
  void TearDown() override {
    for_tests::restore_system_trust();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  std::string path(const char* name) const { return (root / name).string(); }

  fs::path root;
  ScopedEnvironment environment;
  HttpsServer server;                        // signed by the test CA, for 127.0.0.1
  HttpsServer untrusted{/*trusted=*/false};  // self-signed
};

TEST_F(Trust, SystemBundleAndFolderAndTheirVariables) {
  struct Case {
    const char* name;
    const char* system_file;
    const char* system_folder;
    const char* cert_file;  // SSL_CERT_FILE, unset when null
    const char* cert_dir;   // SSL_CERT_DIR
    std::string trusted, untrusted, wrong_name;
  };
  const std::string ok = "answer ok";
  const std::vector<Case> cases = {
      {"bundle only", "with.crt", "folder-without", nullptr, nullptr, ok, REFUSED, REFUSED},
      {"hashed folder only", "without.crt", "folder-with", nullptr, nullptr, ok, REFUSED, REFUSED},
      {"both", "with.crt", "folder-with", nullptr, nullptr, ok, REFUSED, REFUSED},
      {"neither", "without.crt", "folder-without", nullptr, nullptr, REFUSED, REFUSED, REFUSED},
      {"SSL_CERT_FILE adds a bundle", "without.crt", "folder-without", "with.crt", nullptr, ok, REFUSED,
       REFUSED},
      {"SSL_CERT_FILE replaces the bundle", "with.crt", "folder-without", "without.crt", nullptr, REFUSED,
       REFUSED, REFUSED},
      {"SSL_CERT_DIR adds a folder", "without.crt", "folder-without", nullptr, "folder-with", ok, REFUSED,
       REFUSED},
      {"SSL_CERT_DIR replaces the folder", "without.crt", "folder-with", nullptr, "folder-without", REFUSED,
       REFUSED, REFUSED},
      {"SSL_CERT_FILE leaves the folder", "without.crt", "folder-with", "without.crt", nullptr, ok, REFUSED,
       REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for_tests::override_system_trust({path(c.system_file), path(c.system_folder)});
    environment.set("SSL_CERT_FILE", c.cert_file ? path(c.cert_file).c_str() : nullptr);
    environment.set("SSL_CERT_DIR", c.cert_dir ? path(c.cert_dir).c_str() : nullptr);
    EXPECT_EQ(outcome_at(server.base()), c.trusted);
    EXPECT_EQ(outcome_at(untrusted.base()), c.untrusted);
    // The certificate is for 127.0.0.1 only.
    EXPECT_EQ(outcome_at("https://localhost:" + std::to_string(server.port())), c.wrong_name);
  }
}

// The bundle is read once, and again when it changes: a CA appended while
// the program runs is trusted from the next request on, one removed is not.
TEST_F(Trust, BundleReadAgainWhenItChanges) {
  const fs::path bundle = root / "bundle.crt";
  fs::copy_file(root / "without.crt", bundle);
  for_tests::override_system_trust({bundle.string(), path("folder-without")});
  EXPECT_EQ(outcome_at(server.base()), REFUSED);
  std::ofstream(bundle, std::ios::binary | std::ios::app) << "\n" << file_text(certificates().ca_file);
  EXPECT_EQ(outcome_at(server.base()), "answer ok");
  EXPECT_EQ(outcome_at(server.base()), "answer ok");
  fs::copy_file(root / "without.crt", bundle, fs::copy_options::overwrite_existing);
  EXPECT_EQ(outcome_at(server.base()), REFUSED);
}

// The paths the system names, unchanged: in a mount namespace whose
// /etc/ssl/certs holds the system bundle with the test CA appended and no
// hashed file for it, a server signed by that CA is trusted and a
// self-signed one is not.
TEST(SystemTrust, CaAppendedToTheSystemBundle) {
  const fs::path folder =
      fs::temp_directory_path() / ("ravelo-ai-system-certs-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string system = fs::exists(SYSTEM_BUNDLE) ? file_text(SYSTEM_BUNDLE) : std::string();
  std::ofstream(folder / "ca-certificates.crt", std::ios::binary) << system << "\n"
                                                                  << file_text(certificates().ca_file);

  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string report;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
      report = "skip";
    } else {
      ::unsetenv("SSL_CERT_FILE");
      ::unsetenv("SSL_CERT_DIR");
      HttpsServer signed_by_ca;
      HttpsServer self_signed(/*trusted=*/false);
      signed_by_ca.script({{200, "application/json", OPENAI_OK}});
      self_signed.script({{200, "application/json", OPENAI_OK}});
      for (const HttpsServer* server : {&signed_by_ca, &self_signed})
        report += outcome_at(server->base()) + "\n";
    }
    (void)!::write(pipe_ends[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  fs::remove_all(folder);
  if (report == "skip") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(report, "answer ok\n" + REFUSED + "\n");
}

}  // namespace
}  // namespace ravelo::ai::test
