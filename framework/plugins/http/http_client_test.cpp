#include "http/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "testing/loopback_server.h"

namespace quvo::plugins::http {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::LoopbackServer;
using testing::Reply;
using testing::SeenRequest;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// A whole response, or why there is none.
struct BufferedResponse {
  ResponseHead head;
  std::vector<std::uint8_t> body;
};
std::expected<BufferedResponse, HttpError> fetch_buffered(HttpClient& client,
                                                          const Request& request,
                                                          std::size_t max_body_bytes) {
  BufferingSink sink(max_body_bytes);
  Cancellation cancellation;
  auto sent = client.send(request, sink, cancellation);
  if (!sent)
    return std::unexpected(sent.error());
  return BufferedResponse{std::move(sink.head), std::move(sink.body)};
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  r.connect_timeout = std::chrono::milliseconds(5000);
  r.total_timeout = std::chrono::milliseconds(30000);
  return r;
}

class Collect final : public ResponseSink {
 public:
  bool on_head(ResponseHead h) override {
    std::lock_guard lock(mutex);
    head = std::move(h);
    got_head = true;
    changed.notify_all();
    return true;
  }
  bool on_body(std::span<const std::uint8_t> chunk) override {
    body.insert(body.end(), chunk.begin(), chunk.end());
    ++chunks;
    return true;
  }
  void wait_for_head() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return got_head; });
  }
  ResponseHead head;
  std::vector<std::uint8_t> body;
  int chunks = 0;
  bool got_head = false;
  std::mutex mutex;
  std::condition_variable changed;
};

class HttpClientTest : public ::testing::Test {
 protected:
  fs::path temp_folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto folder = fs::temp_directory_path() / ("quvo-http-" + std::string(info->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }
};

TEST_F(HttpClientTest, ExposesStatusTextAndEveryHeaderInOrder) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.status = 429;
    r.reason = "Too Many Requests";
    r.headers = {{"Date", "Tue, 15 Dec 2026 20:00:00 GMT"},
                 {"X-Request-Id", "req-1"},
                 {"Retry-After", "7"},
                 {"Content-Disposition", "attachment; filename=\"a.xlsx\""},
                 {"X-QV-Crypto-Version", "1"},
                 {"X-QV-Crypto-Nonce", "bm9uY2U="},
                 {"Vary", "a"},
                 {"Vary", "b"}};
    r.body = "{}";
    return r;
  });
  auto client = make_http_client({});
  auto response = fetch_buffered(*client, get(server.url("/admin/x")), 1 << 20);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 429);
  EXPECT_EQ(response->head.status_text, "Too Many Requests");
  std::vector<Header> wanted = {{"Date", "Tue, 15 Dec 2026 20:00:00 GMT"},
                                {"X-Request-Id", "req-1"},
                                {"Retry-After", "7"},
                                {"Content-Disposition", "attachment; filename=\"a.xlsx\""},
                                {"X-QV-Crypto-Version", "1"},
                                {"X-QV-Crypto-Nonce", "bm9uY2U="},
                                {"Vary", "a"},
                                {"Vary", "b"},
                                {"Content-Length", "2"}};
  EXPECT_EQ(response->head.headers, wanted);
  EXPECT_EQ(response->body, bytes("{}"));
}

TEST_F(HttpClientTest, SendsMethodHeadersBodyAndTargetExactlyAsGiven) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  auto client = make_http_client({});
  // Dot segments never go out (the allow-list's parse refuses them); escapes go out as given.
  const std::string target = "/admin/a%2Fb/c%2E/d?x=1&y=%20&z=a+b&&e=%E4%B8%AD";
  Request request = get(server.url(target) + "#fragment");
  request.method = "PATCH";
  request.headers = {{"Authorization", "Bearer t"}, {"X-Empty", ""}, {"Idempotency-Key", "k"}};
  request.body = {0x00, 0xFF, 0x7B, 0x0A, 0x00};
  ASSERT_TRUE(fetch_buffered(*client, request, 1024));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].target, target);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer t");
  EXPECT_EQ(seen[0].header("idempotency-key"), "k");
  EXPECT_EQ(seen[0].body, std::string("\x00\xFF\x7B\x0A\x00", 5));
  EXPECT_EQ(seen[0].header("content-type"), "");  // none added on the caller's behalf
  EXPECT_EQ(seen[0].header("expect"), "");
  bool has_empty = false;
  for (const auto& [n, v] : seen[0].headers)
    has_empty = has_empty || (n == "X-Empty" && v.empty());
  EXPECT_TRUE(has_empty);
}

