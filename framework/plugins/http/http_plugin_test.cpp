/*
 * Drives the plugin as a page would, calling its operation handlers directly and watching what a
 * loopback server receives. The fixture sets the plugin up against a fake app with a fixed
 * allow-list, then keeps the operations by name. Most tests go through open, which runs fetch and
 * then fetch_send, and hand the rid it yields to read_all for the body. The server's record of
 * requests shows what really went out, so a refusal can be told apart from a request that was sent
 * and then failed.
 */
#include "http/http_plugin.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "framework/testing/fake_app.h"
#include "testing/loopback_server.h"

namespace quvo::plugins {
namespace {

using framework::InvokeRequest;
using framework::Json;
using framework::testing::FakeApp;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;
using testing::LoopbackServer;
using testing::Reply;
using testing::SeenRequest;

framework::AppContext context_with_allow_list() {
  framework::AppContext context;
  for (const char* pattern :
       {"http://127.0.0.1:10337/admin/*", "http://127.0.0.1:10337/esports/*",
        "http://localhost:10337/admin/*", "http://localhost:10337/esports/*", "http://*/admin/*",
        "http://*/esports/*", "http://*/_health", "http://*/qv-esports-*", "https://*/admin/*",
        "https://*/esports/*", "https://*/_health", "https://*/qv-esports-*"}) {
    // value() throws on a pattern that does not parse, so a typo in the list stops the fixture
    // instead of quietly shortening the list.
    context.http_allow_list.push_back(framework::UrlPattern::parse(pattern).value());
  }
  return context;
}

// Each test gets a fresh plugin, client and app, so rids, cookies and pending fetches do not carry
// over from one test to the next.
class HttpPluginTest : public ::testing::Test {
 protected:
  // Passing a client keeps the plugin from building its default one, whose cookie jar lives in the
  // app's data folder.
  HttpPluginTest()
      : plugin_(std::shared_ptr<http::HttpClient>(http::make_http_client({}))),
        app_(context_with_allow_list()) {
    // Set-up has to come before any operation runs. The check is an EXPECT because the ASSERT
    // macros return from the function and cannot be used in a constructor.
    framework::SetupControl control;
    EXPECT_TRUE(plugin_.setup(app_, control));
    // The map's pair builds its key before its value, so the name is copied out before the
    // operation is moved from.
    for (auto& op : plugin_.operations())
      ops_.emplace(op.name, std::move(op));
  }

  // Runs one operation and blocks until its reply arrives. It cannot be used for a call that is
  // meant to stay pending, because wait would hold up the test.
  framework::InvokeResult call(const std::string& op, framework::InvokeBody body,
                               framework::Headers headers = {}) {
    InvokeRequest request{"plugin:http|" + op, "main", std::move(body), std::move(headers)};
    ReplyCatcher catcher;
    // at() throws for an operation the plugin does not offer. The map is keyed by the bare name,
    // such as "fetch", while the request carries the full "plugin:http|fetch".
    ops_.at(op).handler(framework::OperationCall{app_, std::move(request), catcher.responder()});
    return catcher.wait();
  }
  // Only for a result already known to have succeeded and to hold JSON: dereferencing a rejection
  // is undefined, and std::get throws when the reply is bytes.
  Json json(const framework::InvokeResult& r) { return std::get<Json>(*r); }

