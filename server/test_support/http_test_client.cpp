/*
 * Sends one request per connection over a loopback socket and reads the reply until the server
 * closes it or time runs out. http_request() builds the text, raw_exchange() moves the bytes and
 * parse_response() splits them up. A failed connection or an incomplete head ends as status 0, not
 * as an exception. The source address is kept per thread, so each thread that needs one sets its
 * own.
 */
#include "test_support/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace quvo::server::testing {
namespace {

std::string lower(std::string s) {
  for (auto& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Empty leaves the choice of address to the system, and a new thread starts out empty.
thread_local std::string t_source_address;

}  // namespace

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!t_source_address.empty()) {
    sockaddr_in source{};
    // The port stays zero, so the system picks a free one for each connection.
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, t_source_address.c_str(), &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The address that was set before is kept and put back by the destructor, so scopes can nest. Both
// must run on the same thread, as each thread has its own value.
ScopedSourceAddress::ScopedSourceAddress(std::string address)
    : previous_(std::exchange(t_source_address, std::move(address))) {}

ScopedSourceAddress::~ScopedSourceAddress() {
  t_source_address = std::move(previous_);
}

std::optional<std::string> TestResponse::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name)
      return value;
  }
  return std::nullopt;
}

nlohmann::json TestResponse::json() const {
  return nlohmann::json::parse(body, nullptr, false);
}

std::optional<std::string> TestResponse::cookie(const std::string& name) const {
  for (const auto& [header, value] : headers) {
    if (header != "set-cookie")
      continue;
    // The "=" keeps "sid" from matching "sid2=...". For "sid=abc; Path=/" the semicolon is at 7,
    // so 7 - 3 - 1 = 3 characters are taken from position 4: "abc". Without a semicolon the rest
    // of the value is taken.
    if (value.rfind(name + "=", 0) == 0) {
      auto end = value.find(';');
      return value.substr(name.size() + 1, end == std::string::npos ? end : end - name.size() - 1);
    }
  }
  return std::nullopt;
}

std::string raw_exchange(uint16_t port, const std::string& bytes, int wait_ms, bool* peer_closed) {
  if (peer_closed != nullptr)
    *peer_closed = false;
  int fd = connect_loopback(port);
  if (fd < 0)
    return {};
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. After a failed send the loop below still collects a reply that was sent
    // early.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;  // the server may close early, for example on an oversized body
    sent += static_cast<size_t>(n);
  }
  std::string out;
  // One deadline covers the whole reply, so a server that sends a byte now and then cannot stretch
  // the wait. Time spent sending is not counted.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      break;
    char buffer[8192];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error such as a reset; both count as closed
    // by the peer.
    if (n <= 0) {
      if (peer_closed != nullptr)
        *peer_closed = true;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TestResponse parse_response(const std::string& raw) {
  TestResponse response;
  auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || raw.rfind("HTTP/1.", 0) != 0)
    return response;
  // In "HTTP/1.1 200 OK" the status starts at position 9, after the eight characters of the
  // version and a space.
  response.status = std::atoi(raw.substr(9, 3).c_str());
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    size_t end = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, end - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
      response.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    pos = end + 2;
  }
  response.body = raw.substr(head_end + 4);
  // Only ever shortens the body: bytes past the stated length are cut, while a body that arrived
  // incomplete stays short.
  if (auto length = response.header("content-length")) {
    response.body.resize(
        std::min(response.body.size(), static_cast<size_t>(std::atoll(length->c_str()))));
  }
  return response;
}

TestResponse http_request(uint16_t port, const std::string& method, const std::string& target,
                          const Headers& headers, const std::string& body) {
  // "Connection: close" matters for speed: raw_exchange() reads until the server closes, so a
  // connection kept alive would cost the full 60 seconds.
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) {
    request += name + ": " + value + "\r\n";
  }
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  return parse_response(raw_exchange(port, request, 60'000));
}

}  // namespace quvo::server::testing
