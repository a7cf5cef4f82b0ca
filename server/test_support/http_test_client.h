// A small blocking HTTP/1.1 client over a loopback socket, for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct TestResponse {
  int status = 0;
  Headers headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& lower_name) const;
  nlohmann::json json() const;  // discarded value when the body is not JSON
  // The value of a cookie set by this response.
  std::optional<std::string> cookie(const std::string& name) const;
};

// While one lives, this thread's requests come from another loopback address (such as
// "127.0.0.2"), as if from another computer.
class ScopedSourceAddress {
 public:
  explicit ScopedSourceAddress(std::string address);
  ~ScopedSourceAddress();
  ScopedSourceAddress(const ScopedSourceAddress&) = delete;
  ScopedSourceAddress& operator=(const ScopedSourceAddress&) = delete;

 private:
  std::string previous_;
};

// A connected loopback socket (from this thread's source address), or -1.
int connect_loopback(uint16_t port);

TestResponse http_request(uint16_t port, const std::string& method, const std::string& target,
                          const Headers& headers = {}, const std::string& body = "");

// Sends raw bytes and returns everything the server sends back until it closes the connection
// or `wait_ms` pass.
// `peer_closed` tells whether the server closed the connection before `wait_ms` ran out.
std::string raw_exchange(uint16_t port, const std::string& bytes, int wait_ms,
                         bool* peer_closed = nullptr);

TestResponse parse_response(const std::string& raw);

}  // namespace quvo::server::testing
