/*
 * Checks which URLs a list of allow patterns lets through. Texts go through UrlPattern::parse in
 * patterns(), and expect_cases() then asks url_allowed about one URL at a time against the whole
 * list, so a URL is expected to pass as soon as one pattern fits. The tests take the parts of a
 * URL in turn: authority, path, port, then patterns without a path and texts that must not parse.
 * No state is shared between the tests, so their order does not matter.
 */
#include "framework/url_pattern.h"

#include <gtest/gtest.h>

#include <vector>

namespace quvo::framework {
namespace {

// A text that does not parse is reported as a failure and left out, so the cases still run against
// the remaining patterns.
std::vector<UrlPattern> patterns(std::initializer_list<std::string_view> texts) {
  std::vector<UrlPattern> out;
  for (auto text : texts) {
    auto pattern = UrlPattern::parse(text);
    // error() may be read only when there is no value, hence the choice inside the message.
    EXPECT_TRUE(pattern.has_value()) << text << ": " << (pattern ? "" : pattern.error());
    if (pattern)
      out.push_back(*pattern);
  }
  return out;
}

// The views point at string literals, which outlive the table. The last field serves the failure
// message and takes no part in the check.
struct Case {
  std::string_view url;
  bool allowed;
  std::string_view why;
};

// EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
void expect_cases(const std::vector<UrlPattern>& list, const std::vector<Case>& cases) {
  for (const auto& [url, allowed, why] : cases) {
    EXPECT_EQ(url_allowed(list, url), allowed) << url << " (" << why << ")";
  }
}

TEST(UrlPattern, HostWildcardMatchesOneAuthorityOnly) {
  expect_cases(patterns({"https://*/admin/*"}),
               {
                   {"https://api.example.com/admin/login", true, "any host"},
                   {"https://api.example.com:8443/admin/login", true, "any port under *"},
                   {"https://[::1]:8443/admin/x", true, "IPv6 authority"},
                   {"HTTPS://API.EXAMPLE.COM/admin/x", true, "scheme and host are case-blind"},
                   {"https://evil.com/x/admin/y", false, "* never spans a /"},
                   {"https://evil.com?/admin/x", false, "* never spans a ?"},
                   {"https://evil.com#/admin/x", false, "* never spans a #"},
                   {"https://user@good.com/admin/x", false, "user info refused"},
                   {"https://good.com@evil.com/admin/x", false, "user info refused"},
                   {"https://:pw@good.com/admin/x", false, "user info refused"},
                   {"https:///admin/x", false, "empty host"},
                   {"https://evil.com\\@good.com/admin/x", false, "backslash refused"},
                   {"https://ev il.com/admin/x", false, "space refused"},
                   {"http://api.example.com/admin/login", false, "scheme matched exactly"},
                   {"wss://api.example.com/admin/login", false, "scheme matched exactly"},
                   {"https://good.com:99999/admin/x", false, "port out of range"},
                   {"https://good.com:8a/admin/x", false, "port not a number"},
               });
}

TEST(UrlPattern, PathWildcardSpansSlashesButDotSegmentsAreRefused) {
  expect_cases(patterns({"https://*/admin/*", "https://*/_health", "https://*/qv-esports-*"}),
               {
                   {"https://h/admin/", true, "empty run"},
                   {"https://h/admin/a/b/c", true, "* spans /"},
                   {"https://h/admin/x?next=/etc#frag", true, "query and fragment ignored"},
                   {"https://h/admin", false, "prefix needs its slash"},
                   {"https://h/administrator", false, "literal part is exact"},
                   {"https://h/Admin/x", false, "path is case-sensitive"},
                   {"https://h/_health", true, "exact path"},
                   {"https://h/_health/", false, "exact path has no tail"},
                   {"https://h/_health?x=1", true, "query ignored"},
                   {"https://h/qv-esports-files/a.png", true, "prefix pattern"},
                   {"https://h/admin/../secret", false, "dot-dot segment"},
                   {"https://h/admin/./x", false, "dot segment"},
                   {"https://h/admin/..", false, "trailing dot-dot"},
                   {"https://h/admin/%2e%2e/secret", false, "encoded dot-dot"},
                   {"https://h/admin/%2E./secret", false, "mixed encoded dot-dot"},
                   {"https://h/admin/x%2f..%2fsecret", false, "encoded slashes around dot-dot"},
                   {"https://h/admin/%zz", false, "malformed escape"},
                   {"https://h/admin/...", true, "three dots are a name"},
                   {"https://h/admin/..x", true, "dots inside a name"},
               });
}

TEST(UrlPattern, ExplicitPortMustMatchExactly) {
  // Ports compare as numbers, so 010337 equals 10337. A pattern with a literal host and no port
  // means the scheme's default: https accepts an explicit 443 and refuses 8443, unlike the * host
  // above.
  expect_cases(patterns({"http://127.0.0.1:10337/admin/*", "https://api.example.com/esports/*"}),
               {
                   {"http://127.0.0.1:10337/admin/login", true, "same port"},
                   {"http://127.0.0.1/admin/login", false, "default port is not 10337"},
                   {"http://127.0.0.1:10338/admin/login", false, "other port"},
                   {"http://127.0.0.1:010337/admin/login", true, "leading zero is the same port"},
                   {"https://api.example.com/esports/v1/x", true, "literal host"},
                   {"https://api.example.com:443/esports/v1/x", true, "explicit default port"},
                   {"https://api.example.com:8443/esports/v1/x", false, "literal host, other port"},
                   {"https://api.example.com.evil.com/esports/x", false, "literal host is exact"},
               });
}

TEST(UrlPattern, SchemeOnlyPatternAndBadPatterns) {
  // With no path in the pattern, a URL fits with or without a path of its own.
  expect_cases(patterns({"https://*"}), {{"https://example.com", true, "no path"},
                                         {"https://example.com/a/b?c", true, "any path"},
                                         {"mailto:someone@example.com", false, "other scheme"},
                                         {"http://example.com/", false, "other scheme"}});
  // In turn: empty, no scheme, a single slash after the scheme, a port that is no number, and a
  // scheme that starts with a digit.
  for (std::string_view bad : {"", "admin/*", "https:/x", "https://h:port/x", "1http://h/x"}) {
    EXPECT_FALSE(UrlPattern::parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quvo::framework
