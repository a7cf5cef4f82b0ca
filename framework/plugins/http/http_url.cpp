/*
 * Parses absolute http and https URLs and resolves redirect references against the URL they came
 * from. resolve_reference only builds an absolute text and returns it through parse_http_url, so a
 * redirect target passes the same checks as a URL given directly. Fragments are cut off before
 * anything is checked.
 */
#include "http/http_url.h"

#include <cctype>
#include <charconv>

#include "common/text.h"
#include "framework/url_pattern.h"

namespace quvo::plugins::http {
namespace {

// Accepts 0x21 to 0x7E, which leaves out the space, controls, DEL and bytes from 0x80 up.
bool sendable(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x7F;
}

// RFC 3986 remove_dot_segments, for resolving relative references only.
std::string remove_dot_segments(std::string_view input) {
  std::string out;
  // Each pass shortens the input, so the loop ends. "/a/b/../c" copies "/a" and "/b", drops "/b"
  // at "/../", then copies "/c", giving "/a/c".
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Removes two characters, not three, so the second slash stays to start the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t slash = out.rfind('/');
      // With nothing left to drop, the output just stays empty, so "/../x" gives "/x".
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts at 1 to skip the segment's own leading slash.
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
  const std::string_view without_fragment = url.substr(0, url.find('#'));
  for (char c : without_fragment) {
    if (!sendable(c)) {
      return std::unexpected("URL holds a space, control or non-ASCII character: " +
                             std::string(url));
    }
  }
  // The allow-list's own parse, so that what was matched is what goes out.
  auto parsed = framework::parse_url_for_matching(without_fragment);
  if (!parsed)
    return std::unexpected(parsed.error() + ": " + std::string(url));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected("only http and https URLs are supported: " + std::string(url));
  }
  HttpUrl out;
  out.scheme = parsed->scheme;
  out.host = parsed->host;
  out.authority = parsed->authority;
  out.target = parsed->target;
  out.path = parsed->path;
  out.explicit_port = parsed->port.has_value();
  // Catches "host:", where the port is missing after its colon, and port 0. An absent port does
  // not compare equal to 0.
  if ((!out.explicit_port && out.authority.ends_with(':')) || parsed->port == 0u) {
    return std::unexpected("malformed port: " + std::string(url));
  }
  out.port = parsed->port.value_or(out.scheme == "https" ? 443 : 80);
  return out;
}

std::expected<HttpUrl, std::string> resolve_reference(const HttpUrl& base,
                                                      std::string_view reference) {
  reference = reference.substr(0, reference.find('#'));
  const std::size_t scheme_end = reference.find(':');
  const std::size_t first_delimiter = reference.find_first_of("/?");
  // A colon marks a scheme only before the first '/' or '?', so "/a:b" and "?t=1:2" stay relative.
  if (scheme_end != std::string_view::npos &&
      (first_delimiter == std::string_view::npos || scheme_end < first_delimiter)) {
    return parse_http_url(reference);
  }
  if (reference.starts_with("//")) {
    return parse_http_url(base.scheme + ":" + std::string(reference));
  }
  const std::string prefix = base.scheme + "://" + base.authority;
  // An empty or fragment-only reference means the base itself, query included.
  if (reference.empty()) {
    return parse_http_url(prefix + base.target);
  }
  if (reference.starts_with("?")) {
    return parse_http_url(prefix + base.path + std::string(reference));
  }
  const std::size_t query = reference.find('?');
  // The query is split off so that dots inside it are not taken for path segments.
  const std::string_view ref_path = reference.substr(0, query);
  const std::string_view ref_query =
      query == std::string_view::npos ? std::string_view{} : reference.substr(query);
  std::string merged;
  if (ref_path.starts_with("/")) {
    merged = std::string(ref_path);
  } else {
    // Replaces the last segment: "c" against "/a/b" gives "/a/c". Without a slash, rfind's npos
    // plus 1 wraps to 0 and nothing of the base is kept.
    merged = base.path.substr(0, base.path.rfind('/') + 1) + std::string(ref_path);
  }
  return parse_http_url(prefix + remove_dot_segments(merged) + std::string(ref_query));
}

}  // namespace quvo::plugins::http
