/*
 * Parses semantic version strings and orders them by precedence. parse() peels the text from the
 * right: build metadata first, then the pre-release, then the three numbers. The comparison relies
 * on what parse() has enforced, notably that numeric identifiers carry no leading zeros.
 */
#include "updater/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace quvo::plugins {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Refuses an empty string, a leading zero such as "01", and a value too large for unsigned long
// long; a single "0" passes.
std::expected<unsigned long long, std::string> number(std::string_view s, std::string_view whole) {
  unsigned long long value = 0;
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') ||
      std::from_chars(s.data(), s.data() + s.size(), value).ec != std::errc{}) {
    return std::unexpected("not a semantic version: \"" + std::string(whole) + "\"");
  }
  return value;
}

}  // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  const auto bad = [&] {
    return std::unexpected("not a semantic version: \"" + std::string(text) + "\"");
  };
  SemanticVersion v;
  v.text = std::string(text);
  std::string_view rest = text;
  // Build metadata may itself contain '-', so it must be cut off before the search for a
  // pre-release: "1.0.0+a-b" has none.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    while (true) {
      const std::size_t dot = build.find('.');
      if (!identifier_chars(build.substr(0, dot)))
        return bad();
      if (dot == std::string_view::npos)
        break;
      build.remove_prefix(dot + 1);
    }
  }
  std::string_view pre;
  // The first dash separates; later ones belong to the pre-release, so "1.0.0-a-b" yields "a-b".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty())
      return bad();
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return bad();
    parts[i] = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  auto major = number(parts[0], text), minor = number(parts[1], text),
       patch = number(parts[2], text);
  if (!major || !minor || !patch)
    return bad();
  v.major = *major, v.minor = *minor, v.patch = *patch;
  while (!pre.empty()) {
    const std::size_t dot = pre.find('.');
    const std::string_view id = pre.substr(0, dot);
    if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
      return bad();
    v.prerelease.emplace_back(id);
    if (dot == std::string_view::npos)
      break;
    pre.remove_prefix(dot + 1);
    // Catches a trailing dot as in "1.0.0-x.", which the loop condition would otherwise accept as
    // the end.
    if (pre.empty())
      return bad();
  }
  return v;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0) {
    return c;
  }
  if (prerelease.empty() || other.prerelease.empty()) {
    // A release ranks above any of its pre-releases.
    return other.prerelease.size() == prerelease.size() ? std::strong_ordering::equal
           : prerelease.empty()                         ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < std::min(prerelease.size(), other.prerelease.size()); ++i) {
    const std::string& a = prerelease[i];
    const std::string& b = other.prerelease[i];
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
      // Without leading zeros the longer digit string is the larger number, so "11" beats "2" and
      // no conversion can overflow. Equal lengths compare correctly as text.
      if (a.size() != b.size())
        return a.size() <=> b.size();
      if (auto c = a <=> b; c != 0)
        return c;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters or dashes.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a <=> b; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list wins: "alpha" < "alpha.1".
  return prerelease.size() <=> other.prerelease.size();
}

}  // namespace quvo::plugins
