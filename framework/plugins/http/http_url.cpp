#include "http/http_url.h"

#include <cctype>
#include <charconv>

#include "common/text.h"

namespace quvo::plugins::http {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool sendable(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F;
}

// RFC 3986 remove_dot_segments, for resolving relative references only.
std::string remove_dot_segments(std::string_view input) {
  std::string out;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t next = input.find('/', 1);
      const std::size_t len = next == std::string_view::npos ? input.size() : next;
      out.append(input.substr(0, len));
      input.remove_prefix(len);
    }
  }
  return out;
}

}  // namespace

std::string HttpUrl::origin() const {
  return scheme + "://" + host + ":" + std::to_string(port);
}

std::string HttpUrl::text() const {
  return scheme + "://" + authority + target;
}

std::expected<HttpUrl, std::string> parse_http_url(std::string_view url) {
  const std::size_t fragment = url.find('#');
  const std::string_view without_fragment = url.substr(0, fragment);
  for (char c : without_fragment) {
    if (!sendable(c)) {
      return std::unexpected("URL holds a space, control or non-ASCII character: " +
                             std::string(url));
    }
  }
  const std::size_t colon = without_fragment.find("://");
  if (colon == std::string_view::npos) {
    return std::unexpected("not an absolute URL: " + std::string(url));
  }
  HttpUrl out;
  out.scheme = ascii_lower(without_fragment.substr(0, colon));
  if (out.scheme != "http" && out.scheme != "https") {
    return std::unexpected("only http and https URLs are supported: " + std::string(url));
  }
  std::string_view rest = without_fragment.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, end);
  out.target = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (out.target.front() == '?') {
    out.target = "/" + out.target;
  }
  out.path = out.target.substr(0, out.target.find('?'));
  if (authority.find('@') != std::string_view::npos) {
    return std::unexpected("URLs with user information are refused: " + std::string(url));
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::unexpected("malformed IPv6 host: " + std::string(url));
    }
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        return std::unexpected("malformed host: " + std::string(url));
      }
      port = after.substr(1);
      out.explicit_port = true;
    }
    for (char c : host.substr(1, host.size() - 2)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
        return std::unexpected("malformed IPv6 host: " + std::string(url));
      }
    }
  } else {
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
      out.explicit_port = true;
    }
    for (char c : host) {
      if (!is_host_char(c)) {
        return std::unexpected("malformed host: " + std::string(url));
      }
    }
  }
  if (host.empty() || host == "[]") {
    return std::unexpected("URL has no host: " + std::string(url));
  }
  out.host = ascii_lower(host);
  out.port = out.scheme == "https" ? 443 : 80;
  if (out.explicit_port) {
    unsigned value = 0;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || ptr != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return std::unexpected("malformed port: " + std::string(url));
    }
    out.port = value;
  }
  out.authority = std::string(authority);
  return out;
}

std::expected<HttpUrl, std::string> resolve_reference(const HttpUrl& base,
                                                      std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  const std::size_t scheme_end = reference.find(':');
  const std::size_t first_delimiter = reference.find_first_of("/?");
  if (scheme_end != std::string_view::npos &&
      (first_delimiter == std::string_view::npos || scheme_end < first_delimiter)) {
    return parse_http_url(reference);
  }
  if (reference.starts_with("//")) {
    return parse_http_url(base.scheme + ":" + std::string(reference));
  }
  const std::string prefix = base.scheme + "://" + base.authority;
  if (reference.empty()) {
    return parse_http_url(prefix + base.target);
  }
  if (reference.starts_with("?")) {
    return parse_http_url(prefix + base.path + std::string(reference));
  }
  const std::size_t query = reference.find('?');
  const std::string_view ref_path = reference.substr(0, query);
  const std::string_view ref_query =
      query == std::string_view::npos ? std::string_view{} : reference.substr(query);
  std::string merged;
  if (ref_path.starts_with("/")) {
    merged = std::string(ref_path);
  } else {
    merged = base.path.substr(0, base.path.rfind('/') + 1) + std::string(ref_path);
  }
  return parse_http_url(prefix + remove_dot_segments(merged) + std::string(ref_query));
}

}  // namespace quvo::plugins::http
