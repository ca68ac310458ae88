// Measures the AI client against a plain-HTTP server on 127.0.0.1 that
// answers at once with a prepared chat-completions answer as long as the text:
//  - the ratio of a rewrite_text round trip to the floor, a bare libcurl POST
//    of the same body with the same headers to the same server (one easy
//    handle per request for both), measured in the same run;
//  - time per round trip for texts of 1 KB, 1 MB and 10 MB;
//  - peak memory above the baseline (the caller's text already allocated)
//    over two calls, as a multiple of the text, measured in a child process
//    per size with the allocator's default settings, as the program has them.
// Plain HTTP leaves out TLS, so the fixed cost the ratio divides by is the
// smallest it can be. The server runs in a process of its own, so that its
// costs do not hang on what the client's allocations did to the heap.

#include <curl/curl.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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

struct Received {
  CURL* handle;
  std::string body;
};

// The answer in one buffer of the announced size, as a careful client keeps it.
std::size_t keep(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  if (received->body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(received->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) received->body.reserve(static_cast<std::size_t>(length));
  }
  received->body.append(data, size * count);
  return size * count;
}

// The baseline: what any client has to do to send this body and get the answer.
bool bare_post(const std::string& url, const std::string& body) {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + KEY).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  Received received{handle, {}};
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  return code == CURLE_OK && status == 200 && !received.body.empty();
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

void point_client_at(const std::string& base) {
  ravelo::ai::Endpoints endpoints;
  endpoints.openai_base = base;
  ravelo::ai::for_tests::override_endpoints(endpoints);
}

// Run as a fresh process (this program with --peak SIZE BASE), so that no
// heap is left over from the timed rounds: allocate the caller's text, warm
// up with a small call, reset the peak, make two calls, and print how far the
// peak rose above the resident size before them (KiB). The second call shows
// what the allocator keeps from the first.
int peak_child(std::size_t size, const std::string& base) {
  point_client_at(base);
  ravelo::DiagCapture quiet;
  const std::string text = make_text(size);
  client_round_trip(make_text(1024));  // libraries and resolver state
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kib("VmRSS:");
  const bool ok = client_round_trip(text) && client_round_trip(text);
  const long peak = status_kib("VmHWM:");
  std::printf("%ld\n", ok ? peak - before : -1);
  return ok ? 0 : 1;
}

// The server, run as this program with --serve SIZE: answers every POST with
// a chat-completions answer holding a text of that size, after printing its
// port. Runs until it is killed.
int serve(std::size_t size) {
  const std::string answer =
      json{{"choices", {{{"message", {{"role", "assistant"}, {"content", make_text(size)}}}}}}}.dump();
  httplib::Server server;
  server.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(answer, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  explicit ServerProcess(std::size_t size) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_ends[1], STDOUT_FILENO);
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
      const std::string bytes = std::to_string(size);
      ::execl("/proc/self/exe", "ai_bench", "--serve", bytes.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    std::FILE* out = ::fdopen(pipe_ends[0], "r");
    if (out == nullptr || std::fscanf(out, "%d", &port) != 1) port = 0;
    if (out != nullptr) std::fclose(out);
  }
  ~ServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
};

long peak_above_baseline_kib(std::size_t size, const std::string& base) {
  const std::string command =
      "/proc/" + std::to_string(::getpid()) + "/exe --peak " + std::to_string(size) + " " + base;
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long rise = -1;
  if (std::fscanf(child, "%ld", &rise) != 1) rise = -1;
  return ::pclose(child) == 0 ? rise : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Optional argument: run only the size of that name ("1KB", "1MB", "10MB").
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (argc == 4 && std::string(argv[1]) == "--peak") return peak_child(std::stoul(argv[2]), argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(std::stoul(argv[2]));
  const std::string only = argc > 1 ? argv[1] : "";
  ravelo::DiagCapture quiet;  // keep the client's diagnostic lines out of the figures

  struct Size {
    const char* name;
    std::size_t bytes;
    int rounds;
  };
  const Size sizes[] = {{"1 KB", 1024, 1000}, {"1 MB", 1024 * 1024, 60}, {"10 MB", 10 * 1024 * 1024, 30}};

  std::printf("%-6s %7s %10s %10s %7s %11s %9s %7s\n", "text", "rounds", "client ms", "floor ms", "ratio",
              "pair ratio", "peak MiB", "x text");
  for (const Size& size : sizes) {
    std::string name = size.name;
    std::erase(name, ' ');
    if (!only.empty() && only != name) continue;
    const ServerProcess server(size.bytes);
    if (server.port == 0) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port);
    point_client_at(base);
    const std::string url = base + "/v1/chat/completions";
    const std::string text = make_text(size.bytes);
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
      return 1;
    }
    const long rise = peak_above_baseline_kib(size.bytes, base);
    const double client = median(client_ms), bare = median(bare_ms);
    std::printf("%-6s %7d %10.3f %10.3f %7.3f %11.3f %9.2f %7.2f\n", size.name, size.rounds, client, bare,
                client / bare, median(ratios), static_cast<double>(rise) / 1024.0,
                static_cast<double>(rise) * 1024.0 / static_cast<double>(size.bytes));
  }
  std::printf(
      "floor: a bare libcurl POST of the same body to the same server, in the same run. Times are\n"
      "medians per round trip; ratio = client median / floor median; pair ratio = median of the\n"
      "per-round ratios (goal at 10 MB: <= 1.2). peak: the resident peak above the baseline over two\n"
      "calls, default allocator settings; x text = that peak / the text's size.\n");

  curl_global_cleanup();
  return 0;
}
