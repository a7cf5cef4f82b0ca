// Test helper: a small HTTP/1.1 server on 127.0.0.1 with keep-alive, driven by a handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/socket_io.h"

namespace quvo::plugins::testing {

struct SeenRequest {
  std::string method;
  std::string target;  // exactly as on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // which accepted connection carried it (1, 2, ...)
  std::string header(std::string_view name) const;  // first match, case-insensitive; "" if none
};

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t generated_bytes = 0;  // instead of `body`: this many pattern bytes, in chunks
  bool stall_after_head = false;    // send the head, then nothing until the client leaves
  bool close = false;               // close the connection after the reply
  bool close_delimited = false;     // no Content-Length: the body ends when the connection closes
};

// The pattern byte at offset i of a generated body.
inline std::uint8_t pattern_byte(std::size_t i) {
  return static_cast<std::uint8_t>((i * 31 + 7) % 251);
}

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;
  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();

  std::string url(std::string_view target) const;  // http://127.0.0.1:<port><target>
  unsigned port() const { return port_; }
  std::vector<SeenRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(SocketHandle client, int number);

  Handler handler_;
  unsigned port_ = 0;
  SocketHandle listener_ = kNoSocket;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::vector<SocketHandle> clients_;
  std::vector<std::thread> workers_;
};

}  // namespace quvo::plugins::testing
