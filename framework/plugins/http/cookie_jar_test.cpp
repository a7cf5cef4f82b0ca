#include "http/cookie_jar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quvo::plugins::http {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kNow = 1'800'000'000'000;  // 2027-01-15

HttpUrl url(const char* text) {
  return parse_http_url(text).value();
}

TEST(CookieDate, ParsesTheFormatsServersSend) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  const std::vector<Case> cases = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480000},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480000},
      {"Wed Oct 21 07:28:00 2015", 1445412480000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"21 Oct 2015", std::nullopt},
      {"Wed, 32 Oct 2015 07:28:00 GMT", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_cookie_date(c.text), c.ms) << c.text;
  }
}

TEST(CookieJar, SendsCookiesByDomainPathAndScheme) {
  CookieJar jar;
  const HttpUrl login = url("https://api.example.com/admin/login");
  jar.store(login, "host=1", kNow);                               // host-only, path /admin
  jar.store(login, "wide=2; Domain=.example.com; Path=/", kNow);  // all subdomains
  jar.store(login, "deep=3; Path=/admin/v1", kNow);
  jar.store(login, "safe=4; Secure; Path=/", kNow);
  jar.store(login, "foreign=5; Domain=other.com", kNow);  // not ours to set
  jar.store(login, "tld=6; Domain=com", kNow);
  jar.store(url("http://api.example.com/"), "insecure=7; Secure", kNow);
  jar.store(login, "novalue", kNow);
  struct Case {
    const char* url;
    const char* header;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/admin/v1/items", "deep=3; host=1; wide=2; safe=4"},
      {"https://api.example.com/administrator", "wide=2; safe=4"},
      {"http://api.example.com/admin/x", "host=1; wide=2"},
      {"https://www.example.com/admin", "wide=2"},  // host-only cookies stay on api.
      {"https://sub.api.example.com/admin", "wide=2"},
      {"https://example.org/", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jar.cookie_header(url(c.url), kNow), c.header) << c.url;
  }
}

TEST(CookieJar, ReplacesExpiresAndDeletes) {
  CookieJar jar;
  const HttpUrl u = url("http://127.0.0.1:10337/admin/login");
  jar.store(u, "a=1; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kNow);  // Max-Age wins
  jar.store(u, "b=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kNow);
  jar.store(u, "c=1", kNow);
  EXPECT_EQ(jar.cookie_header(u, kNow), "a=1; c=1");
  jar.store(u, "c=2", kNow + 1);
  jar.store(u, "a=; Max-Age=0", kNow + 1);
  EXPECT_EQ(jar.cookie_header(u, kNow + 1), "c=2");
  EXPECT_EQ(jar.cookie_header(u, kNow + 61'000), "c=2");
}

TEST(CookieJar, FileKeepsOnlyPersistentCookiesAndSurvivesDamage) {
  const fs::path folder = fs::temp_directory_path() / "quvo-cookie-jar-test";
  fs::remove_all(folder);
  const fs::path file = folder / "cookies.json";
  const HttpUrl u = url("https://api.example.com/admin/login");
  const std::int64_t now = unix_now_ms();
  {
    CookieJar jar(file);
    jar.store(u, "keep=1; Max-Age=3600; Path=/", now);
    jar.store(u, "session=1; Path=/", now);
    EXPECT_FALSE(jar.last_error());
  }
  {
    CookieJar reopened(file);
    EXPECT_EQ(reopened.cookie_header(u, now), "keep=1");
  }
  std::ofstream(file, std::ios::trunc) << "{not json";
  CookieJar damaged(file);
  EXPECT_TRUE(damaged.last_error());
  EXPECT_EQ(damaged.cookie_header(u, now), "");
  damaged.store(u, "fresh=1; Max-Age=60", now);
  EXPECT_EQ(CookieJar(file).cookie_header(u, now), "fresh=1");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quvo::plugins::http
