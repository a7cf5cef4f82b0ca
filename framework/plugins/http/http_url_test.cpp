/*
 * Pins parse_http_url and resolve_reference with tables of inputs, so a new rule is added as one
 * more row. The first table checks that only the host and the origin are normalised while
 * authority and target keep the spelling they came with. The second lists addresses that must fail
 * to parse, and the third resolves references against one base and compares the full text.
 */
#include "http/http_url.h"

#include <gtest/gtest.h>

namespace quvo::plugins::http {
namespace {

TEST(HttpUrl, KeepsTheTargetAndNormalisesOnlyWhatComparesOrigins) {
  struct Case {
    std::string url, host, authority, target, origin;
  };
  // The first row keeps its query order and loses its fragment; the third has no path, so the
  // target gains a slash, and no port, so the origin spells out 80. The last keeps %2F undecoded.
  const std::vector<Case> cases = {
      {"HTTPS://Api.Example.COM/admin/x?b=2&a=1#frag", "api.example.com", "Api.Example.COM",
       "/admin/x?b=2&a=1", "https://api.example.com:443"},
      {"http://127.0.0.1:10337", "127.0.0.1", "127.0.0.1:10337", "/", "http://127.0.0.1:10337"},
      {"http://h?q=1", "h", "h", "/?q=1", "http://h:80"},
      {"http://[::1]:8080/a/b%2F", "[::1]", "[::1]:8080", "/a/b%2F", "http://[::1]:8080"},
  };
  for (const auto& c : cases) {
    auto url = parse_http_url(c.url);
    // ASSERT leaves the test here, because the lines below dereference the result.
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->authority, c.authority) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
    EXPECT_EQ(url->origin(), c.origin) << c.url;
  }
}

TEST(HttpUrl, RefusesWhatCannotGoOutAsIs) {
  // Ports are tested just outside their range: 0 and 65536, one past the largest 16-bit value.
  for (const char* url :
       {"ftp://h/", "http://u@h/", "http://h:0/", "http://h:65536/", "http://h:/", "http://h:8x/",
        "http:///x", "http://[::1/", "http://h/a b", "http://h/\t", "http://h\\x/", "mailto:a@b",
        "h/x", "http://h/\xC3\xA4",
        // The allow-list's rules hold for every request: no dot segments, no broken escapes.
        "http://h/a/../b", "http://h/%2e%2E/x", "http://h/a%+f"}) {
    EXPECT_FALSE(parse_http_url(url)) << url;
  }
}

TEST(HttpUrl, ResolvesRedirectLocations) {
  const HttpUrl base = parse_http_url("https://api.example.com:8443/admin/v1/items?page=2").value();
  struct Case {
    std::string reference, resolved;
  };
  // The base path is /admin/v1/items: "next" replaces items, "../up" also removes v1, and
  // "?page=3" keeps the path and swaps the query.
  const std::vector<Case> cases = {
      {"http://other.example/x", "http://other.example/x"},
      {"//cdn.example/y", "https://cdn.example/y"},
      {"/esports/v1/z?k=1", "https://api.example.com:8443/esports/v1/z?k=1"},
      {"next", "https://api.example.com:8443/admin/v1/next"},
      {"../up#frag", "https://api.example.com:8443/admin/up"},
      {"?page=3", "https://api.example.com:8443/admin/v1/items?page=3"},
      {"", "https://api.example.com:8443/admin/v1/items?page=2"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_reference(base, c.reference);
    ASSERT_TRUE(resolved) << c.reference;
    EXPECT_EQ(resolved->text(), c.resolved) << c.reference;
  }
  EXPECT_FALSE(resolve_reference(base, "javascript:alert(1)"));
}

}  // namespace
}  // namespace quvo::plugins::http
