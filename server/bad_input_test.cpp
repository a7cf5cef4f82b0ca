// Malformed, oversized and slow requests get clear refusals and leave the server healthy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Each test starts its own server process and drives it from outside, mostly with raw request
// bytes, so that broken framing reaches the server unaltered. Replies are parsed and matched on
// status, error code and request id, and the two table-driven tests reuse one server for all their
// rows, so a row also shows that the earlier ones did no lasting harm. Sign-in calls go through an
// encrypting client instead. The later tests cover draining of refused bodies, interim answers,
// HEAD and the TLS listener.
TEST(BadInputTest, RefusalsCarryTheEnvelopeAndTheServerKeepsServing) {
  ServerOptions options;
  // The body limit is set far below the 100,000-byte body used here, and the request timeout is
  // kept short so that the stalled clients further down are cut off well within their 30,000 ms
  // wait.
  options.extra_args = {"--body-limit", "4096", "--request-timeout", "1"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);

  struct Case {
    const char* name;
    std::string raw;
    int status;
    const char* code;
    int wait_ms;
  };
  const std::string big_body(100'000, 'x');
  // The malformed JSON row is complete as HTTP: its body is exactly the 9 bytes that
  // Content-Length announces. Only the JSON is cut short, so the answer must be INVALID_JSON and
  // not a framing error.
  const Case cases[] = {
      {"body over the limit",
       "POST /admin/logout HTTP/1.1\r\nHost: a\r\nContent-Type: "
       "application/json\r\nContent-Length: " +
           std::to_string(big_body.size()) + "\r\n\r\n" + big_body,
       413, "PAYLOAD_TOO_LARGE", 10'000},
      {"headers over the limit",
       "GET /_health HTTP/1.1\r\nHost: a\r\nX-Filler: " + std::string(40'000, 'a') + "\r\n\r\n",
       431, "REQUEST_HEADERS_TOO_LARGE", 10'000},
      {"malformed JSON",
       "POST /admin/logout HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Type: "
       "application/json\r\nContent-Length: 9\r\n\r\n{\"deviceI",
       400, "INVALID_JSON", 10'000},
      {"not HTTP at all", "HELLO THERE\r\n\r\n", 400, "MALFORMED_REQUEST", 10'000},
      {"bad content length", "POST /admin/logout HTTP/1.1\r\nHost: a\r\nContent-Length: -5\r\n\r\n",
       400, "MALFORMED_REQUEST", 10'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = parse_response(raw_exchange(server->port(), c.raw, c.wait_ms));
    EXPECT_EQ(reply.status, c.status);
    auto body = reply.json();
    // Stops the test when the body is not JSON, because indexing a discarded value below would
    // throw instead of reporting which case failed.
    ASSERT_FALSE(body.is_discarded()) << reply.body;
    EXPECT_EQ(body["error"]["code"], c.code);
    // The "?" fallback makes a missing header fail the comparison, so the id must be present in
    // both places and be the same.
    EXPECT_EQ(body["requestId"], reply.header("x-request-id").value_or("?"));
    EXPECT_TRUE(reply.header("date").has_value());
  }

  // A client that stalls halfway through its request head loses the connection instead of
  // holding it for ever; so does one that connects and sends nothing.
  for (const std::string& partial :
       {std::string("GET /_health HTTP/1.1\r\nHost: a\r\n"), std::string()}) {
    // Both checks are needed: the server must hang up, and it must do so without sending a single
    // byte. An empty answer alone could also mean that the wait ran out.
    bool closed = false;
    std::string answer = raw_exchange(server->port(), partial, 30'000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
  }

  EncryptingClient client(server->port());
  // The broken text is the content of an encrypted call, so the envelope is sound and the error
  // has to come from reading what was inside it. The next call is valid JSON with a number where a
  // name belongs, which must give VALIDATION_ERROR instead.
  EncryptedCall garbled{"POST", "/admin/login", "admin_post_admin_login", {}, "{\"email\": tru"};
  EXPECT_EQ(client.send(garbled).json()["error"]["code"], "INVALID_JSON");
  EncryptedCall wrong_types{"POST",
                            "/admin/register-admin",
                            "admin_post_admin_register_admin",
                            {},
                            R"({"email":"x@quvo.local","firstname":42,"password":"A-b1cdefgh"})"};
  EXPECT_EQ(client.send(wrong_types).json()["error"]["code"], "VALIDATION_ERROR");

  EXPECT_EQ(http_request(server->port(), "GET", "/_health").status, 200);
  EXPECT_EQ(login(client, "admin@quvo.local", "Demo-Passw0rd").status, 200);
  EXPECT_EQ(server->stop(), 0) << "the server must shut down cleanly";
}

// Resident memory of a process in MiB, from /proc.
long resident_mib(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr)
    return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // A result of 1 means that the label matched and a number was read; the blank in the format
    // accepts any run of spaces or tabs. A line reading 204800 kB returns 200.
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
      break;
  }
  std::fclose(f);
  return kib / 1024;
}

// Requests a hostile client sends: each is refused with a 4xx envelope, nothing it sends is
// kept, and the server keeps serving.
TEST(HostileRequestTest, EachGetsA4xxEnvelopeAndMemoryStaysBounded) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  ASSERT_FALSE(token.empty());
  // Measured after the first sign-in, so that what the sign-in itself allocates belongs to the
  // baseline and not to the growth checked at the end.
  long rss_before = resident_mib(server->pid());

  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  // Content-Length is computed from the body, so these requests are well framed and can be refused
  // only for what they contain. Text passed as headers must end each line with CRLF, since it is
  // spliced in before further headers.
  auto post = [](const std::string& target, const std::string& headers, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  // 60,000 bytes of balanced brackets: correct JSON syntax, so the expected code is
  // VALIDATION_ERROR and not INVALID_JSON.
  const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
  // A body that is itself a second request, smuggled past a proxy that reads it as a body.
  const std::string smuggled = "GET /_health HTTP/1.1\r\nHost: a\r\n\r\n";
  // No Connection: close is sent here, so a server that passed over the encoding could go on to
  // answer the inner GET as a request of its own.
  auto with_encoding = [&](const std::string& encoding) {
    return "POST /admin/logout HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: " + encoding + "\r\n\r\n" +
           smuggled;
  };
  struct Case {
    const char* name;
    std::string raw;
    int status;
    const char* code;
  };
  // In the row with both length headers, the chunked body "0", CRLF, CRLF is exactly the 5 bytes
  // that Content-Length states. The two framings agree, so the refusal is for sending both. The
  // 1,500,000-byte body without a token expects 401, so missing credentials must be reported ahead
  // of its size or broken JSON.
  const Case cases[] = {
      {"invalid UTF-8 in dictionary codes",
       "GET /admin/business-semantics/v1/dictionaries?codes=%FF,ORDER_STATUS HTTP/1.1\r\nHost: "
       "a\r\nConnection: close\r\n" +
           auth + "\r\n",
       400, "VALIDATION_ERROR"},
      {"invalid UTF-8 in a JSON body", post("/admin/logout", "", "{\"deviceId\":\"\xff\xfe\"}"),
       400, "INVALID_JSON"},
      {"invalid UTF-8 in the path",
       "GET /esports/v1/%FF%FE HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 404,
       "ROUTE_NOT_FOUND"},
      {"deeply nested JSON", post("/admin/logout", "", deep), 400, "VALIDATION_ERROR"},
      {"a big body without credentials",
       "PATCH /admin/api-encryption/v1/policies/strapi_get_health HTTP/1.1\r\nHost: a\r\n"
       "Content-Type: application/json\r\nContent-Length: 1500000\r\n\r\n" +
           std::string(1'500'000, '{'),
       401, "UNAUTHORIZED"},
      {"a big body for a public route", post("/admin/login", "", std::string(200'000, ' ')), 413,
       "PAYLOAD_TOO_LARGE"},
      {"Transfer-Encoding xchunked", with_encoding("xchunked"), 400, "MALFORMED_REQUEST"},
      {"Transfer-Encoding identity", with_encoding("identity"), 400, "MALFORMED_REQUEST"},
      {"Transfer-Encoding chunked, identity", with_encoding("chunked, identity"), 400,
       "MALFORMED_REQUEST"},
      {"Transfer-Encoding with Content-Length",
       "POST /admin/logout HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       400, "MALFORMED_REQUEST"},
      {"HTTP/1.1 without Host", "GET /_health HTTP/1.1\r\nConnection: close\r\n\r\n", 400,
       "MALFORMED_REQUEST"},
      {"two Host headers", "GET /_health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
       "MALFORMED_REQUEST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string raw = raw_exchange(server->port(), c.raw, 20'000);
    auto reply = parse_response(raw);
    EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 300);
    auto body = reply.json();
    ASSERT_FALSE(body.is_discarded()) << reply.body.substr(0, 300);
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["requestId"], reply.header("x-request-id").value_or("?"));
    // The search starts at index 1 to pass over the reply's own status line; a second match would
    // mean that the trailing bytes were answered as another request.
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << "one request, one answer: " << raw;
  }

  // Over-long sign-in fields are refused by the reader, before any throttle remembers them.
  auto sign_in = [&](const nlohmann::json& body) {
    EncryptedCall call{"POST", "/admin/login", "admin_post_admin_login", {}, body.dump()};
    return client.send(call);
  };
  // Each row has one bad field and is otherwise well formed. The first e-mail is 300 + 11 = 311
  // characters long. The last two rows carry the working e-mail and password, so only deviceId can
  // cause their refusal, once by length and once by type.
  const nlohmann::json long_fields[] = {
      {{"email", std::string(300, 'a') + "@quvo.local"}, {"password", "Demo-Passw0rd"}},
      {{"email", "admin@quvo.local"}, {"password", std::string(5'000, 'p')}},
      {{"email", "admin@quvo.local"},
       {"password", "Demo-Passw0rd"},
       {"deviceId", std::string(500, 'd')}},
      {{"email", "admin@quvo.local"}, {"password", "Demo-Passw0rd"}, {"deviceId", 42}},
  };
  for (const auto& body : long_fields) {
    auto reply = sign_in(body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.json()["error"]["code"], "VALIDATION_ERROR") << body.dump().substr(0, 80);
  }
  // Failed sign-ins with huge e-mails leave nothing behind.
  for (int i = 0; i < 40; ++i) {
    // The leading counter makes all 40 e-mails different, so anything stored per address would
    // grow with every round.
    auto reply = sign_in({{"email", std::to_string(i) + std::string(1'400'000, 'e') + "@x"},
                          {"password", "Wrong-Passw0rd"}});
    ASSERT_GE(reply.status, 400);
    ASSERT_LT(reply.status, 500);
  }
  long rss_after = resident_mib(server->pid());
  // Compares growth, not total size, so the server's normal footprint does not matter: 99 MiB more
  // passes, 100 fails.
  EXPECT_LT(rss_after - rss_before, 100) << rss_before << " MiB before, " << rss_after << " after";
  EXPECT_EQ(http_request(server->port(), "GET", "/_health").status, 200);
}

// A client that sends a large body without waiting reads the refusal instead of a reset, and
// one that asks first is told at once.
TEST(HostileRequestTest, RefusedBodiesAreDrainedAndExpectIsAnswered) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  const std::string big(8 * 1024 * 1024, 'x');
  // Closing a socket that still holds unread input can make TCP send a reset, which may destroy an
  // answer the client has not read yet. The server therefore has to take in the rest of the 8 MiB
  // for this 413 to arrive.
  auto refused = parse_response(
      raw_exchange(server->port(),
                   "POST /admin/logout HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                   "Content-Length: " +
                       std::to_string(big.size()) + "\r\n\r\n" + big,
                   20'000));
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.json()["error"]["code"], "PAYLOAD_TOO_LARGE");

  bool closed = false;
  // Only the head is sent; the 2 announced bytes never follow, so what comes back first must be
  // the interim answer.
  std::string interim = raw_exchange(server->port(),
                                     "POST /admin/logout HTTP/1.1\r\nHost: a\r\nContent-Type: "
                                     "application/json\r\nExpect: 100-continue\r\n"
                                     "Content-Length: 2\r\n\r\n",
                                     3'000, &closed);
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test that tolerates later output.
  EXPECT_EQ(interim.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << interim;
  // Too large to accept: the final answer comes instead of the interim one.
  auto early = parse_response(raw_exchange(server->port(),
                                           "POST /admin/logout HTTP/1.1\r\nHost: a\r\nExpect: "
                                           "100-continue\r\nContent-Length: 9000000\r\n\r\n",
                                           10'000));
  EXPECT_EQ(early.status, 413);
}

// HEAD must give the status and headers of the matching GET but no body, for a success and for a
// refusal alike.
TEST(HostileRequestTest, HeadIsServedWhereverGetIs) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  auto health = parse_response(raw_exchange(
      server->port(), "HEAD /_health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 10'000));
  EXPECT_EQ(health.status, 200);
  // A missing header falls back to "0" and fails, so the length must be stated even though no body
  // follows.
  EXPECT_GT(std::atoi(health.header("content-length").value_or("0").c_str()), 0);
  EXPECT_EQ(health.body, "");
  auto me = parse_response(raw_exchange(
      server->port(), "HEAD /admin/users/me HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
      10'000));
  EXPECT_EQ(me.status, 401);
  EXPECT_EQ(me.body, "");
}

// The TLS listener answers with a certificate for the loopback address that a client can pin.
TEST(TlsListenerTest, ServesTheApiWithTheLoopbackCertificate) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The server's own certificate file is the only trust anchor loaded, so the handshake succeeds
  // only if the listener presents a certificate that this file vouches for.
  ASSERT_EQ(SSL_CTX_load_verify_locations(
                ctx, (server->data_dir() + "/tls-certificate.pem").c_str(), nullptr),
            1);
  // Without this, a client handshake would complete even when verification fails. It must precede
  // SSL_new, which copies the context's settings.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->tls_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // Chain verification alone does not look at whom the certificate names. This adds the loopback
  // address to the check and has to be set before the handshake.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  ASSERT_EQ(SSL_connect(ssl), 1) << "handshake or certificate check failed";
  std::string request = "GET /_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_GT(SSL_write(ssl, request.data(), static_cast<int>(request.size())), 0);
  std::string raw;
  char buffer[4096];
  int n = 0;
  // The request asks for Connection: close, so the loop ends when the server finishes the stream;
  // on a connection kept open, SSL_read would block.
  while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
    raw.append(buffer, static_cast<size_t>(n));
  // SSL_set_fd does not hand over ownership of the socket, so freeing the session leaves the
  // descriptor open and it is closed separately.
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
  auto reply = parse_response(raw);
  EXPECT_EQ(reply.status, 200) << raw;
  EXPECT_EQ(reply.json()["data"]["status"], "ok");
}

}  // namespace
}  // namespace quvo::server::testing