TEST_F(HttpClientTest, StreamsATenMebibyteBodyInChunks) {
  constexpr std::size_t kSize = 10 * 1024 * 1024;
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.generated_bytes = kSize;
    return r;
  });
  auto client = make_http_client({});
  Collect sink;
  Cancellation cancellation;
  ASSERT_TRUE(client->send(get(server.url("/esports/big")), sink, cancellation));
  ASSERT_EQ(sink.body.size(), kSize);
  EXPECT_GT(sink.chunks, 1);
  for (std::size_t i = 0; i < kSize; i += 4093) {
    ASSERT_EQ(sink.body[i], testing::pattern_byte(i)) << i;
  }
}

TEST_F(HttpClientTest, BodyPiecesGoOutInOrderAsOneBody) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  auto client = make_http_client({});
  std::vector<std::uint8_t> large(700 * 1024);
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = testing::pattern_byte(i);
  const std::string head = "--b\r\n", tail = "\r\n--b--\r\n";
  Request request = get(server.url("/admin/upload"));
  request.method = "POST";
  request.body_pieces = {
      std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()),
      std::span<const std::uint8_t>(), std::span(large),
      std::span(reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size())};
  // Twice on one client: the second goes over the kept connection.
  ASSERT_TRUE(fetch_buffered(*client, request, 1024));
  ASSERT_TRUE(fetch_buffered(*client, request, 1024));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  const std::string expected = head + std::string(large.begin(), large.end()) + tail;
  for (const auto& one : seen) {
    EXPECT_EQ(one.method, "POST");
    EXPECT_EQ(one.header("content-length"), std::to_string(expected.size()));
    EXPECT_TRUE(one.body == expected);
  }

  request.body = bytes("x");
  auto both = fetch_buffered(*client, request, 1024);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, ErrorKind::kInvalidRequest);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Reads a body on demand in pieces of at most `step` bytes, and fails from `fail_at` on.
class PatternSource final : public BodySource {
 public:
  PatternSource(std::uint64_t size, std::size_t step, std::uint64_t fail_at = UINT64_MAX)
      : size_(size), step_(step), fail_at_(fail_at) {}
  std::uint64_t size() const override { return size_; }
  std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset >= fail_at_)
      return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({into.size(), step_, size_ - offset, fail_at_ - offset}));
    for (std::size_t i = 0; i < n; ++i)
      into[i] = testing::pattern_byte(static_cast<std::size_t>(offset + i));
    return n;
  }

 private:
  std::uint64_t size_;
  std::size_t step_;
  std::uint64_t fail_at_;
};

TEST_F(HttpClientTest, ABodySourceIsReadWhileSendingAndItsFailureEndsTheRequest) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  auto client = make_http_client({});
  const std::uint64_t size = 900 * 1024 + 7;
  PatternSource source(size, 100'000);
  Request request = get(server.url("/admin/upload"));
  request.method = "POST";
  request.body_source = &source;
  ASSERT_TRUE(fetch_buffered(*client, request, 1024));
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("content-length"), std::to_string(size));
  ASSERT_EQ(seen[0].body.size(), size);
  for (std::size_t i = 0; i < size; ++i)
    ASSERT_EQ(static_cast<std::uint8_t>(seen[0].body[i]), testing::pattern_byte(i)) << i;

  // A source that cannot give its bytes fails the request instead of leaving it waiting.
  PatternSource failing(size, 100'000, 300'000);
  request.body_source = &failing;
  auto failed = fetch_buffered(*client, request, 1024);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().kind, ErrorKind::kInvalidRequest);

  request.body = bytes("x");
  auto both = fetch_buffered(*client, request, 1024);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().kind, ErrorKind::kInvalidRequest);
}

