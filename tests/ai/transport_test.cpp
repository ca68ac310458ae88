/*
 * Exercises the HTTP transport under the OpenAI and Gemini calls: connection and certificate
 * failures, time-outs for the connection, the head and a stalled body, bodies cut short or too
 * large, control characters in a key, redirects, the exact head lines sent, tunnelling through
 * https_proxy, and when the caller's text is released. Each test points the client at a local
 * server, through the fixture, point_at or override_endpoints, and runs calls through capture.
 * Results are compared with exact messages, while counts of logged lines and arrived requests tell
 * retries and extra requests apart.
 */
#include "ai/http_client.hpp"
#include "ai_test_support.hpp"

#include <atomic>
#include <thread>

namespace ravelo::ai::test {
namespace {

using namespace std::chrono_literals;

// The smallest OpenAI success body; its answer is "ok".
const char* const OPENAI_OK = R"({"choices":[{"message":{"content":"ok"}}]})";

// Fixed arguments make both calls plain function pointers that the tests loop over.
RewriteResult ask_openai() { return call_openai(KEY, "gpt-test", "p", "t"); }
RewriteResult ask_gemini() { return call_gemini_with_fallback(KEY, "gemini-test", "p", "t"); }

class Transport : public ClientTest {};

// Four ways to fail before any reply, each with its own message. The two that need a time-out get
// 300 ms; the others fail fast and keep 20 s.
TEST_F(Transport, NoServerNoTrustNoTime) {
  SilentListener silent;
  HttpsServer untrusted(/*trusted=*/false);
  // A hung server finishes TLS but never answers, which separates waiting for the response from
  // the silent listener, where TCP connects through the backlog but TLS never completes.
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
      // One logged line per call: neither provider sends a second request, a Gemini fallback
      // included.
      EXPECT_EQ(outcome.lines.size(), 1u) << "a transport failure is not retried";
    }
  }
}

