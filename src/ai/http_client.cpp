/*
 * Sends a POST through libcurl with one easy handle per call, and follows redirects in its own
 * loop instead of leaving them to libcurl. On each hop it rebuilds the header list (dropping
 * credentials when the origin changes, and body headers once the request has become a GET) and
 * takes the time left from one deadline. Within a hop the callbacks share one Transfer: on_header
 * tracks the status and the final head, on_body collects the body under a size cap, on_progress
 * detects a body that stops arriving, and BodyReader streams the parts, escaping JSON parts as it
 * goes. Failures are reported in this file's own wording through describe.
 */
#include "ai/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "ai/json_escape.hpp"
#include "ai/trust_store.hpp"

namespace ravelo::ai {
namespace {

using Clock = std::chrono::steady_clock;

// call_once runs curl_global_init a single time even when prepare_http_client and http_post start
// on different threads; its result is not checked.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release each libcurl object on every return path of http_post and
// origin_of.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Our own wording per error code: libcurl's messages name hosts and addresses.
std::string describe(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "the address uses an unsupported protocol";
    case CURLE_URL_MALFORMAT:
      return "the request address is not valid";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "could not resolve the proxy's name";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "could not resolve the server's name";
    case CURLE_COULDNT_CONNECT:
      return "could not connect to the server";
    case CURLE_WEIRD_SERVER_REPLY:
      return "the server sent an invalid response";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return "HTTP/2 protocol error";
    case CURLE_PARTIAL_FILE:
      return "the connection closed before the whole response arrived";
    case CURLE_WRITE_ERROR:
      return "the response could not be stored";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    case CURLE_OPERATION_TIMEDOUT:
      return "the request timed out";
    case CURLE_SSL_CONNECT_ERROR:
      return "the TLS handshake failed";
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return "the request could not be built";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without a response";
    case CURLE_SEND_ERROR:
      return "sending the request failed";
    case CURLE_RECV_ERROR:
      return "receiving the response failed";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's certificate could not be verified";
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return "TLS could not be set up";
    case CURLE_SSL_CACERT_BADFILE:
      return "the trusted certificates could not be loaded";
    case CURLE_BAD_CONTENT_ENCODING:
      return "the response has an unknown content encoding";
    case CURLE_FILESIZE_EXCEEDED:
      return "the response is too large";
    case CURLE_RANGE_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return "the request body could not be resent";
    case CURLE_PROXY:
      return "the proxy refused the connection";
    case CURLE_SSL_SHUTDOWN_FAILED:
      return "the TLS connection did not close cleanly";
    default:
      // A code not listed above is reported only by its number, which names no host.
      return "the transfer failed (error " + std::to_string(static_cast<int>(code)) + ")";
  }
}

// Field values may hold visible characters, blanks, tabs and bytes above
// ASCII; a control character could end the header line early and smuggle in
// another, so such a request is not built at all.
bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    // Tab is the only control byte let through; DEL (0x7f) is refused along with the whole
    // 0x00–0x1f range.
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

// Parses the address with libcurl's URL API. If any of the three parts cannot be read, the result
// is nullopt, which http_post treats as an unsupported redirect or as a changed origin. The scheme
// and host are lowered; the port stays text.
std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin origin;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &origin.scheme}, std::pair{CURLUPART_HOST, &origin.host},
        std::pair{CURLUPART_PORT, &origin.port}}) {
    char* text = nullptr;
    // CURLU_DEFAULT_PORT makes libcurl give the scheme's default port when the address names none.
    const unsigned flags = part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0u;
    if (curl_url_get(handle.get(), part, &text, flags) != CURLUE_OK) return std::nullopt;
    *out = text;
    // curl_url_get allocates the text, so it is freed with curl_free once it has been copied.
    curl_free(text);
  }
  std::ranges::transform(origin.scheme, origin.scheme.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  std::ranges::transform(origin.host, origin.host.begin(), [](unsigned char c) { return std::tolower(c); });
  return origin;
}

// Only the text is lowered, so the prefix must already be lowercase: "Content-Length: 5" matches
// "content-length:".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char got) {
           return std::tolower(static_cast<unsigned char>(got)) == wanted;
         });
}

