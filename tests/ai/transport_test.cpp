#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ai/http_client.hpp"
#include "ai_test_support.hpp"

namespace ravelo::ai::test {
namespace {

using namespace std::chrono_literals;

const char* const OPENAI_OK = R"({"choices":[{"message":{"content":"ok"}}]})";

RewriteResult ask_openai() { return call_openai(KEY, "gpt-test", "p", "t"); }
RewriteResult ask_gemini() { return call_gemini_with_fallback(KEY, "gemini-test", "p", "t"); }

class Transport : public ClientTest {};

TEST_F(Transport, NoServerNoTrustNoTime) {
  SilentListener silent;
  HttpsServer untrusted(/*trusted=*/false);
  HttpsServer hanging;
  hanging.hang();
  struct Case {
    const char* name;
    std::string base;
    std::chrono::milliseconds total;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"closed port", "https://127.0.0.1:" + std::to_string(closed_port()), 20s,
       "Request failed: could not connect to the server"},
      {"certificate not trusted", untrusted.base(), 20s,
       "Request failed: the server's certificate could not be verified"},
      {"no TLS answer", "https://127.0.0.1:" + std::to_string(silent.port()), 300ms,
       "Request failed: the request timed out while connecting"},
      {"no HTTP answer", hanging.base(), 300ms,
       "Request failed: the request timed out waiting for the response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    point_at(c.base, c.total);
    for (auto* call : {&ask_openai, &ask_gemini}) {
      Outcome outcome = capture(call);
      expect_result(outcome.result, failure(c.message));
      EXPECT_EQ(outcome.lines.size(), 1u) << "a transport failure is not retried";
    }
  }
}

TEST_F(Transport, ConnectionDroppedMidBody) {
  for (int status : {200, 500}) {
    server.handle([status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content_provider(1000, "application/json",
                                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write("{\"choices\":", 11);
                                      return false;
                                    });
    });
    Outcome outcome = capture(&ask_openai);
    // The head arrived: a success whose body breaks off cannot be read; a
    // failure's body text is then empty.
    expect_result(outcome.result,
                  status == 200
                      ? failure("Parse error: the connection closed before the whole response arrived")
                      : failure("OpenAI API Error: "));
  }
}

// Failures after the connection is made say what went wrong with the reply.
TEST_F(Transport, ReplyNotHttpOrBodyTooSlow) {
  const std::string stalled_head =
      "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"choices\":";
  struct Case {
    const char* name;
    std::string reply;
    bool hold_open;
    std::string openai;
    std::string gemini;
  };
  const std::vector<Case> cases = {
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n", false, "Request failed: the server's reply is not HTTP",
       "Request failed: the server's reply is not HTTP"},
      // The head arrived, so the body is read as the status asks; it never ends.
      {"success whose body stalls", "HTTP/1.1 200 OK\r\n" + stalled_head, true,
       "Parse error: the response body did not arrive in time",
       "Parse error: the response body did not arrive in time"},
      {"failure whose body stalls", "HTTP/1.1 500 Internal Server Error\r\n" + stalled_head, true,
       "OpenAI API Error: ", "Google API Error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpCapture raw(c.reply, c.hold_open);
    point_at(raw.base(), 500ms);
    for (auto* call : {&ask_openai, &ask_gemini}) {
      Outcome outcome = capture(call);
      expect_result(outcome.result, failure(call == &ask_openai ? c.openai : c.gemini));
      EXPECT_EQ(outcome.lines.size(), 1u);
    }
  }
}

TEST_F(Transport, BodyLargerThanTheLimit) {
  const std::size_t too_large = MAX_RESPONSE_BODY + 1;
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "Content-Length" : "chunked");
    server.handle([&](const httplib::Request&, httplib::Response& response) {
      auto provider = [too_large, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        static const std::string block(1 << 20, ' ');
        const std::size_t size = std::min(block.size(), too_large - sent);
        if (size == 0 || !sink.write(block.data(), size)) return false;
        sent += size;
        return true;
      };
      if (announced) {
        response.set_content_provider(too_large, "application/json",
                                      [provider](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
                                        return provider(0, sink);
                                      });
      } else {
        response.set_chunked_content_provider("application/json", provider);
      }
    });
    Outcome outcome = capture(&ask_openai);
    expect_result(outcome.result, failure("Parse error: the response body is larger than 64 MiB"));
  }
}

