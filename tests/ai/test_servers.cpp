/*
 * Runs the loopback servers the AI client tests talk to: a scripted HTTPS server on cpp-httplib, a
 * proxy that handles CONNECT and then relays bytes, a raw HTTP server that records requests byte
 * for byte, a listener that never accepts, and a port with nothing behind it. Certificates are
 * made once per process with the openssl command line in a temporary folder that is removed at
 * exit. The servers that answer start a thread in their constructor, and their destructor signals
 * it and joins it. What they record sits behind a mutex and is handed out as a copy.
 */
#include "test_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ravelo::ai::test {
namespace {

// Output is discarded; a nonzero exit throws, so set-up fails at once instead of later through a
// missing file.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test set-up command failed: " + command);
  }
}

// Builds, in this order, a CA, a server key and signing request, the server certificate signed by
// the CA, and a self-signed pair. The folder and everything in it go when the object is destroyed.
struct CertificateFolder {
  std::filesystem::path folder;
  Certificates files;

  CertificateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ravelo-ai-certs-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the writable buffer of pattern.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    const std::string dir = folder.string() + "/";
    // P-256 keys stored without a passphrase, so the server can load them unattended.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509 " + key + " -keyout " + dir + "ca.key -out " + dir +
        "ca.pem -days 2 -subj '/CN=Ravelo test CA'");
    run("openssl req " + key + " -keyout " + dir + "server.key -out " + dir +
        "server.csr -subj '/CN=127.0.0.1'");
    std::ofstream(dir + "ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    run("openssl x509 -req -in " + dir + "server.csr -CA " + dir + "ca.pem -CAkey " + dir +
        "ca.key -CAcreateserial -days 2 -extfile " + dir + "ext.cnf -out " + dir + "server.pem");
    // Same name and address as the server certificate, but self-signed, so a client can only
    // reject it for want of trust.
    run("openssl req -x509 " + key + " -keyout " + dir + "untrusted.key -out " + dir +
        "untrusted.pem -days 2 -subj '/CN=127.0.0.1' -addext subjectAltName=IP:127.0.0.1");
    files = {dir + "ca.pem", dir + "server.pem", dir + "server.key", dir + "untrusted.pem",
             dir + "untrusted.key"};
  }
  ~CertificateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

// The zeroed port lets the kernel choose a free one, which getsockname reads back into port.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Loops over partial sends and returns false on the first failing or zero send. MSG_NOSIGNAL makes
// a closed peer an error instead of a SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

// A function-local static: made on first call, once per process, and removed at static
// destruction.
const Certificates& certificates() {
  static CertificateFolder folder;
  return folder.files;
}

HttpsServer::HttpsServer(bool trusted)
    : server_(trusted ? certificates().server_cert.c_str() : certificates().untrusted_cert.c_str(),
              trusted ? certificates().server_key.c_str() : certificates().untrusted_key.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("the test server could not load its certificate");
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    this->serve(request, response);
  };
  // Every path of a POST or GET goes to serve.
  server_.Post(".*", serve);
  server_.Get(".*", serve);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server could not bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing to a server whose loop has not begun yet.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// closing_ is set and waiters woken before stop, so no handler stays blocked in hang while the
// server shuts down and its thread is joined.
HttpsServer::~HttpsServer() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  released_.notify_all();
  server_.stop();
  thread_.join();
}

// Restarts at the first reply. A handler set through handle still takes precedence.
void HttpsServer::script(std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
  next_reply_ = 0;
}

// From now on every request goes to this handler instead of the script.
void HttpsServer::handle(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void HttpsServer::hang() {
  std::lock_guard lock(mutex_);
  hanging_ = true;
}

std::vector<Arrived> HttpsServer::arrived() const {
  std::lock_guard lock(mutex_);
  return arrived_;
}

// Every request is recorded first, hung ones included. The handler is copied under the lock but
// called after it is released, so a handler that takes time, or calls arrived(), neither blocks
// other requests nor deadlocks.
void HttpsServer::serve(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  Reply reply;
  {
    std::unique_lock lock(mutex_);
    arrived_.push_back({request.method, request.target, request.headers, request.body});
    if (hanging_) {
      released_.wait(lock, [this] { return closing_; });
      return;
    }
    handler = handler_;
    if (!handler && !replies_.empty()) {
      // With three replies, requests one to three get replies 0 to 2, and every later request gets
      // reply 2 again. With no replies and no handler, the default Reply answers: status 200, a
      // JSON Content-Type and an empty body.
      reply = replies_[std::min(next_reply_, replies_.size() - 1)];
      ++next_reply_;
    }
  }
  if (handler) {
    handler(request, response);
    return;
  }
  response.status = reply.status;
  response.body = reply.body;
  if (!reply.content_type.empty()) response.set_header("Content-Type", reply.content_type);
}

ConnectProxy::ConnectProxy() {
  listener_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Accepting stops first, so no tunnel is added while they are joined. Shutting the sockets down
// wakes tunnels blocked in recv, and descriptors are closed only after every tunnel has ended, so
// none reads a closed or reused descriptor.
ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& tunnel : tunnels_) tunnel.join();
  for (int fd : sockets_) ::close(fd);
  ::close(listener_);
}

