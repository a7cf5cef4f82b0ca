// URL patterns of the allow-lists (native HTTP, URL opener) and their matching.
//
// Rules, chosen so that a pattern can never be widened by a crafted URL:
// - the scheme is matched exactly (ASCII case-insensitively, as URLs define it);
// - a host of `*` matches exactly one authority: a host with an optional port, never spanning
//   "/", "?", "#" or "@"; a literal host is compared case-insensitively;
// - a pattern with an explicit port matches only that port; a pattern without one matches the
//   scheme's default port only, unless its host is `*`;
// - in the path, `*` matches any run of characters, "/" included; the rest is literal; a
//   pattern without a path ("https://*") matches any path;
// - query and fragment of the URL take no part in matching;
// - URLs with user info, or with "." / ".." path segments (also percent-encoded), are refused
//   whatever the patterns say.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quvo::framework {

struct ParsedUrl {
  std::string scheme;            // lower case
  std::string host;              // lower case, brackets kept for IPv6
  std::optional<unsigned> port;  // explicit port only
  std::string path;              // "/" when empty
  std::string authority;         // host[:port] exactly as given
  std::string target;            // path and query exactly as given; "/" when the path is empty
};

// Parses an absolute URL for matching; refuses what can never be allowed (see above). The one
// URL parser of the allow-list boundary: the HTTP client sends what this parse saw.
std::expected<ParsedUrl, std::string> parse_url_for_matching(std::string_view url);

// Percent-decodes fully; a malformed escape (not two hex digits) is an error.
std::expected<std::string, std::string> percent_decode(std::string_view text);

class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> parse(std::string_view pattern);
  bool matches(const ParsedUrl& url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;  // "*" for any authority
  std::optional<unsigned> port_;
  std::string path_;
};

// True when `url` parses and at least one pattern matches it.
bool url_allowed(std::span<const UrlPattern> patterns, std::string_view url);

}  // namespace quvo::framework
