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

TEST(BadInputTest, RefusalsCarryTheEnvelopeAndTheServerKeepsServing) {
  ServerOptions options;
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
    ASSERT_FALSE(body.is_discarded()) << reply.body;
    EXPECT_EQ(body["error"]["code"], c.code);
    EXPECT_EQ(body["requestId"], reply.header("x-request-id").value_or("?"));
    EXPECT_TRUE(reply.header("date").has_value());
  }

  // A client that stalls halfway through its request head loses the connection instead of
  // holding it for ever; so does one that connects and sends nothing.
  for (const std::string& partial :
       {std::string("GET /_health HTTP/1.1\r\nHost: a\r\n"), std::string()}) {
    bool closed = false;
    std::string answer = raw_exchange(server->port(), partial, 30'000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer, "");
  }

  EncryptingClient client(server->port());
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

// The TLS listener answers with a certificate for the loopback address that a client can pin.
TEST(TlsListenerTest, ServesTheApiWithTheLoopbackCertificate) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_EQ(SSL_CTX_load_verify_locations(
                ctx, (server->data_dir() + "/tls-certificate.pem").c_str(), nullptr),
            1);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server->tls_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
  ASSERT_EQ(SSL_connect(ssl), 1) << "handshake or certificate check failed";
  std::string request = "GET /_health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_GT(SSL_write(ssl, request.data(), static_cast<int>(request.size())), 0);
  std::string raw;
  char buffer[4096];
  int n = 0;
  while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
    raw.append(buffer, static_cast<size_t>(n));
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
  auto reply = parse_response(raw);
  EXPECT_EQ(reply.status, 200) << raw;
  EXPECT_EQ(reply.json()["data"]["status"], "ok");
}

}  // namespace
}  // namespace quvo::server::testing