  // fetch + fetch_send; the head, or the rejection.
  framework::InvokeResult open(Json meta, framework::Bytes body = {},
                               std::uint64_t* rid_out = nullptr) {
    // An empty body selects the plain JSON form of fetch. With a body, the bytes take the place of
    // the JSON, so the metadata moves to the x-quvo-fetch header.
    framework::InvokeResult created = body.empty()
                                          ? call("fetch", meta)
                                          : call("fetch", framework::InvokeBody{body},
                                                 {{"x-quvo-fetch", percent_encode(meta.dump())}});
    if (!created)
      return created;
    const auto rid = json(created)["rid"].get<std::uint64_t>();
    // Stored before sending, so the caller has the rid even when fetch_send is refused.
    if (rid_out)
      *rid_out = rid;
    return call("fetch_send", Json{{"rid", rid}});
  }
  // Reads like the page: until an empty answer, or until Content-Length bytes arrived.
  std::string read_all(std::uint64_t rid, std::optional<std::size_t> length = std::nullopt) {
    std::string out;
    // With a length the loop stops without one more read, since the plugin has dropped the rid by
    // then and would reject it. A length of 0 reads nothing.
    while (!length || out.size() < *length) {
      auto chunk = call("fetch_read_body", Json{{"rid", rid}});
      EXPECT_TRUE(chunk) << rejection(chunk);
      // EXPECT does not leave the function, so a rejected read has to return here before the
      // result is dereferenced. The caller gets the bytes read so far.
      if (!chunk)
        return out;
      const auto& bytes = std::get<framework::Bytes>(*chunk);
      if (bytes.empty())
        return out;
      out.append(bytes.begin(), bytes.end());
    }
    return out;
  }
  // Encodes everything but ASCII letters, digits, '-', '_' and '.', so JSON of any content fits in
  // a header value.
  static std::string percent_encode(const std::string& s) {
    std::string out;
    const char* hex = "0123456789ABCDEF";
    // Unsigned, because isalnum is undefined for negative values and the shift below must give an
    // index from 0 to 15. For '{', 0x7B, the indexes are 7 and 11, giving "%7B".
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        out.push_back(static_cast<char>(c));
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

  // The app (and with it the runtime, whose tasks use the plugin) goes first: a transfer may
  // still be winding down after the page read its last byte.
  HttpPlugin plugin_;
  FakeApp app_;
  // Declared last and so destroyed first: the handlers are gone before the app and the plugin they
  // work with.
  std::map<std::string, framework::Operation> ops_;
};

TEST_F(HttpPluginTest, RefusesUrlsOutsideTheAllowListWithoutTraffic) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  for (const char* target :
       {"/other", "/", "/administrator", "/admin", "/qv-other", "/admin/../etc"}) {
    auto created = call("fetch", Json{{"url", server.url(target)}});
    ASSERT_FALSE(created) << target;
    EXPECT_NE(rejection(created).find("not allowed"), std::string::npos) << rejection(created);
  }
  EXPECT_TRUE(server.requests().empty());
  // These only reach fetch, which checks and answers a rid, so accepting them sends nothing
  // either.
  for (const char* target :
       {"/admin/login", "/esports/v1/orders?page=1", "/_health", "/qv-esports-ping"}) {
    EXPECT_TRUE(call("fetch", Json{{"url", server.url(target)}})) << target;
  }
}

// The request body holds a zero byte and 0xFF, which would be cut or changed if either direction
// treated it as text.
TEST_F(HttpPluginTest, SendsBytesAndStreamsTheResponseWithEveryHeader) {
  LoopbackServer server([](const SeenRequest& req) {
    Reply r;
    r.status = 201;
    r.reason = "Created";
    r.headers = {{"X-Request-Id", "rq-9"}, {"Retry-After", "3"}, {"X-QV-Crypto-Key-Id", "k1"}};
    r.body = "echo:" + req.body;
    return r;
  });
  const framework::Bytes body = {'a', 0x00, 0xFF, 'z'};
  std::uint64_t rid = 0;
  auto head =
      open(Json{{"url", server.url("/esports/v1/echo?x=%2F")},
                {"method", "post"},
                {"headers", Json::array({Json::array({"Content-Type", "application/octet-stream"}),
                                         Json::array({"Host", "evil.example"})})}},
           body, &rid);
  // A rejection must stop the test here, because the json helper dereferences the result.
  ASSERT_TRUE(head) << rejection(head);
  EXPECT_EQ(json(head)["status"], 201);
  EXPECT_EQ(json(head)["statusText"], "Created");
  const Json headers = json(head)["headers"];
  // Compared by position: the server's headers must come first and in the order it sent them, not
  // just be present.
  EXPECT_EQ(headers[0], Json::array({"X-Request-Id", "rq-9"}));
  EXPECT_EQ(headers[1], Json::array({"Retry-After", "3"}));
  EXPECT_EQ(headers[2], Json::array({"X-QV-Crypto-Key-Id", "k1"}));
  // "echo:" is 5 bytes and the body 4, hence 9. The explicit length keeps the literal from ending
  // at its zero byte.
  EXPECT_EQ(read_all(rid, 9), std::string("echo:a\0\xFFz", 9));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The page gave the method as "post"; it goes out in upper case.
  EXPECT_EQ(seen[0].method, "POST");
  // "%2F" must arrive undecoded, as the target is kept byte for byte.
  EXPECT_EQ(seen[0].target, "/esports/v1/echo?x=%2F");
  // The Host header comes from the URL, and the one the page supplied is dropped.
  EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(server.port()));
  // The finished request is gone.
  EXPECT_FALSE(call("fetch_read_body", Json{{"rid", rid}}));
}

TEST_F(HttpPluginTest, ABodyWithoutALengthEndsWithAnEmptyRead) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.generated_bytes = 3 << 20;
    // Without a length the page cannot know when to stop, so read_all runs until the empty answer.
    // 3 << 20 is 3,145,728 bytes, enough to need a long stream of data.
    r.close_delimited = true;
    return r;
  });
  std::uint64_t rid = 0;
  auto head = open(Json{{"url", server.url("/admin/export")}}, {}, &rid);
  ASSERT_TRUE(head) << rejection(head);
  const std::string body = read_all(rid);
  ASSERT_EQ(body.size(), 3u << 20);
  // The cast matters where char is signed: a pattern byte above 127 would otherwise compare as a
  // negative number. The size assertion above keeps the index in range.
  EXPECT_EQ(static_cast<std::uint8_t>(body[12345]), testing::pattern_byte(12345));
  EXPECT_FALSE(call("fetch_read_body", Json{{"rid", rid}})) << "the ended request is gone";
}