TEST_F(Transport, ControlCharacterInTheKeyBuildsNoRequest) {
  struct Case {
    const char* name;
    std::function<RewriteResult()> call;
  };
  const std::vector<Case> cases = {
      {"OpenAI key with a line feed", [] { return call_openai("sk-1\nX-Injected: 1", "m", "p", "t"); }},
      {"OpenAI key with DEL", [] { return call_openai("sk-1\x7f", "m", "p", "t"); }},
      {"Gemini key with a control inside",
       [] {
         return call_gemini(
             "sk\x01"
             "1",
             "m", "p", "t");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = capture(c.call, {"sk-1", "X-Injected"});
    expect_result(outcome.result,
                  failure("Request failed: the request could not be built: a header value holds a "
                          "control character"));
  }
  EXPECT_TRUE(server.arrived().empty());
}

TEST_F(Transport, Redirects) {
  HttpsServer elsewhere;  // another port: another origin
  elsewhere.script({{200, "application/json", OPENAI_OK}});
  struct Case {
    const char* name;
    int status;
    std::string location;
    std::string method;  // of the request that follows
    bool body_kept;
    bool credential_kept;
    bool to_elsewhere;
  };
  const std::vector<Case> cases = {
      {"307 repeats the POST", 307, "/moved", "POST", true, true, false},
      {"308 repeats the POST", 308, server.base() + "/moved", "POST", true, true, false},
      {"301 turns into GET", 301, "/moved", "GET", false, true, false},
      {"302 turns into GET", 302, "/moved", "GET", false, true, false},
      {"303 turns into GET", 303, "/moved", "GET", false, true, false},
      {"another origin gets no key", 307, elsewhere.base() + "/moved", "POST", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.handle([&](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/moved") {
        response.set_content(OPENAI_OK, "application/json");
      } else {
        response.status = c.status;
        response.set_header("Location", c.location);
      }
    });
    const std::size_t here = server.arrived().size();
    const std::size_t there = elsewhere.arrived().size();
    for (auto* call : {&ask_openai, &ask_gemini}) {
      Outcome outcome = capture(call);
      expect_result(outcome.result,
                    call == &ask_openai ? answer("ok") : failure("Failed to parse Google Gemini response"));
    }
    const std::vector<Arrived> first = server.arrived();
    const std::vector<Arrived> followed_at = c.to_elsewhere ? elsewhere.arrived() : first;
    std::vector<Arrived> followed;
    for (std::size_t i = c.to_elsewhere ? there : here; i < followed_at.size(); ++i) {
      if (followed_at[i].target == "/moved") followed.push_back(followed_at[i]);
    }
    ASSERT_EQ(followed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Arrived& request = followed[i];
      EXPECT_EQ(request.method, c.method);
      EXPECT_EQ(!request.body.empty(), c.body_kept);
      EXPECT_EQ(request.headers.count("Content-Type"), c.body_kept ? 1u : 0u);
      const char* credential = i == 0 ? "Authorization" : "x-goog-api-key";
      EXPECT_EQ(request.headers.count(credential), c.credential_kept ? 1u : 0u) << credential;
    }
  }
}

TEST_F(Transport, RedirectsThatAreNotFollowed) {
  struct Case {
    const char* name;
    std::string location;
    std::string message;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"endless", "/again", "Request failed: too many redirects", MAX_REDIRECTS + 1},
      {"other protocol", "ftp://127.0.0.1/file",
       "Request failed: the server redirected to an unsupported address", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.handle([&](const httplib::Request&, httplib::Response& response) {
      response.status = 307;
      response.set_header("Location", c.location);
    });
    const std::size_t before = server.arrived().size();
    Outcome outcome = capture(&ask_openai);
    expect_result(outcome.result, failure(c.message));
    EXPECT_EQ(server.arrived().size(), before + c.requests);
  }
}

// What the client itself writes, byte for byte: the key headers (an empty key
// still sends its header) and no header of its own beyond them.
TEST_F(Transport, HeaderLinesOnTheWire) {
  const std::string body = "{}";
  RawHttpCapture capture_server(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n" +
      body);
  point_at(capture_server.base());
  struct Case {
    const char* name;
    std::function<RewriteResult()> call;
    std::vector<std::string> lines;  // sorted, without Host and Content-Length
  };
  const std::vector<Case> cases = {
      {"OpenAI, empty key",
       [] { return call_openai("", "m", "p", "t"); },
       {"Accept: */*", "Authorization: Bearer ", "Content-Type: application/json"}},
      {"OpenAI, key unchanged",
       [] { return call_openai(" sk 1 ", "m", "p", "t"); },
       {"Accept: */*", "Authorization: Bearer  sk 1 ", "Content-Type: application/json"}},
      {"Gemini, empty key",
       [] { return call_gemini("", "m", "p", "t"); },
       {"Accept: */*", "Content-Type: application/json", "x-goog-api-key:"}},
      {"Gemini, key cleaned",
       [] { return call_gemini(" \tk e\ny \r\n", "m", "p", "t"); },
       {"Accept: */*", "Content-Type: application/json", "x-goog-api-key: k ey"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture(c.call);
    const std::string request = capture_server.requests().back();
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    std::vector<std::string> lines;
    for (std::size_t start = head.find("\r\n") + 2, end; start < head.size(); start = end + 2) {
      end = std::min(head.find("\r\n", start), head.size());
      const std::string line = head.substr(start, end - start);
      if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: ")) lines.push_back(line);
    }
    std::ranges::sort(lines);
    EXPECT_EQ(lines, c.lines);
  }
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnvironment {
 public:
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(Transport, ProxyFromHttpsProxy) {
  ConnectProxy proxy;
  ScopedEnvironment environment;
  environment.set("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  environment.set("no_proxy", nullptr);
  environment.set("NO_PROXY", nullptr);
  server.handle([](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.target == "/v1/chat/completions"
                             ? OPENAI_OK
                             : R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})",
                         "application/json");
  });
  for (auto* call : {&ask_openai, &ask_gemini}) {
    Outcome outcome = capture(call);
    expect_result(outcome.result, answer("ok"));
  }
  EXPECT_EQ(server.arrived().size(), 2u);

  // The test proxy relays to 127.0.0.1 only and refuses any other name.
  point_at("https://localhost:" + std::to_string(server.port()));
  Outcome refused = capture(&ask_openai);
  expect_result(refused.result, failure("Request failed: the proxy refused the connection (status 502)"));
  point_at(server.base());

  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 3u);
  for (const std::string& head : heads) {
    const std::string host = &head == &heads.back() ? "localhost:" : "127.0.0.1:";
    EXPECT_TRUE(head.starts_with("CONNECT " + host + std::to_string(server.port()) + " HTTP/1.1\r\n"))
        << head;
    EXPECT_EQ(head.find(KEY), std::string::npos) << "the proxy sees no key";
  }
}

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

// Without a CA file of its own the client trusts the system folder's hashed
// certificates and never parses the bundle file beside them: in a mount
// namespace whose /etc/ssl/certs holds the test CA as a hashed file and a
// bundle with only the untrusted server's certificate, the first server is
// trusted and the second is not.
TEST(Trust, SystemIssuersLookedUpInTheHashedFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("ravelo-ai-trust-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string hashed = hashed_name(certificates().ca_file);
  ASSERT_FALSE(hashed.empty());
  fs::copy_file(certificates().ca_file, folder / hashed);
  fs::copy_file(certificates().untrusted_cert, folder / "ca-certificates.crt");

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
      HttpsServer signed_by_ca;
      HttpsServer self_signed(/*trusted=*/false);
      const std::string ok = R"({"choices":[{"message":{"content":"ok"}}]})";
      signed_by_ca.script({{200, "application/json", ok}});
      self_signed.script({{200, "application/json", ok}});
      for (const HttpsServer* server : {&signed_by_ca, &self_signed}) {
        Endpoints endpoints;
        endpoints.openai_base = server->base();
        endpoints.connect_timeout = std::chrono::seconds(5);
        endpoints.total_timeout = std::chrono::seconds(20);
        for_tests::override_endpoints(endpoints);
        DiagCapture quiet;
        const RewriteResult result = ask_openai();
        report += (result ? "answer " + *result : result.error()) + "\n";
      }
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
  EXPECT_EQ(report, "answer ok\nRequest failed: the server's certificate could not be verified\n");
}

}  // namespace
}  // namespace ravelo::ai::test
