// Semantic versions (major.minor.patch[-pre][+build]) and their precedence.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quvo::plugins {

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  std::string text;

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
  // Precedence as semver 2.0 defines it; build metadata takes no part.
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
  bool operator==(const SemanticVersion& other) const { return (*this <=> other) == 0; }
};

}  // namespace quvo::plugins
