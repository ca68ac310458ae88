#pragma once

// Servers on 127.0.0.1 for the AI client tests: an HTTPS server that records
// what arrived and answers from a script, a CONNECT proxy, and a listener
// that never answers.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ravelo::ai::test {

// Certificates made once per test process in a temporary folder: a CA that
// the client is told to trust, a server certificate for 127.0.0.1 signed by
// it, and a self-signed one that nothing trusts.
struct Certificates {
  std::string ca_file;
  std::string server_cert;
  std::string server_key;
  std::string untrusted_cert;
  std::string untrusted_key;
};
const Certificates& certificates();

struct Arrived {
  std::string method;
  std::string target;  // as sent: path and query, not decoded
  httplib::Headers headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string content_type = "application/json";  // empty: no Content-Type header
  std::string body;
};

class HttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpsServer(bool trusted = true);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Replies in order, one per request; the last one repeats.
  void script(std::vector<Reply> replies);
  // Or full control over the answer.
  void handle(Handler handler);
  // The next requests get no answer until the server is destroyed.
  void hang();

  std::vector<Arrived> arrived() const;

 private:
  void serve(const httplib::Request& request, httplib::Response& response);

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hanging_ = false;
  bool closing_ = false;
  std::vector<Reply> replies_;
  std::size_t next_reply_ = 0;
  Handler handler_;
  std::vector<Arrived> arrived_;
};

// A proxy that understands CONNECT only and then relays bytes both ways.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // Each tunnel's request head as it arrived ("CONNECT host:port HTTP/1.1\r\n...").
  std::vector<std::string> heads() const;

 private:
  void accept_loop();
  void tunnel(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<std::thread> tunnels_;
  std::vector<int> sockets_;
};

// Completes TCP handshakes (through the backlog) and never reads or writes.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

// Plain HTTP on 127.0.0.1 that keeps the request bytes exactly as they came
// (header parsers drop empty and trailing-blank values) and answers each
// request with the given raw response. With hold_open the connection then
// stays open until the client closes it, so a response cut short stalls.
class RawHttpCapture {
 public:
  // After the response, each piece is sent once its pause has passed.
  using Pieces = std::vector<std::pair<std::chrono::milliseconds, std::string>>;

  explicit RawHttpCapture(std::string response, bool hold_open = false, Pieces later = {});
  ~RawHttpCapture();
  RawHttpCapture(const RawHttpCapture&) = delete;
  RawHttpCapture& operator=(const RawHttpCapture&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;

 private:
  void serve();
  int listener_ = -1;
  int port_ = 0;
  std::string response_;
  bool hold_open_ = false;
  Pieces later_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

}  // namespace ravelo::ai::test
