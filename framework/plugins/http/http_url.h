// Absolute http(s) URLs as the HTTP client sends them: the request target is kept byte for byte.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quvo::plugins::http {

struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  unsigned port = 0;   // effective port
  bool explicit_port = false;
  std::string authority;  // host[:port] as given (the Host header)
  std::string target;     // path and query exactly as given; "/" when the path is empty
  std::string path;       // the target without its query

  std::string origin() const;  // scheme://host:port, for same-origin decisions
  std::string text() const;    // scheme://authority + target, without any fragment
};

// Refuses other schemes, user info, empty or malformed hosts and ports, and any
// byte the request line cannot carry as is (spaces, controls, non-ASCII): the
// target is never re-encoded, because signed requests bind it byte for byte.
std::expected<HttpUrl, std::string> parse_http_url(std::string_view url);

// Resolves a Location value against the URL it came from.
std::expected<HttpUrl, std::string> resolve_reference(const HttpUrl& base,
                                                      std::string_view reference);

}  // namespace quvo::plugins::http
