/*
 * Decides whether a URL falls under an allow-list. Patterns and URLs pass through the same
 * split_url() and split_authority(), so both are cut at the same places, and scheme and host are
 * lowered on both sides. parse_url_for_matching() adds refusals that apply to URLs alone, then
 * UrlPattern::matches() compares scheme, port, host and path in turn. Errors travel back as text
 * in std::expected, and url_allowed() turns a failed parse into a plain no.
 */
#include "framework/url_pattern.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include "framework/str_cat.h"

namespace quvo::framework {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Host characters of a registered name or an IPv4 address; anything else (backslash, spaces,
// controls, percent escapes) could be read differently by the HTTP client.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Other schemes have no default port, which matches() must handle.
std::optional<unsigned> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Expects the decoded path, so "/a/%2e%2e/b" arrives as "/a/../b" and is caught. A backslash
// separates segments too, since an escaped one appears only after decoding. Names such as "..." or
// ".git" pass, because the whole segment must be a dot or two.
bool has_dot_segment(std::string_view decoded_path) {
  std::size_t start = 0;
  while (start <= decoded_path.size()) {
    std::size_t end = decoded_path.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = decoded_path.size();
    auto segment = decoded_path.substr(start, end - start);
    if (segment == "." || segment == "..")
      return true;
    start = end + 1;
  }
  return false;
}

// Splits "host[:port]" (IPv6 in brackets).
std::expected<std::pair<std::string, std::optional<unsigned>>, std::string> split_authority(
    std::string_view authority, bool allow_star) {
  std::string_view host = authority;
  std::string_view port_text;
  bool has_port = false;
  // Brackets are handled first because the address itself contains colons, which the port search
  // below would misread.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos)
      return std::unexpected("unterminated IPv6 address");
    host = authority.substr(0, close + 1);
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return std::unexpected("unexpected text after IPv6 address");
      port_text = rest.substr(1);
      has_port = true;
    }
    auto inner = host.substr(1, host.size() - 2);
    if (inner.empty() || !std::ranges::all_of(inner, [](char c) {
          return hex_value(c) >= 0 || c == ':' || c == '.';
        })) {
      return std::unexpected("malformed IPv6 address");
    }
  } else {
    // The last colon starts the port. In "a:b:80" the host becomes "a:b", which the character
    // check then refuses.
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty())
      return std::unexpected("empty host");
    // A star is accepted only as the entire host and only for patterns; "*.example.com" fails
    // because a star is not a host character.
    if (!(allow_star && host == "*") && !std::ranges::all_of(host, is_host_char)) {
      return std::unexpected(str_cat("invalid host \"", host, "\""));
    }
  }
  std::optional<unsigned> port;
  // An empty port, as in "host:", counts as no port given.
  if (has_port && !port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first non-digit without an error, so the end check is what refuses
    // "80x".
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value > 65535) {
      return std::unexpected(str_cat("invalid port \"", port_text, "\""));
    }
    port = value;
  }
  return std::pair{to_lower(host), port};
}

// The views point into the URL given to split_url(), which must outlive them.
struct Pieces {
  std::string_view scheme;
  std::string_view authority;
  std::string_view path;
  std::string_view target;  // path and query, without the fragment
};

std::expected<Pieces, std::string> split_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return std::unexpected("missing scheme");
  auto scheme = url.substr(0, colon);
  if (!std::ranges::all_of(scheme, is_scheme_char) ||
      !std::isalpha(static_cast<unsigned char>(scheme[0]))) {
    return std::unexpected("invalid scheme");
  }
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//"))
    return std::unexpected("missing \"//\" after the scheme");
  rest.remove_prefix(2);
  // A query or fragment may follow the host directly, so any of the three characters ends the
  // authority.
  auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  std::string_view path;
  std::string_view target;
  if (authority_end != std::string_view::npos) {
    target = rest.substr(authority_end);
    target = target.substr(0, target.find('#'));
  }
  if (target.starts_with('/'))
    path = target.substr(0, target.find('?'));
  return Pieces{scheme, authority, path, target};
}

// Greedy matching that returns only to the latest star. With "/a*c" and "/abcc", the star first
// takes nothing, then "b", and "c" matches the first c. One c is left over, so the star grows to
// "bc" and the last c completes the match.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Remembers where the star is and where its run begins in the text; the run starts out
      // empty.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character, and matching resumes just after
      // the star.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  // Stars left at the end match the empty run, so "/a*" accepts "/a".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" at the end is refused, while "%41" just fits.
    if (i + 2 >= text.size())
      return std::unexpected("malformed percent escape");
    int hi = hex_value(text[i + 1]);
    int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0)
      return std::unexpected("malformed percent escape");
    // For "%2F" this gives 2 * 16 + 15 = 47, the slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::expected<ParsedUrl, std::string> parse_url_for_matching(std::string_view url) {
  if (std::ranges::any_of(url, [](char c) {
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\';
      })) {
    return std::unexpected("URL contains spaces, control characters or backslashes");
  }
  auto pieces = split_url(url);
  if (!pieces)
    return std::unexpected(pieces.error());
  if (pieces->authority.find('@') != std::string_view::npos) {
    return std::unexpected("URL carries user info");
  }
  auto authority = split_authority(pieces->authority, false);
  if (!authority)
    return std::unexpected(authority.error());
  // The decoded form serves only the dot-segment check. The stored path keeps its escapes, so
  // patterns are compared with the URL as written.
  auto decoded = percent_decode(pieces->path);
  if (!decoded)
    return std::unexpected(decoded.error());
  if (has_dot_segment(*decoded))
    return std::unexpected("URL path has dot segments");
  ParsedUrl parsed;
  parsed.scheme = to_lower(pieces->scheme);
  parsed.host = std::move(authority->first);
  parsed.port = authority->second;
  parsed.path = pieces->path.empty() ? std::string("/") : std::string(pieces->path);
  parsed.authority = std::string(pieces->authority);
  parsed.target = std::string(pieces->target);
  // Turns "?q=1" into "/?q=1" and an empty target into "/".
  if (!parsed.target.starts_with('/'))
    parsed.target.insert(0, 1, '/');
  return parsed;
}

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view text) {
  auto pieces = split_url(text);
  if (!pieces)
    return std::unexpected(str_cat("pattern \"", text, "\": ", pieces.error()));
  // Here a lone star is a valid host, unlike in parse_url_for_matching().
  auto authority = split_authority(pieces->authority, true);
  if (!authority)
    return std::unexpected(str_cat("pattern \"", text, "\": ", authority.error()));
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.scheme_ = to_lower(pieces->scheme);
  pattern.host_ = std::move(authority->first);
  pattern.port_ = authority->second;
  // "https://*" names a whole scheme: without a path, any path matches.
  pattern.path_ = pieces->path.empty() ? std::string("/*") : std::string(pieces->path);
  return pattern;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  if (url.scheme != scheme_)
    return false;
  if (port_) {
    if (url.port.value_or(default_port(url.scheme).value_or(0)) != *port_)
      return false;
  } else if (host_ != "*") {
    auto wanted = default_port(scheme_);
    if (url.port && url.port != wanted)
      return false;
  }
  if (host_ != "*" && url.host != host_)
    return false;
  return glob_match(path_, url.path);
}

// An empty pattern list allows nothing.
bool url_allowed(std::span<const UrlPattern> patterns, std::string_view url) {
  auto parsed = parse_url_for_matching(url);
  if (!parsed)
    return false;
  return std::ranges::any_of(patterns, [&](const UrlPattern& p) { return p.matches(*parsed); });
}

}  // namespace quvo::framework