TEST_F(HttpPluginTest, SetCookieStaysInTheJarAndNeverReachesThePage) {
  LoopbackServer server([](const SeenRequest& req) {
    Reply r;
    if (req.target == "/admin/login") {
      r.headers = {{"Set-Cookie", "refresh=r-1; Path=/admin; Max-Age=600; HttpOnly"},
                   {"set-cookie2", "legacy=1; Version=1"},
                   {"SET-COOKIE", "theme=dark; Path=/"},
                   {"X-Request-Id", "rq-1"}};
    }
    r.body = "cookie=" + req.header("cookie");
    return r;
  });
  auto head = open(Json{{"url", server.url("/admin/login")}});
  ASSERT_TRUE(head) << rejection(head);
  const Json headers = json(head)["headers"];
  for (const Json& header : headers) {
    // The server spells the names in mixed case, so they are lowered before comparing.
    const std::string name = ascii_lower(header[0].get<std::string>());
    EXPECT_NE(name, "set-cookie");
    EXPECT_NE(name, "set-cookie2");
  }
  EXPECT_NE(headers.dump().find("rq-1"), std::string::npos);
  // "rq-1" does not contain "r-1", so the request id, which must be present, cannot trip this
  // check.
  EXPECT_EQ(headers.dump().find("r-1"), std::string::npos);

  // The next request still carries what the page never saw.
  std::uint64_t rid = 0;
  ASSERT_TRUE(open(Json{{"url", server.url("/admin/me")}}, {}, &rid));
  // Both paths, /admin and /, cover /admin/me, and the cookie with the longer path comes first.
  // The set-cookie2 value is not expected back.
  const std::string expected = "cookie=refresh=r-1; theme=dark";
  EXPECT_EQ(read_all(rid, expected.size()), expected);
}