TEST_F(HttpClientTest, ReusesTheConnectionAcrossRequests) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.body = "ok";
    return r;
  });
  auto client = make_http_client({});
  for (int i = 0; i < 3; ++i) {
    Request request = get(server.url("/admin/ping"));
    if (i == 1) {
      request.method = "POST";
      request.body = bytes("{\"a\":1}");
    }
    ASSERT_TRUE(fetch_buffered(*client, request, 1024));
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, RedirectsAreHandedBackNotFollowed) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", "http://example.invalid/elsewhere"}};
    return r;
  });
  auto client = make_http_client({});
  auto response = fetch_buffered(*client, get(server.url("/admin/r")), 1024);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status, 302);
  EXPECT_EQ(*find_header(response->head.headers, "location"), "http://example.invalid/elsewhere");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, CancelEndsAStalledResponseAndAnEarlyCancelSendsNothing) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.stall_after_head = true;
    r.headers = {{"Content-Length", "100"}};
    return r;
  });
  auto client = make_http_client({});
  Collect sink;
  Cancellation cancellation;
  std::thread canceller([&] {
    sink.wait_for_head();
    cancellation.cancel();
  });
  auto result = client->send(get(server.url("/admin/slow")), sink, cancellation);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(sink.head.status, 200);

  Cancellation early;
  early.cancel();
  Collect unused;
  auto refused = client->send(get(server.url("/admin/never")), unused, early);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kCancelled);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, TimeLimitsAreTheCallersAndEndAStalledBody) {
  LoopbackServer server([](const SeenRequest&) {
    Reply r;
    r.stall_after_head = true;
    r.headers = {{"Content-Length", "100"}};
    return r;
  });
  auto client = make_http_client({});
  for (const bool idle : {true, false}) {
    Request request = get(server.url("/admin/slow"));
    request.total_timeout = std::chrono::milliseconds(idle ? 0 : 300);
    request.idle_timeout = std::chrono::milliseconds(idle ? 300 : 0);
    Collect sink;
    Cancellation cancellation;
    auto result = client->send(request, sink, cancellation);
    ASSERT_FALSE(result) << idle;
    EXPECT_EQ(result.error().kind, ErrorKind::kTimeout) << result.error().message;
  }
}

TEST_F(HttpClientTest, BadRequestsFailBeforeAnyTraffic) {
  LoopbackServer server([](const SeenRequest&) { return Reply{}; });
  auto client = make_http_client({});
  const std::string base = server.url("");
  for (const std::string& url :
       {std::string("ftp://127.0.0.1/x"),
        "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/", base + "/a b",
        base + "/\xE4\xB8\xAD", std::string("http://127.0.0.1:99999/"), std::string("/relative"),
        std::string("http:///nohost")}) {
    auto response = fetch_buffered(*client, get(url), 1024);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, ErrorKind::kInvalidRequest) << url;
  }
  Request bad_header = get(base + "/admin/x");
  bad_header.headers = {{"X-Split", "a\r\nInjected: 1"}};
  EXPECT_FALSE(fetch_buffered(*client, bad_header, 1024));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, UnreachablePeerIsAConnectError) {
  unsigned port = 0;
  {
    LoopbackServer gone([](const SeenRequest&) { return Reply{}; });
    port = gone.port();
  }
  auto client = make_http_client({});
  auto response =
      fetch_buffered(*client, get("http://127.0.0.1:" + std::to_string(port) + "/admin/x"), 1024);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::kConnect) << response.error().message;
}

TEST_F(HttpClientTest, PersistentCookiesOutliveARestartAndSessionCookiesDoNot) {
  const fs::path jar = temp_folder() / "cookies.json";
  LoopbackServer server([](const SeenRequest& req) {
    Reply r;
    if (req.target == "/admin/login") {
      r.headers = {{"Set-Cookie", "refresh=r1; Path=/admin; Max-Age=3600; HttpOnly"},
                   {"Set-Cookie", "session=s1; Path=/"},
                   {"Set-Cookie", "secure-only=x; Secure"}};
    }
    return r;
  });
  {
    auto client = make_http_client({.cookie_file = jar});
    ASSERT_TRUE(fetch_buffered(*client, get(server.url("/admin/login")), 1024));
    ASSERT_TRUE(fetch_buffered(*client, get(server.url("/admin/me")), 1024));
    ASSERT_TRUE(fetch_buffered(*client, get(server.url("/esports/v1/x")), 1024));
    Request without = get(server.url("/admin/me"));
    without.use_cookies = false;
    ASSERT_TRUE(fetch_buffered(*client, without, 1024));
  }
  {
    auto restarted = make_http_client({.cookie_file = jar});
    ASSERT_TRUE(fetch_buffered(*restarted, get(server.url("/admin/refresh")), 1024));
  }
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].header("cookie"), "");
  EXPECT_EQ(seen[1].header("cookie"), "refresh=r1; session=s1");
  EXPECT_EQ(seen[2].header("cookie"), "session=s1");
  EXPECT_EQ(seen[3].header("cookie"), "");
  EXPECT_EQ(seen[4].header("cookie"), "refresh=r1");
}

}  // namespace
}  // namespace quvo::plugins::http
