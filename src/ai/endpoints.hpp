#pragma once

#include <chrono>
#include <string>

namespace ravelo::ai {

// The providers' public API hosts. Requests go to these and nowhere else; the
// program never takes them from a file or the environment.
inline constexpr const char* OPENAI_API_BASE = "https://api.openai.com";
inline constexpr const char* GEMINI_API_BASE = "https://generativelanguage.googleapis.com";

// A provider that accepts the connection but never answers must not hold the
// hotkey pipeline for ever. Thirty seconds is far beyond any healthy TCP and
// TLS set-up. Five minutes covers the longest answers the providers produce
// (tens of thousands of tokens) with room to spare.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{30'000};
inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT{300'000};
// Once the response head is in, the provider has done its thinking and the
// body streams out; a minute without a byte of it means it will not come.
inline constexpr std::chrono::milliseconds BODY_STALL_TIMEOUT{60'000};

struct Endpoints {
  std::string openai_base = OPENAI_API_BASE;  // scheme://host[:port], no path
  std::string gemini_base = GEMINI_API_BASE;
  std::string ca_file;  // empty: the system trust store
  std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
  std::chrono::milliseconds total_timeout = TOTAL_TIMEOUT;
  std::chrono::milliseconds body_stall_timeout = BODY_STALL_TIMEOUT;
};

// What the next request uses: the constants above unless a test replaced them.
Endpoints current_endpoints();

namespace for_tests {
// Points the client at test servers: other base addresses, a CA certificate
// file trusted instead of the system store, shorter time-outs. Affects every
// request started afterwards, from any thread.
void override_endpoints(Endpoints endpoints);
// Back to the built-in constants.
void restore_endpoints();
}  // namespace for_tests

}  // namespace ravelo::ai