// The same five statuses decide both whether a hop is followed and whether body_sent and
// body_error are held back for a response.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Per-attempt state that the callbacks share through their user pointers; http_post makes a new
// one for each hop.
struct Transfer {
  std::string body;
  long status = 0;         // of the head being read
  bool head_done = false;  // the final head: not an interim 1xx one
  bool interim = false;    // the head being read is an interim one
  bool body_out = false;   // the request body has been handed over whole
  bool too_large = false;
  bool stalled = false;
  Clock::duration stall_limit{};
  Clock::time_point last_data;
  // Points at the request's function only when the attempt sends a body.
  std::function<void()>* body_sent = nullptr;  // cleared once called

  // A server may answer before the upload ends, so both must have happened.
  void release_body_once_done() {
    // Called both at the end of a head and when the reader finishes, so the body is released by
    // whichever of the two comes second. A redirect head holds it back, because a 307 or 308 hop
    // sends the same bytes again.
    if (body_sent == nullptr || !body_out || !head_done || is_followed_redirect(status)) return;
    // exchange also empties the caller's function, so the Transfer of a later hop finds nothing to
    // call, and the function runs at most once across all redirects.
    std::function<void()> call = std::exchange(*body_sent, nullptr);
    body_sent = nullptr;
    if (call) call();
  }
};

// Reads the digits after the first space: "HTTP/2 200" gives 200. A line with no space or no
// digits gives 0.
long status_code(std::string_view line) {
  const std::size_t space = line.find(' ');
  long code = 0;
  if (space == std::string_view::npos) return code;
  (void)std::from_chars(line.data() + space + 1, line.data() + line.size(), code);
  return code;
}

// "HTTP/1.1 103 ..." or "HTTP/2 100": an informational head, after which the
// provider may still think for minutes.
bool interim_status(std::string_view line) {
  const std::size_t space = line.find(' ');
  return space != std::string_view::npos && line.size() > space + 1 && line[space + 1] == '1';
}

// libcurl passes each header line with its line ending, starting with the status line; a blank
// line ends a head.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response head (after an interim 1xx).
    transfer->head_done = false;
    transfer->interim = interim_status(line);
    transfer->status = status_code(line);
    // Each new head, such as the final one after a 100 or 103, starts the body over.
    transfer->body.clear();
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after an interim head leaves head_done false, so the stall check and the body
    // release wait for the final head.
    transfer->head_done = !transfer->interim;
    // The stall clock starts when the head ends, not when the request starts.
    transfer->last_data = Clock::now();
    transfer->release_body_once_done();
  } else if (starts_with_ci(line, "content-length:")) {
    // 15 is the length of "content-length:".
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::uint64_t announced = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    // Only a value that parses with at least one digit counts; any other value is ignored here,
    // and on_body's cap still applies.
    if (error == std::errc{} && end != value.data()) {
      if (announced > MAX_RESPONSE_BODY) {
        transfer->too_large = true;
        // Returning less than length makes libcurl abort with a write error; too_large then picks
        // the message.
        return 0;
      }
      transfer->body.reserve(static_cast<std::size_t>(announced));
    }
  }
  return length;
}

// The cap is checked before appending, so the body never grows beyond MAX_RESPONSE_BODY: a chunk
// that would pass it aborts the transfer instead of being cut short.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer->body.size() + length > MAX_RESPONSE_BODY) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  transfer->last_data = Clock::now();
  return length;
}

// The overall time-out covers the wait for the head; this one covers a body
// that stops arriving.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // libcurl calls this often even while no data flows. A non-zero return aborts the transfer, and
  // http_post turns that into a time-out through the stalled flag.
  if (transfer->head_done && Clock::now() - transfer->last_data >= transfer->stall_limit) {
    transfer->stalled = true;
    return 1;
  }
  return 0;
}