TEST_F(Transport, ConnectionDroppedMidBody) {
  for (int status : {200, 500}) {
    server.handle([status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      // 1000 bytes are announced but only 11 written; returning false ends the response after the
      // head has gone out.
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
  // Announces 100 bytes and sends 11; with hold_open the connection stays up, so the body stalls
  // instead of ending.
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
    // A new server for each case, with a 500 ms total time, enough for the stalled cases to fail
    // fast.
    RawHttpCapture raw(c.reply, c.hold_open);
    point_at(raw.base(), 500ms);
    for (auto* call : {&ask_openai, &ask_gemini}) {
      Outcome outcome = capture(call);
      // With a stalled failure body the message keeps its provider's prefix and has empty text
      // after it.
      expect_result(outcome.result, failure(call == &ask_openai ? c.openai : c.gemini));
      EXPECT_EQ(outcome.lines.size(), 1u);
    }
  }
}

// Once the head is in, a body that stops arriving ends the request after the
// stall time, long before the overall time-out; the wait for the head, an
// interim head included, and a body that keeps arriving slowly are not cut.
TEST_F(Transport, BodyThatStopsArriving) {
  using Pieces = RawHttpCapture::Pieces;
  // Every success case pauses 2500 ms, longer than the 1500 ms stall limit, so applying that limit
  // to the wait for the head would fail them. The failure cases must end near 1500 ms, far below
  // half of 45 s.
  const auto stall = 1500ms;
  const auto total = 45s;
  const std::string answer_body = OPENAI_OK;
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(answer_body.size()) + "\r\n\r\n";
  Pieces trickle;
  // OPENAI_OK is 42 bytes, so pieces are 42 / 8 + 1 = 6 bytes: seven of them 250 ms apart. They
  // take 1750 ms in all, beyond the stall limit, but no gap between two comes near it.
  for (std::size_t at = 0; at < answer_body.size(); at += answer_body.size() / 8 + 1) {
    trickle.emplace_back(250ms, answer_body.substr(at, answer_body.size() / 8 + 1));
  }
  const std::string stalled_head =
      "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"choices\":";
  struct Case {
    const char* name;
    std::string first;
    Pieces later;
    Expected expected;
  };
  const std::vector<Case> cases = {
      {"head after a long think", "", {{2500ms, head + answer_body}}, answer("ok")},
      {"interim head, then a long think",
       "HTTP/1.1 103 Early Hints\r\nLink: </x>; rel=preload\r\n\r\n",
       {{2500ms, head + answer_body}},
       answer("ok")},
      {"body arriving slowly", head, trickle, answer("ok")},
      {"success whose body stops",
       "HTTP/1.1 200 OK\r\n" + stalled_head,
       {},
       failure("Parse error: the response body did not arrive in time")},
      {"failure whose body stops",
       "HTTP/1.1 500 Internal Server Error\r\n" + stalled_head,
       {},
       failure("OpenAI API Error: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpCapture raw(c.first, /*hold_open=*/true, c.later);
    // Set directly, instead of through point_at, to give the body its own stall limit.
    Endpoints endpoints;
    endpoints.openai_base = raw.base();
    endpoints.total_timeout = total;
    endpoints.body_stall_timeout = stall;
    for_tests::override_endpoints(endpoints);
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = capture(&ask_openai);
    const auto took = std::chrono::steady_clock::now() - start;
    expect_result(outcome.result, c.expected);
    // Which limit ended it: the overall one would take all of its time.
    EXPECT_LT(took, total / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                               << " ms";
  }
}

// One byte over the limit, sent once with Content-Length and once chunked without any length, so
// the limit must hold while reading and not only against an announced size.
TEST_F(Transport, BodyLargerThanTheLimit) {
  const std::size_t too_large = MAX_RESPONSE_BODY + 1;
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "Content-Length" : "chunked");
    server.handle([&](const httplib::Request&, httplib::Response& response) {
      auto provider = [too_large, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
        // Shared by every call; each write takes up to 1 MiB from it.
        static const std::string block(1 << 20, ' ');
        // At 64 MiB, as the expected message names, that is 64 full blocks and then a final block
        // of one byte.
        const std::size_t size = std::min(block.size(), too_large - sent);
        // Ends once all is sent or the client stops reading.
        if (size == 0 || !sink.write(block.data(), size)) return false;
        sent += size;
        return true;
      };
      if (announced) {
        response.set_content_provider(too_large, "application/json",
                                      [provider](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
                                        // The offset is ignored; the provider keeps its own count
                                        // of bytes sent.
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

// A line feed in a key could add a header line of its own, and DEL counts as a control character
// too. Each call must fail before any connection, as the empty arrival list at the end shows.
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

// 307 and 308 repeat the POST with its body; 301, 302 and 303 follow with a GET and drop body and
// Content-Type. A different port is a different origin, where the credential header is dropped.
// Gemini follows the same redirects but gets an OpenAI body, hence its parse failure.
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
    // Only followed requests are counted, from this case's start on the server that received them.
    for (std::size_t i = c.to_elsewhere ? there : here; i < followed_at.size(); ++i) {
      if (followed_at[i].target == "/moved") followed.push_back(followed_at[i]);
    }
    // Two follow-ups, in call order: first the OpenAI one with Authorization, then the Gemini one
    // with x-goog-api-key.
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
  // Connection: close makes every call open a new connection, which this one-connection-at-a-time
  // server needs.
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
    // Starts after the request line; each pass takes the text up to the next CRLF or to the end of
    // the head.
    for (std::size_t start = head.find("\r\n") + 2, end; start < head.size(); start = end + 2) {
      end = std::min(head.find("\r\n", start), head.size());
      const std::string line = head.substr(start, end - start);
      if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: ")) lines.push_back(line);
    }
    std::ranges::sort(lines);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST_F(Transport, ProxyFromHttpsProxy) {
  ConnectProxy proxy;
  ScopedEnvironment environment;
  // no_proxy is cleared too, so loopback is not exempt from the proxy.
  environment.set("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  environment.set("no_proxy", nullptr);
  environment.set("NO_PROXY", nullptr);
  server.handle([](const httplib::Request& request, httplib::Response& response) {
    // The target tells the two providers apart, so each gets a body of its own shape.
    response.set_content(request.target == "/v1/chat/completions"
                             ? OPENAI_OK
                             : R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})",
                         "application/json");
  });
  for (auto* call : {&ask_openai, &ask_gemini}) {
    Outcome outcome = capture(call);
    expect_result(outcome.result, answer("ok"));
  }
  // Both calls reached the server, each through a tunnel.
  EXPECT_EQ(server.arrived().size(), 2u);

  // The test proxy relays to 127.0.0.1 only and refuses any other name.
  point_at("https://localhost:" + std::to_string(server.port()));
  Outcome refused = capture(&ask_openai);
  // The proxy's 502 to the CONNECT becomes a failure that names its status.
  expect_result(refused.result, failure("Request failed: the proxy refused the connection (status 502)"));
  point_at(server.base());

  const std::vector<std::string> heads = proxy.heads();
  ASSERT_EQ(heads.size(), 3u);
  for (const std::string& head : heads) {
    // Only the third head went to localhost. The key travels inside the TLS tunnel, so no head may
    // contain it.
    const std::string host = &head == &heads.back() ? "localhost:" : "127.0.0.1:";
    EXPECT_TRUE(head.starts_with("CONNECT " + host + std::to_string(server.port()) + " HTTP/1.1\r\n"))
        << head;
    EXPECT_EQ(head.find(KEY), std::string::npos) << "the proxy sees no key";
  }
}

// The caller may free the text as soon as no request can need it again: the
// last request that may carry it has sent it whole and its answer has begun.
// The last answer here holds back its second half until then.
TEST_F(Transport, TheTextIsLetGoOnceNoRequestCanNeedIt) {
  const std::string gemini_ok = R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})";
  const std::string quota = R"({"error":{"status":"RESOURCE_EXHAUSTED"}})";
  struct Case {
    const char* name;
    std::string provider;
    std::string model;
    std::vector<int> first_statuses;  // before the answer: 307 or 429
    std::string answer;
    std::vector<std::size_t> let_go_at;  // requests arrived by then, one entry per call
  };
  // The callback passed to rewrite_text records how many requests had arrived when it ran. Each
  // answer holds its second half back for up to 30 s until that callback has run, so a release
  // that came only after the whole answer would show up as held_back_until_let_go being false.
  const std::vector<Case> cases = {
      {"openai", "openai", "gpt-test", {}, OPENAI_OK, {1}},
      {"openai after a redirect that repeats the POST", "openai", "gpt-test", {307}, OPENAI_OK, {2}},
      {"gemini on the fallback model", "gemini", "gemini-2.5-flash", {}, gemini_ok, {1}},
      {"gemini after a quota failure", "gemini", "gemini-2.5-flash-lite", {429}, gemini_ok, {2}},
      // A failure there would send it again.
      {"gemini on a model that may fall back", "gemini", "gemini-2.5-flash-lite", {}, gemini_ok, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> let_go{false};
    std::atomic<bool> held_back_until_let_go{false};
    std::atomic<std::size_t> served{0};
    const std::size_t before = server.arrived().size();
    server.handle([&](const httplib::Request&, httplib::Response& response) {
      // The first statuses come first. A 307 sends the POST on to /moved, and a 429 leads Gemini
      // to a second request, as the expected count shows. Every such reply carries the quota body.
      const std::size_t index = served++;
      if (index < c.first_statuses.size()) {
        response.status = c.first_statuses[index];
        if (response.status == 307) response.set_header("Location", "/moved");
        response.set_content(quota, "application/json");
        return;
      }
      // With no release expected, the second half goes out at once instead of waiting out the 30
      // s.
      const bool wait = !c.let_go_at.empty();
      response.set_content_provider(c.answer.size(), "application/json",
                                    [&, wait](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      const std::size_t half = c.answer.size() / 2;
                                      // The first call, at offset 0, writes the first half; the
                                      // next comes at that offset. For the 42-byte OpenAI body,
                                      // half is 21.
                                      if (offset == 0) return sink.write(c.answer.data(), half);
                                      const auto deadline = std::chrono::steady_clock::now() + 30s;
                                      while (wait && !let_go && std::chrono::steady_clock::now() < deadline) {
                                        std::this_thread::sleep_for(5ms);
                                      }
                                      // Records whether the text had been released when the second
                                      // half went out.
                                      held_back_until_let_go = bool(let_go);
                                      return sink.write(c.answer.data() + half, c.answer.size() - half);
                                    });
    });
    std::vector<std::size_t> seen;
    Outcome outcome = capture([&] {
      return rewrite_text(c.provider, KEY, c.model, "p", "the text", [&] {
        // Counts from this case's start: after a 307 the release comes at 2.
        seen.push_back(server.arrived().size() - before);
        let_go = true;
      });
    });
    expect_result(outcome.result, answer("ok"));
    EXPECT_EQ(seen, c.let_go_at);
    EXPECT_EQ(held_back_until_let_go, !c.let_go_at.empty());
    // One request per first status, then the answer.
    EXPECT_EQ(server.arrived().size() - before, c.first_statuses.size() + 1);
  }
}

}  // namespace
}  // namespace ravelo::ai::test