TEST_F(HttpPluginTest, ChecksEveryRedirectHopAgainstTheAllowList) {
  LoopbackServer server([](const SeenRequest& req) {
    Reply r;
    if (req.target == "/admin/to-outside") {
      r.status = 302;
      r.headers = {{"Location", "/private/data"}};
    } else if (req.target == "/admin/to-inside") {
      r.status = 303;
      r.headers = {{"Location", "/esports/v1/landed"}};
    } else {
      r.body = req.method + " " + req.target + " auth=" + req.header("authorization");
    }
    return r;
  });
  const Json auth = Json::array({Json::array({"Authorization", "Bearer t"})});
  // The relative Location resolves to the same server, so the allow-list is the only reason to
  // refuse it.
  auto refused = open(Json{{"url", server.url("/admin/to-outside")}, {"headers", auth}});
  ASSERT_FALSE(refused);
  EXPECT_NE(rejection(refused).find("not allowed"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u) << "the refused hop is never requested";

  std::uint64_t rid = 0;
  auto followed =
      open(Json{{"url", server.url("/admin/to-inside")}, {"method", "POST"}, {"headers", auth}},
           framework::Bytes{'x'}, &rid);
  ASSERT_TRUE(followed) << rejection(followed);
  EXPECT_EQ(json(followed)["url"], server.url("/esports/v1/landed"));
  // A 303 turns the POST into a GET. Authorization survives because the hop stays on the same
  // origin.
  const std::string landed = "GET /esports/v1/landed auth=Bearer t";
  EXPECT_EQ(read_all(rid, landed.size()), landed);

  // In manual mode the 302 itself is the answer. Its Location is not followed, so a target outside
  // the list does no harm here.
  auto manual = open(Json{{"url", server.url("/admin/to-outside")}, {"redirect", "manual"}});
  ASSERT_TRUE(manual);
  EXPECT_EQ(json(manual)["status"], 302);
  // In error mode a redirect fails the request even when its target is on the allow-list.
  EXPECT_FALSE(open(Json{{"url", server.url("/admin/to-inside")}, {"redirect", "error"}}));
}

TEST_F(HttpPluginTest, CancelStopsTheNativeRequest) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    // The head promises 1000 bytes but the body stalls, so the read started below is still waiting
    // when the cancel arrives.
    r.stall_after_head = true;
    r.headers = {{"Content-Length", "1000"}};
    return r;
  });
  std::uint64_t rid = 0;
  auto head = open(Json{{"url", server.url("/admin/stream")}}, {}, &rid);
  ASSERT_TRUE(head);
  // The handler is called directly because the call helper would block on this read and the cancel
  // would never be issued.
  ReplyCatcher pending;
  ops_.at("fetch_read_body")
      .handler(framework::OperationCall{
          app_, InvokeRequest{"plugin:http|fetch_read_body", "main", Json{{"rid", rid}}, {}},
          pending.responder()});
  EXPECT_TRUE(call("fetch_cancel", Json{{"rid", rid}}));
  auto read = pending.wait();
  ASSERT_FALSE(read);
  EXPECT_EQ(rejection(read), "request cancelled");

  // Cancelled before sending: nothing goes out.
  auto created = call("fetch", Json{{"url", server.url("/admin/never")}});
  const auto early = json(created)["rid"].get<std::uint64_t>();
  EXPECT_TRUE(call("fetch_cancel", Json{{"rid", early}}));
  EXPECT_FALSE(call("fetch_send", Json{{"rid", early}}));
  // The one request is /admin/stream; /admin/never was cancelled between fetch and fetch_send.
  EXPECT_EQ(server.requests().size(), 1u);
}

// The URLs on port 1 match the allow-list, so those cases are refused for the method, headers or
// redirect field and not for the address.
TEST_F(HttpPluginTest, MalformedCallsAreRefused) {
  for (const Json& meta :
       {Json::object(), Json{{"url", 7}},
        Json{{"url", "http://127.0.0.1:1/admin/x"}, {"method", "TRACE"}},
        Json{{"url", "http://127.0.0.1:1/admin/x"}, {"headers", "x"}},
        Json{{"url", "http://127.0.0.1:1/admin/x"}, {"redirect", "sometimes"}}}) {
    EXPECT_FALSE(call("fetch", meta)) << meta.dump();
  }
  EXPECT_FALSE(
      call("fetch", framework::InvokeBody{framework::Bytes{'x'}}));  // bytes without metadata
  // Rids start at 1 and no fetch was accepted in this test, so 12345 is unknown.
  EXPECT_FALSE(call("fetch_send", Json{{"rid", 12345}}));
}

}  // namespace
}  // namespace quvo::plugins
