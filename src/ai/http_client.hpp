#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/endpoints.hpp"

namespace ravelo::ai {

// The largest response body kept. A 10 MB selection comes back as a JSON
// string of about the same size; even with every character written as an
// escape the answer stays below this, while a broken or hostile server
// cannot fill memory.
inline constexpr std::size_t MAX_RESPONSE_BODY = 64u * 1024u * 1024u;

// At most this many redirects are followed for one request.
inline constexpr int MAX_REDIRECTS = 10;

struct HttpHeader {
  std::string name;
  std::string value;
  // A credential is sent only to the origin of the original address: a
  // redirect to another scheme, host or port drops it.
  bool credential = false;
};

// A piece of the request body, borrowed from the caller until the call
// returns: the bytes as they are, or escaped for the inside of a JSON string
// (see append_json_escaped).
struct BodyPart {
  std::string_view bytes;
  bool json_escaped = false;
};

struct HttpRequest {
  std::string url;  // absolute http or https address
  std::vector<HttpHeader> headers;
  // The parts one after the other. They are escaped while they are sent, so
  // that a body holding a whole selection needs no buffer of its own.
  std::vector<BodyPart> body;
  // Called at most once, on the calling thread, when the body has gone out
  // whole and the head of a response that is not a followed redirect has
  // come: no resend can need the parts' bytes any more, so the caller may free
  // them. Must not throw.
  std::function<void()> body_sent;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // of the final response; empty when it has none
  std::string body;          // the bytes as they arrived
  // Set when the response head arrived but its body could not be read whole:
  // a short description of what failed. body then holds what did arrive.
  std::optional<std::string> body_error;
};

// The error is a short description of the step that failed, never libcurl's
// own text: no address, no host name, no header value.
using HttpResult = std::expected<HttpResponse, std::string>;

// POST with one easy handle made for this call and released before it returns.
// Proxies come from the environment. Trusted are the system's bundle and
// hashed folder, as libcurl's defaults name them, or SSL_CERT_FILE and
// SSL_CERT_DIR where set (or the endpoints' CA file). A body that stops
// arriving after the head ends the request after the endpoints' stall time;
// the head itself may take the whole time-out. Redirects (301, 302, 303,
// 307, 308) are followed the way the Fetch Standard does: 307 and 308 repeat
// the POST with its body, 301 and 302 turn a POST into a GET without body,
// 303 always does; credentials are dropped when the origin changes.
HttpResult http_post(HttpRequest request, const Endpoints& endpoints);

// Sets libcurl and TLS up and reads the trusted certificates now, so that the
// first request need not: meant for a thread of its own at start-up. Any
// thread, any number of times; requests made meanwhile wait for it.
void prepare_http_client();

}  // namespace ravelo::ai
