/*
 * Checks the date parser, the matching and replacement rules of the jar, and its file on disk. The
 * in-memory tests pass a fixed kNow, so their results do not depend on the clock. The file tests
 * use the real clock, because loading compares expiries with it, and they reopen the path with a
 * second jar to prove what was saved. Platform branches cover links and modes on POSIX and DPAPI
 * on Windows.
 */
#include "http/cookie_jar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "http/cookie_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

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
  // The hyphenated and asctime forms must give the same instant as the first. The refused ones
  // lack a time and a zone, have day 32, or match no field at all.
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
  // The stored cookies share one creation time, so path length orders them: 9, 6, 1 and 1, with
  // wide ahead of safe by insertion. "/administrator" gets no host=1 because a match must end at a
  // slash, and plain http loses safe.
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
  // Expiry 0 is past at kNow, so b never enters the jar.
  jar.store(u, "b=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT", kNow);
  jar.store(u, "c=1", kNow);
  EXPECT_EQ(jar.cookie_header(u, kNow), "a=1; c=1");
  // Same name, domain and path, so this replaces c. The next call deletes a, and c, having no
  // expiry, is still sent 61 seconds later.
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
  // Plain text fails on both platforms: Windows cannot unprotect it and POSIX cannot parse it, and
  // either counts as damage.
  std::ofstream(file, std::ios::trunc) << "{not json";
  CookieJar damaged(file);
  EXPECT_TRUE(damaged.last_error());
  EXPECT_EQ(damaged.cookie_header(u, now), "");
  damaged.store(u, "fresh=1; Max-Age=60", now);
  // A temporary jar reads the file afresh, showing that saving works again once the damaged file
  // is out of the way.
  EXPECT_EQ(CookieJar(file).cookie_header(u, now), "fresh=1");
  fs::remove_all(folder);
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a folder named after it, so tests do not share files. SetUp also removes the
// folder first, since an aborted run may have left one.
class CookieFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / ("quvo-cookie-file-" + std::string(info->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(CookieFile, ADamagedFileIsSetAsideAndTheJarStartsEmpty) {
  const fs::path file = folder_ / "cookies.json";
  const HttpUrl u = url("https://api.example.com/admin/login");
  // 4102444800000 is the start of 2100 in UTC. The expiry must lie ahead of the real clock,
  // because load() drops past cookies.
  const std::string good_cookie =
      R"({"name":"a","value":"1","domain":"api.example.com","hostOnly":true,"path":"/",)"
      R"("secure":false,"httpOnly":true,"expiresUnixMs":4102444800000,"createdUnixMs":1})";
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  // Written the way the jar writes (so DPAPI-protected on Windows): only the content is wrong.
  auto text = [&](std::string content) {
    // content is captured by value because the parameter is gone when the closure runs; file
    // outlives the closures, so a reference will do.
    return [&file, content] { ASSERT_TRUE(write_cookie_file(file, content)); };
  };
  // The wrong-type case puts a sound cookie first, so an empty jar there proves that one bad entry
  // rejects the whole list.
  std::vector<Case> cases = {
      {"a version that is a string", text(R"({"version":"1","cookies":[]})")},
      {"another version", text(R"({"version":2,"cookies":[]})")},
      {"cookies that are not a list", text(R"({"version":1,"cookies":{}})")},
      {"a cookie of the wrong shape", text(R"({"version":1,"cookies":[7]})")},
      {"a field of the wrong type",
       text(R"({"version":1,"cookies":[)" + good_cookie + R"(,{"name":1}]})")},
      {"an expiry that is text",
       text(R"({"version":1,"cookies":[{"name":"a","value":"1","domain":"d","hostOnly":true,)"
            R"("path":"/","secure":false,"httpOnly":true,"expiresUnixMs":"soon",)"
            R"("createdUnixMs":1}]})")},
      {"truncated", text(R"({"version":1,"cookies":[)" + good_cookie.substr(0, 40))},
      {"not JSON at all", text("\xFF\xFE garbage")},
      {"a folder in its place", [&] { fs::create_directories(file / "inner"); }},
#ifdef _WIN32
      {"plain text, not protected for this user",
       [&] { std::ofstream(file, std::ios::binary) << R"({"version":1,"cookies":[]})"; }},
#else
      {"a link in its place",
       [&] {
         std::ofstream(folder_ / "elsewhere.json") << R"({"version":1,"cookies":[]})";
         fs::create_symlink(folder_ / "elsewhere.json", file);
       }},
#endif
  };
  for (const Case& c : cases) {
    fs::remove_all(file);
    // A copy left by the previous case would satisfy the existence check below even if this case
    // set nothing aside.
    fs::remove_all(file.string() + ".damaged");
    c.damage();
    CookieJar jar(file);
    ASSERT_TRUE(jar.last_error()) << c.what;
    EXPECT_NE(jar.last_error()->find("damaged"), std::string::npos) << *jar.last_error();
    EXPECT_TRUE(jar.cookies().empty()) << c.what;
    // symlink_status looks at the entry itself, so a link that was set aside counts without being
    // followed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file.string() + ".damaged"))) << c.what;
    // The jar goes on with a fresh file of its own.
    jar.store(u, "fresh=1; Max-Age=60", unix_now_ms());
    EXPECT_EQ(CookieJar(file).cookie_header(u, unix_now_ms()), "fresh=1") << c.what;
  }
  // A sound file is read as it is.
  fs::remove_all(file);
  ASSERT_TRUE(write_cookie_file(file, R"({"version":1,"cookies":[)" + good_cookie + "]}"));
  CookieJar sound(file);
  EXPECT_FALSE(sound.last_error());
  EXPECT_EQ(sound.cookie_header(u, unix_now_ms()), "a=1");
}

TEST_F(CookieFile, TheJarAtRestIsTheOwnersAlone) {
  const fs::path folder = folder_ / "data";
  const fs::path file = folder / "cookies.json";
  const HttpUrl u = url("https://api.example.com/admin/login");
#ifndef _WIN32
  fs::create_directories(folder);
  // Opens the folder to group and others on purpose: the 0700 check at the end passes only if
  // saving tightens a folder that already exists.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // A temporary left by an earlier run, readable by all: never written into.
  std::ofstream(file.string() + ".tmp") << "stale";
  // Mode 0644 would survive if the writer reused this file, since the mode given to open applies
  // only on creation. The 0600 check below therefore shows that it was removed and made anew.
  fs::permissions(file.string() + ".tmp", fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
#endif
  {
    CookieJar jar(file);
    jar.store(u, "refresh=secret-refresh-token; Max-Age=600; HttpOnly", unix_now_ms());
    // The streamed part runs only on failure, when last_error() holds a value to dereference.
    EXPECT_FALSE(jar.last_error()) << *jar.last_error();
  }
  EXPECT_EQ(CookieJar(file).cookie_header(u, unix_now_ms()), "refresh=secret-refresh-token");
  // The final rename consumes the temporary, so none may be left after a good save.
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
#ifdef _WIN32
  EXPECT_EQ(contents(file).find("secret-refresh-token"), std::string::npos)
      << "the jar is DPAPI-protected, not plain text";
#else
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file-type bits and keeps the permissions with setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // On POSIX the text itself is stored as it is, so the modes checked above are what keeps others
  // out.
  EXPECT_NE(contents(file).find("secret-refresh-token"), std::string::npos);
#endif
}

}  // namespace
}  // namespace quvo::plugins::http
