// The HTTP/1.1 listeners (plain and TLS) that feed requests to the admin API.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http_types.h"

namespace quvo::server {

struct Endpoint {
  std::string host;
  uint16_t port = 0;
};
std::expected<Endpoint, std::string> parse_endpoint(const std::string& text);

struct HttpLimits {
  size_t body_bytes = 2 * 1024 * 1024;  // for routes whose plan names no bound of their own
  // Bodies over body_bytes (uploads on routes with a larger bound) share this much memory
  // while their requests run; one that does not fit is answered 503 before it is read.
  size_t upload_memory_bytes = 256 * 1024 * 1024;
  size_t header_bytes = 16 * 1024;
  std::chrono::seconds read_timeout{20};  // a stalled or slow client loses its connection
  std::chrono::seconds idle_timeout{60};  // between requests on a kept-alive connection
  size_t max_connections = 1024;          // further clients get a 503 and are closed
  int workers = 4;                        // threads that run handlers for signed-in routes
  int anonymous_workers = 2;              // threads for sign-in and the other public writes
  size_t queue_limit = 256;               // requests a lane holds before it answers 503
  // A refused body is read and dropped up to this much, so the client sees the refusal.
  size_t discard_bytes = 32 * 1024 * 1024;
  std::chrono::seconds linger{5};
  // Where the bodies of routes that take them into a file wait (HttpRequest::body_file).
  std::string spool_dir = "/tmp";
  // Nonzero: replaces those routes' own read deadline (tests).
  std::chrono::seconds file_body_timeout{0};
};

struct TlsFiles {
  std::string certificate_pem;
  std::string private_key_pem;
};

// Thread contract: plan() and transport_error() run on I/O threads and do no database work;
// admit() and handle() run on the worker threads of the request's lane. answer_at_once() runs
// on I/O threads for a request without a body whose plan says at_once; it only reads (in WAL
// mode a reader never waits for a writer) and gives way to handle() with nullopt.
class HttpApplicationPort {
 public:
  virtual ~HttpApplicationPort() = default;
  virtual RequestPlan plan(const HttpRequest& head) = 0;
  // A refusal for a request whose body is still unread (a rejected token, a missing
  // permission).
  virtual std::optional<HttpResponse> admit(const HttpRequest& head) = 0;
  virtual HttpResponse handle(const HttpRequest& request) = 0;
  virtual std::optional<HttpResponse> answer_at_once(const HttpRequest&) { return std::nullopt; }
  virtual HttpResponse transport_error(int status, const std::string& code,
                                       const std::string& message) = 0;
  // The 413 for a body over the route's bound, naming the bound.
  virtual HttpResponse body_too_large(size_t limit_bytes) = 0;
};

// Takes over WebSocket requests (communication/realtime_socket.h).
class WebSocketPort;

class HttpServer {
 public:
  static std::expected<std::unique_ptr<HttpServer>, std::string> create(
      HttpApplicationPort& app, const Endpoint& plain, const std::optional<Endpoint>& tls,
      const std::optional<TlsFiles>& tls_files, HttpLimits limits,
      WebSocketPort* websocket = nullptr);
  virtual ~HttpServer() = default;

  virtual uint16_t plain_port() const = 0;
  virtual std::optional<uint16_t> tls_port() const = 0;
  // Runs the listeners on `threads` threads until SIGINT or SIGTERM.
  virtual void run(int threads) = 0;
};

}  // namespace quvo::server
