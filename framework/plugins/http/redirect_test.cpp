/*
 * Checks next_hop on its own, without a client: each test builds a request and a response head by
 * hand and inspects the request that comes back. The result has two layers, an error for a refused
 * hop and an empty optional for an answer that is no redirect, and the tests tell them apart.
 */
#include "http/redirect.h"

#include <gtest/gtest.h>

namespace quvo::plugins::http {
namespace {

// The header is spelled "Location" while next_hop looks for "location", so these tests also need a
// lookup that ignores case.
ResponseHead redirect(int status, std::string location) {
  return ResponseHead{status, "Moved", {{"Location", std::move(location)}}};
}

// Each header has its own fate: Authorization depends on the origin, Content-Type on the body, and
// X-Trace should survive.
Request post(std::string url) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = {
      {"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}, {"X-Trace", "1"}};
  r.body = {'{', '}'};
  return r;
}

bool has(const Request& r, std::string_view name) {
  return find_header(r.headers, name) != nullptr;
}

TEST(Redirect, RewritesMethodAndBodyTheWayBrowsersDo) {
  struct Case {
    int status;
    std::string method;
    bool keeps_body;
  };
  // The relative Location stays on the same origin, so only the status decides what changes;
  // Content-Type must go or stay together with the body.
  for (const Case& c : std::vector<Case>{{301, "GET", false},
                                         {302, "GET", false},
                                         {303, "GET", false},
                                         {307, "POST", true},
                                         {308, "POST", true}}) {
    auto next = next_hop(post("https://api.example.com/admin/a"), redirect(c.status, "/admin/b"));
    ASSERT_TRUE(next && *next) << c.status;
    EXPECT_EQ((*next)->url, "https://api.example.com/admin/b");
    EXPECT_EQ((*next)->method, c.method) << c.status;
    EXPECT_EQ(!(*next)->body.empty(), c.keeps_body) << c.status;
    EXPECT_EQ(has(**next, "content-type"), c.keeps_body) << c.status;
    EXPECT_TRUE(has(**next, "authorization")) << "same origin keeps it";
  }
}

TEST(Redirect, AnotherOriginLosesAuthorizationAndHttpsNeverStepsDown) {
  auto other =
      next_hop(post("https://api.example.com/admin/a"), redirect(307, "https://cdn.example.com/x"));
  ASSERT_TRUE(other && *other);
  EXPECT_FALSE(has(**other, "authorization"));
  EXPECT_TRUE(has(**other, "x-trace"));
  // Same host and scheme, but port 8443 instead of the default 443 makes it another origin.
  auto port = next_hop(post("https://api.example.com/admin/a"),
                       redirect(307, "https://api.example.com:8443/x"));
  ASSERT_TRUE(port && *port);
  EXPECT_FALSE(has(**port, "authorization"));

  auto down = next_hop(post("https://api.example.com/admin/a"),
                       redirect(302, "http://api.example.com/admin/b"));
  ASSERT_FALSE(down);
  EXPECT_NE(down.error().find("https to http"), std::string::npos);
  // Going up from http to https is allowed, unlike the step down above.
  auto up = next_hop(post("http://127.0.0.1:10337/admin/a"),
                     redirect(302, "https://api.example.com/admin/b"));
  EXPECT_TRUE(up && *up);
}

TEST(Redirect, OnlyRedirectsWithALocationAreFollowed) {
  // The star unwraps the expected, so these three lines assert an empty optional; the last line
  // has no star and asserts an error.
  EXPECT_FALSE(*next_hop(post("https://h/admin"), ResponseHead{200, "OK", {{"Location", "/x"}}}));
  EXPECT_FALSE(*next_hop(post("https://h/admin"), ResponseHead{302, "Found", {}}));
  EXPECT_FALSE(
      *next_hop(post("https://h/admin"), ResponseHead{304, "Not Modified", {{"Location", "/x"}}}));
  EXPECT_FALSE(next_hop(post("https://h/admin"), redirect(302, "ftp://h/file")));
}

}  // namespace
}  // namespace quvo::plugins::http