CURLcode on_ssl_context(CURL*, void* context, void* store) {
  // The set1 form adds a reference to the store instead of taking it over, so the shared store
  // outlives each handle's context.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// An empty path is passed to libcurl as null instead of as an empty string.
const char* or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Hands libcurl the body as it asks for it. Escaped parts are escaped a
// buffer's worth at a time; what does not fit waits for the next call.
class BodyReader {
 public:
  // Keeps references only: the parts and the Transfer must outlive the reader, and http_post keeps
  // both alive for the hop.
  BodyReader(const std::vector<BodyPart>& parts, Transfer& transfer) : parts_(parts), transfer_(transfer) {}

  // The exact escaped length is worked out in advance so that the announced body size matches the
  // bytes read will produce; json_escaped_size and append_json_escaped must agree.
  curl_off_t size() const {
    std::size_t total = 0;
    for (const BodyPart& part : parts_) {
      total += part.json_escaped ? json_escaped_size(part.bytes) : part.bytes.size();
    }
    return static_cast<curl_off_t>(total);
  }

  // Called through on_seek when libcurl rewinds to send the body again. Clearing body_out makes
  // the release wait for the resend to finish.
  void restart() {
    part_ = 0;
    offset_ = 0;
    pending_.clear();
    pending_offset_ = 0;
    transfer_.body_out = false;
  }

  // Fills up to capacity by first draining the pending escaped bytes, then either copying raw
  // bytes straight into the buffer or escaping the next slice into pending_. A return of 0 tells
  // libcurl the body is over.
  std::size_t read(char* buffer, std::size_t capacity) {
    std::size_t written = 0;
    while (written < capacity) {
      if (pending_offset_ < pending_.size()) {
        const std::size_t count = std::min(capacity - written, pending_.size() - pending_offset_);
        std::memcpy(buffer + written, pending_.data() + pending_offset_, count);
        pending_offset_ += count;
        written += count;
        continue;
      }
      if (part_ == parts_.size()) break;
      const BodyPart& part = parts_[part_];
      const std::size_t left = part.bytes.size() - offset_;
      if (part.json_escaped) {
        // The slice covers the room left but is never shorter than 64 bytes or the rest of the
        // part, and split_point moves its end back by at most three bytes, so each pass makes
        // progress. Example: with 10 bytes of room and 1000 left, the slice ends about 64 bytes
        // on, and the escaped bytes that do not fit wait in pending_.
        const std::size_t end =
            split_point(part.bytes, offset_ + std::min(left, std::max<std::size_t>(capacity - written, 64)));
        pending_.clear();
        pending_offset_ = 0;
        append_json_escaped(pending_, part.bytes.substr(offset_, end - offset_));
        offset_ = end;
      } else {
        const std::size_t count = std::min(capacity - written, left);
        std::memcpy(buffer + written, part.bytes.data() + offset_, count);
        offset_ += count;
        written += count;
      }
      // An empty part also lands here at once, so it is stepped over.
      if (offset_ == part.bytes.size()) {
        ++part_;
        offset_ = 0;
      }
    }
    // Set only when the pending bytes are gone too, and set again on libcurl's final read of 0.
    if (part_ == parts_.size() && pending_offset_ == pending_.size()) {
      transfer_.body_out = true;
      transfer_.release_body_once_done();
    }
    return written;
  }

 private:
  // Where a piece of the text may end without cutting a character or an
  // ill-formed run that is replaced as one: before a byte that is not a
  // continuation byte; or, where the three bytes before the end are all
  // continuation bytes, no run that began at a lead byte reaches it.
  static std::size_t split_point(std::string_view text, std::size_t end) {
    const auto continuation = [&](std::size_t at) {
      return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    // The loop looks at end and the three bytes before it. When end is already the length of the
    // text, it returns at once. Example: in "aé" (61 C3 A9), end 2 is a continuation byte, so the
    // result is 1 and the é is not cut.
    for (std::size_t at = end; at + 3 >= end && at > 0 && at < text.size(); --at) {
      if (!continuation(at)) return at;
    }
    return end;
  }

  const std::vector<BodyPart>& parts_;
  Transfer& transfer_;
  std::size_t part_ = 0;
  std::size_t offset_ = 0;  // in the current part
  // Escaped output of the latest slice; pending_offset_ counts how much of it has been handed
  // over.
  std::string pending_;     // escaped bytes not yet handed over
  std::size_t pending_offset_ = 0;
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  try {
    return static_cast<BodyReader*>(user)->read(buffer, size * count);
  } catch (const std::bad_alloc&) {
    // CURL_READFUNC_ABORT makes curl_easy_perform end with an aborted-by-callback code.
    return CURL_READFUNC_ABORT;  // nothing may unwind through libcurl
  }
}

int on_seek(void* user, curl_off_t offset, int origin) {
  // Only a rewind to the start can be done; for anything else libcurl is told it cannot seek, and
  // a resend that needs one fails with a code that describe words as "could not be resent".
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  static_cast<BodyReader*>(user)->restart();
  return CURL_SEEKFUNC_OK;
}

std::string too_large_text() {
  // With the 64 MiB cap this reads "larger than 64 MiB".
  return "the response body is larger than " + std::to_string(MAX_RESPONSE_BODY / (1024 * 1024)) + " MiB";
}

}  // namespace

void prepare_http_client() {
  global_init();
  (void)shared_trust_store();
}

// The request is taken by value so that the address and the body can be replaced or cleared
// between hops.
HttpResult http_post(HttpRequest request, const Endpoints& endpoints) {
  global_init();
  // The same headers are sent on every hop, so checking them once before any attempt is enough.
  for (const HttpHeader& header : request.headers) {
    if (!valid_header_value(header.value)) {
      return std::unexpected("the request could not be built: a header value holds a control character");
    }
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected("the HTTP client could not be created");
  CURL* handle = easy.get();

  // One deadline covers every hop, and each attempt gets only the time that is left.
  const auto deadline = Clock::now() + endpoints.total_timeout;
  TrustPaths trust;
  TrustStore store;
  // The system trust paths and the shared store are looked up only without a test CA file;
  // otherwise both stay empty.
  if (endpoints.ca_file.empty()) {
    trust = trust_paths();
    store = shared_trust_store();
  }
  std::optional<Origin> first_origin;  // worked out at the first redirect
  std::string url = std::move(request.url);
  bool post = true;
  // Once false it stays false for all later hops, even if a redirect leads back to the first
  // origin.
  bool keep_credentials = true;

  for (int redirects = 0;; ++redirects) {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Example: with a 300000 ms total and 299990 ms spent on earlier hops, this attempt gets 10
    // ms.
    if (remaining.count() <= 0) return std::unexpected("the request timed out");

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto add_line = [&](const std::string& line) {
      // On failure curl_slist_append returns null and leaves the old list intact; on success the
      // old head is released before reset, so the list is not freed while it is still linked in.
      curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
      if (grown == nullptr) return false;
      (void)header_list.release();
      header_list.reset(grown);
      return true;
    };
    bool built = true;
    for (const HttpHeader& header : request.headers) {
      if (header.credential && !keep_credentials) continue;
      // A request without a body carries no header about one.
      if (!post && starts_with_ci(header.name, "content-")) continue;
      // "Name:" with nothing after it would remove the header; "Name;" sends it empty.
      built = built && add_line(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // No "Expect: 100-continue" pause before large bodies.
    built = built && add_line("Expect:");
    // Because of the && chain, nothing more is appended after the first failed line.
    if (!built) return std::unexpected("out of memory");

    // A fresh Transfer and BodyReader for each hop; the callbacks reach them only during
    // curl_easy_perform.
    Transfer transfer;
    transfer.stall_limit = endpoints.body_stall_timeout;
    // After a hop has turned the request into a GET, body_sent is no longer wired up and so it is
    // never called.
    if (post) transfer.body_sent = &request.body_sent;
    BodyReader body(request.body, transfer);
    // Clears the options of the previous hop; the handle itself and its connections stay.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Only http and https are allowed; the target of each redirect is checked again further down.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // The target is already in its final form (dot segments resolved, encoded).
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // libcurl does not follow redirects itself; the loop does, so that it controls credentials,
    // method, body and deadline.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's CONNECT reply is kept from on_header, so its status line is not taken for the
    // server's head.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The connect time-out is never longer than the time left.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(endpoints.connect_timeout, remaining).count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (!endpoints.ca_file.empty()) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, endpoints.ca_file.c_str());
    } else {
      // The bundle is parsed once per process into the shared store (about
      // 140 certificates, some 20 ms), not by every handle; its folder is
      // read issuer by issuer as they are looked up. Without the hook (a TLS
      // library other than OpenSSL) libcurl reads both itself.
      const bool shared = store &&
                          curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context) == CURLE_OK &&
                          curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, store.get()) == CURLE_OK;
      // With the shared store in place, the file and folder are not loaded again for this handle;
      // the proxy's TLS is given the files directly.
      curl_easy_setopt(handle, CURLOPT_CAINFO, shared ? nullptr : or_null(trust.file));
      curl_easy_setopt(handle, CURLOPT_CAPATH, shared ? nullptr : or_null(trust.folder));
      curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, or_null(trust.file));
      curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, or_null(trust.folder));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // Without this the progress callback never runs and a stalled body is never noticed.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    if (post) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, &on_read);
      curl_easy_setopt(handle, CURLOPT_READDATA, &body);
      curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &on_seek);
      curl_easy_setopt(handle, CURLOPT_SEEKDATA, &body);
      // The size comes from BodyReader::size, so the announced length equals the escaped bytes
      // actually sent.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, body.size());
    } else {
      // Used after a 301, 302 or 303 hop; the content- headers were already left out when the list
      // was built.
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }

    CURLcode code = curl_easy_perform(handle);
    // A stall abort comes back as an aborted-by-callback code; mapping it to a time-out gives it
    // the time-out wording below.
    if (transfer.stalled) code = CURLE_OPERATION_TIMEDOUT;

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    const char* content_type = nullptr;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type);

    HttpResponse response;
    response.status = status;
    if (content_type != nullptr) response.content_type = content_type;

    if (code != CURLE_OK) {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      // A non-zero pretransfer time means the connection (and TLS) was set up before the transfer
      // failed.
      const bool connected = pretransfer != 0 || transfer.head_done;
      if (code == CURLE_OPERATION_TIMEDOUT && !transfer.head_done) {
        return std::unexpected(connected ? "the request timed out waiting for the response"
                                         : "the request timed out while connecting");
      }
      // The scheme was allowed, so a connection that ends in this code got
      // an answer that is not HTTP (libcurl reads it as HTTP/0.9).
      if (code == CURLE_UNSUPPORTED_PROTOCOL && connected) {
        return std::unexpected("the server's reply is not HTTP");
      }
      long proxy_status = 0;
      curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
      // A CONNECT status outside 2xx means the proxy turned the tunnel down.
      if (proxy_status != 0 && (proxy_status < 200 || proxy_status > 299)) {
        return std::unexpected("the proxy refused the connection (status " + std::to_string(proxy_status) +
                               ")");
      }
      // Once a final head has arrived, or the body went past the cap, the caller gets the response
      // with what did arrive and body_error set, instead of an error. A failure while reading a
      // redirect's head or body falls through to a plain error.
      if (transfer.too_large || (transfer.head_done && !is_followed_redirect(status))) {
        response.body_error = transfer.too_large                 ? too_large_text()
                              : code == CURLE_OPERATION_TIMEDOUT ? "the response body did not arrive in time"
                                                                 : describe(code);
        response.body = std::move(transfer.body);
        return response;
      }
      return std::unexpected(describe(code));
    }

    const char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    // A redirect status without a Location reaches the caller as it is, for example as a 302.
    if (!is_followed_redirect(status) || location == nullptr) {
      response.body = std::move(transfer.body);
      return response;
    }

    // redirects counts the hops already followed, so ten are followed and an eleventh redirect
    // fails.
    if (redirects == MAX_REDIRECTS) return std::unexpected(describe(CURLE_TOO_MANY_REDIRECTS));
    // On the first redirect url is still the original address, so that is the origin later hops
    // are compared with.
    if (redirects == 0) first_origin = origin_of(url);
    std::string next = location;
    const std::optional<Origin> next_origin = origin_of(next);
    if (!next_origin || (next_origin->scheme != "https" && next_origin->scheme != "http")) {
      return std::unexpected("the server redirected to an unsupported address");
    }
    // Each hop is compared with the original origin, not with the previous hop. For example,
    // moving from http to https on the same host changes the scheme, so credentials are dropped.
    if (!first_origin || *next_origin != *first_origin) keep_credentials = false;
    // 307 and 308 keep the method and the body. Once a hop has made the request a GET, post stays
    // false and the cleared body means the reader sends nothing.
    if (status == 303 || ((status == 301 || status == 302) && post)) {
      post = false;
      request.body.clear();
    }
    url = std::move(next);
  }
}

}  // namespace ravelo::ai
