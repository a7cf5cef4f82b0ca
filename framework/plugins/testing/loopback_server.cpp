/*
 * Runs a small HTTP/1.1 server on the loopback address for tests. One thread accepts connections
 * and gives each its own worker, which parses requests, records them and sends what the handler
 * returns. The mutex guards the request log, the client list and the worker list during accepting.
 * Shutdown sets a flag, wakes the blocked sockets and joins the threads.
 */
#include "testing/loopback_server.h"

#include <algorithm>
#include <chrono>

#include "common/text.h"

namespace quvo::plugins::testing {

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give "".
std::string SeenRequest::header(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (ascii_lower(n) == wanted)
      return v;
  }
  return "";
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = listen_loopback(port_);
  // Started last, because the loop uses the listener straight away.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The flag comes first so that woken threads see it. The lock is dropped before joining, as
// workers take it on their way out, and the acceptor is joined before the workers because it can
// still add to their list.
LoopbackServer::~LoopbackServer() {
  stopping_ = true;
  shutdown_socket(listener_);
  close_socket(listener_);
  {
    std::lock_guard lock(mutex_);
    for (SocketHandle c : clients_)
      shutdown_socket(c);
  }
  acceptor_.join();
  for (auto& w : workers_)
    w.join();
}

std::string LoopbackServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::accept_loop() {
  while (!stopping_) {
    const SocketHandle c = accept_client(listener_);
    if (c == kNoSocket) {
      if (stopping_)
        return;
      continue;
    }
    std::lock_guard lock(mutex_);
    // Checked again under the lock: a client accepted during shutdown is either listed in time for
    // the destructor to shut it down, or closed here.
    if (stopping_) {
      close_socket(c);
      return;
    }
    clients_.push_back(c);
    const int number = ++connections_;
    workers_.emplace_back([this, c, number] { serve(c, number); });
  }
}

// Serves one connection until the client leaves, the server stops or a reply asks to close. The
// number tells tests which requests shared a connection.
void LoopbackServer::serve(SocketHandle client, int number) {
  // Idle keep-alive connections must not hold the server's shutdown.
  const auto receive = [&](char* into, std::size_t size) -> long {
    while (!wait_readable(client, 50)) {
      if (stopping_)
        return 0;
    }
    return receive_some(client, into, size);
  };
  // Lives across requests: bytes read beyond one request are the start of the next.
  std::string buffer;
  char chunk[65536];
  while (!stopping_) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const long n = receive(chunk, sizeof chunk);
      if (n <= 0)
        goto done;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    {
      SeenRequest req;
      req.connection = number;
      const std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string request_line = head.substr(0, line_end);
      const std::size_t sp1 = request_line.find(' ');
      const std::size_t sp2 = request_line.rfind(' ');
      req.method = request_line.substr(0, sp1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
      // position 4.
      req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      // line_end sits on the break before the next header. The head was cut before its final blank
      // line, so the last header ends at npos.
      while (line_end != std::string::npos) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(
            line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          value.erase(0, value.find_first_not_of(' '));
          req.headers.emplace_back(line.substr(0, colon), value);
        }
        line_end = next;
      }
      const std::string length = req.header("content-length");
      const std::size_t body_size = length.empty() ? 0 : std::stoul(length);
      while (buffer.size() < body_size) {
        const long n = receive(chunk, sizeof chunk);
        if (n <= 0)
          goto done;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      req.body = buffer.substr(0, body_size);
      buffer.erase(0, body_size);
      {
        // Logged before the handler runs, so a client that has its reply finds the request in
        // requests(). The handler itself runs unlocked and may be called from several workers at
        // once.
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      const Reply reply = handler_(req);
      // A generated body takes precedence over a given one.
      const std::size_t length_out =
          reply.generated_bytes > 0 ? reply.generated_bytes : reply.body.size();
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      bool has_length = false;
      for (const auto& [n, v] : reply.headers) {
        out += n + ": " + v + "\r\n";
        has_length = has_length || ascii_lower(n) == "content-length";
      }
      const bool bodiless = req.method == "HEAD" || reply.status == 204 || reply.status == 304;
      // HEAD still announces the length its body would have. A stalled or close-delimited reply
      // leaves it out, unless the handler set the header itself.
      if (!has_length && !reply.stall_after_head && !reply.close_delimited && reply.status != 204 &&
          reply.status != 304) {
        out += "Content-Length: " + std::to_string(length_out) + "\r\n";
      }
      if (reply.close || reply.close_delimited)
        out += "Connection: close\r\n";
      out += "\r\n";
      if (!send_all(client, out.data(), out.size()))
        goto done;
      // Keeps the connection open without a body, discarding input until the client closes or the
      // server stops.
      if (reply.stall_after_head) {
        while (!stopping_ && receive(chunk, sizeof chunk) > 0) {
        }
        goto done;
      }
      if (!bodiless) {
        if (reply.generated_bytes > 0) {
          std::string piece;
          for (std::size_t sent = 0; sent < reply.generated_bytes;) {
            // Sent in pieces to keep memory small: 100000 bytes go out as 65536 and 34464. The
            // pattern follows the absolute offset, so the split does not change the content.
            const std::size_t n = std::min<std::size_t>(65536, reply.generated_bytes - sent);
            piece.resize(n);
            for (std::size_t i = 0; i < n; ++i)
              piece[i] = static_cast<char>(pattern_byte(sent + i));
            if (!send_all(client, piece.data(), n))
              goto done;
            sent += n;
          }
        } else if (!send_all(client, reply.body.data(), reply.body.size())) {
          goto done;
        }
      }
      if (reply.close || reply.close_delimited)
        goto done;
    }
  }
done:
  std::lock_guard lock(mutex_);
  // Unlisted before closing, under the lock, so the destructor cannot shut down a handle the
  // system has already reused.
  std::erase(clients_, client);
  shutdown_socket(client);
  close_socket(client);
}

}  // namespace quvo::plugins::testing
