// Measures the AI client against a plain-HTTP server on 127.0.0.1 that
// answers at once with a prepared chat-completions answer as long as the text:
//  - the ratio of a rewrite_text round trip to a bare libcurl POST of the same
//    body with the same headers (one easy handle per request for both);
//  - time per round trip for texts of 1 KB, 1 MB and 10 MB;
//  - peak memory above the baseline (the caller's text already allocated),
//    measured in a child process per size.
// Plain HTTP leaves out TLS, so the fixed cost the ratio divides by is the
// smallest it can be.

#include <curl/curl.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/endpoints.hpp"
#include "ai/rewrite.hpp"
#include "common/diag.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

const std::string KEY = "sk-bench-0000";
const std::string MODEL = "gpt-4o-mini";
const std::string PROMPT =
    "You are a text editor. Fix grammar, spelling, and punctuation errors. Return only the text.";

std::string make_text(std::size_t size) {
  const std::string sentence =
      "The quick brown fox jumps over the \"lazy\" dog; na\xC3\xAFve caf\xC3\xA9 prose.\n";
  std::string text;
  text.reserve(size + sentence.size());
  while (text.size() < size) text += sentence;
  text.resize(size);
  // Never end inside a UTF-8 sequence.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
  text.resize(size, '.');
  return text;
}

std::string request_body(const std::string& text) {
  json body = {{"messages", json::array({{{"content", PROMPT}, {"role", "system"}},
                                         {{"content", text}, {"role", "user"}}})},
               {"model", MODEL},
               {"temperature", 0.7}};
  return body.dump();
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline: what any client has to do to send this body and get the answer.
bool bare_post(const std::string& url, const std::string& body) {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + KEY).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  std::string answer;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return code == CURLE_OK && status == 200 && !answer.empty();
}

bool client_round_trip(const std::string& text) {
  const ravelo::ai::RewriteResult result = ravelo::ai::rewrite_text("openai", KEY, MODEL, PROMPT, text);
  return result.has_value() && result->size() == text.size();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// In a child: allocate the caller's text, reset the peak, make one call, and
// report how far the peak rose above the resident size before the call.
long peak_above_baseline_kib(std::size_t size) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // Large blocks always come from mmap and go back on free, so that the
    // resident size follows what is in use rather than what malloc keeps.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    const std::string text = make_text(size);
    client_round_trip(text);  // warm up: libraries, TLS and resolver state
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    const bool ok = client_round_trip(text);
    const long peak = status_kib("VmHWM:");
    const long rise = ok ? peak - before : -1;
    (void)!::write(pipe_ends[1], &rise, sizeof rise);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  long rise = -1;
  if (::read(pipe_ends[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  ::close(pipe_ends[0]);
  ::waitpid(child, nullptr, 0);
  return rise;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional argument: run only the size of that name ("1KB", "1MB", "10MB").
  const std::string only = argc > 1 ? argv[1] : "";
  curl_global_init(CURL_GLOBAL_DEFAULT);

  httplib::Server server;
  std::string answer;  // set before each measurement; the server only reads it
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(answer, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  ravelo::ai::Endpoints endpoints;
  endpoints.openai_base = base;
  ravelo::ai::for_tests::override_endpoints(endpoints);
  const std::string url = base + "/v1/chat/completions";
  ravelo::DiagCapture quiet;  // keep the client's diagnostic lines out of the figures

  struct Size {
    const char* name;
    std::size_t bytes;
    int rounds;
  };
  const Size sizes[] = {{"1 KB", 1024, 1000}, {"1 MB", 1024 * 1024, 60}, {"10 MB", 10 * 1024 * 1024, 12}};

  std::printf("%-6s %7s %10s %10s %7s %11s %14s %7s\n", "text", "rounds", "client ms", "bare ms", "ratio",
              "pair ratio", "peak above KiB", "x text");
  for (const Size& size : sizes) {
    std::string name = size.name;
    std::erase(name, ' ');
    if (!only.empty() && only != name) continue;
    const std::string text = make_text(size.bytes);
    answer = json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
    const std::string body = request_body(text);

    std::vector<double> client_ms, bare_ms, ratios;
    bool ok = client_round_trip(text) && bare_post(url, body);  // warm-up
    for (int round = 0; round < size.rounds && ok; ++round) {
      // Pairs in alternating order, so that neither side always runs on a
      // warm or a cold system.
      double client_time = 0, bare_time = 0;
      for (int side = 0; side < 2 && ok; ++side) {
        const bool client_now = (side == 0) == (round % 2 == 0);
        const auto start = Clock::now();
        ok = client_now ? client_round_trip(text) : bare_post(url, body);
        (client_now ? client_time : bare_time) =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      client_ms.push_back(client_time);
      bare_ms.push_back(bare_time);
      ratios.push_back(client_time / bare_time);
    }
    if (!ok) {
      std::fprintf(stderr, "round trip failed at %s\n", size.name);
      server.stop();
      serving.join();
      return 1;
    }
    const long rise = peak_above_baseline_kib(size.bytes);
    const double client = median(client_ms), bare = median(bare_ms);
    std::printf("%-6s %7d %10.3f %10.3f %7.3f %11.3f %14ld %7.2f\n", size.name, size.rounds, client, bare,
                client / bare, median(ratios), rise,
                static_cast<double>(rise) * 1024.0 / static_cast<double>(size.bytes));
  }
  std::printf(
      "(times are medians per round trip; ratio = client median / bare libcurl POST median, pair ratio =\n"
      " median of the per-round ratios; goal <= 1.10; peak above baseline goal <= 4x text)\n");

  server.stop();
  serving.join();
  curl_global_cleanup();
  return 0;
}