std::vector<std::string> ConnectProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void ConnectProxy::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms poll bounds how long a set stopping_ goes unnoticed.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    tunnels_.emplace_back([this, client] { tunnel(client); });
  }
}

void ConnectProxy::tunnel(int client) {
  std::string head;
  char buffer[16384];
  // Reads until the blank line that ends the request head; a peer that closes first ends the
  // tunnel unrecorded.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
  }
  // "CONNECT 127.0.0.1:PORT HTTP/1.1"; nothing but loopback is relayed.
  const std::string prefix = "CONNECT 127.0.0.1:";
  int upstream = -1;
  if (head.starts_with(prefix)) {
    const int port = std::atoi(head.c_str() + prefix.size());
    upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(upstream);
      upstream = -1;
    }
  }
  // Any other host, or a port that refuses, gets a 502; the client socket is closed by the
  // destructor.
  if (upstream < 0) {
    const std::string refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    send_all(client, refused.data(), refused.size());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Registered so the destructor shuts it down and closes it.
    sockets_.push_back(upstream);
  }
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  send_all(client, established.data(), established.size());
  // Whatever one end sends is written to the other. A read that returns zero or fails, or a send
  // that fails, ends the relay for both, and POLLHUP and POLLERR are watched so a closed end is
  // read and noticed.
  pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  bool open = true;
  while (open && !stopping_) {
    if (::poll(ends, 2, 50) <= 0) continue;
    for (int i = 0; i < 2 && open; ++i) {
      if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
      open = got > 0 && send_all(ends[1 - i].fd, buffer, static_cast<std::size_t>(got));
    }
  }
  ::shutdown(client, SHUT_RDWR);
  ::shutdown(upstream, SHUT_RDWR);
}

RawHttpCapture::RawHttpCapture(std::string response, bool hold_open, Pieces later)
    : response_(std::move(response)), hold_open_(hold_open), later_(std::move(later)) {
  listener_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

RawHttpCapture::~RawHttpCapture() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> RawHttpCapture::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Serves one connection at a time, one request per connection.
void RawHttpCapture::serve() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[16384];
    std::size_t wanted = std::string::npos;
    // Reads until the head and, if announced, the whole body are in. Example: a head whose blank
    // line starts at index 100 with "Content-Length: 2" gives wanted = 100 + 4 + 2 = 106. The
    // header is matched with this exact spelling only, and without it the head alone is waited
    // for.
    while (wanted == std::string::npos || request.size() < wanted) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        const std::size_t length = request.find("Content-Length: ");
        wanted = end + 4 + (length < end ? std::stoul(request.substr(length + 16)) : 0);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded before answering, so requests() called after the client returns already holds it.
      requests_.push_back(request);
    }
    bool sent = send_all(client, response_.data(), response_.size());
    // Each piece waits its pause first; a failed send or a stop ends the rest.
    for (const auto& [pause, piece] : later_) {
      if (!sent || stopping_) break;
      std::this_thread::sleep_for(pause);
      sent = send_all(client, piece.data(), piece.size());
    }
    // Waits for the client to close, polling so the destructor can still stop it.
    while (hold_open_ && !stopping_) {
      pollfd peer{client, POLLIN, 0};
      if (::poll(&peer, 1, 50) > 0 && ::recv(client, buffer, sizeof buffer, 0) <= 0) break;
    }
    ::close(client);
  }
}

// Listens but never accepts: the kernel completes handshakes into the backlog and nothing is ever
// read or written.
SilentListener::SilentListener() { listener_ = listen_on_loopback(port_); }
SilentListener::~SilentListener() { ::close(listener_); }

// The port is bound, read back and released, so nothing listens there unless another socket takes
// it meanwhile.
int closed_port() {
  int port = 0;
  const int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

}  // namespace ravelo::ai::test
