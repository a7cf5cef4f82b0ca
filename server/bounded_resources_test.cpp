// The server's capacity is bounded and says so: a full worker lane or connection table answers
// 503 with Retry-After, and the rest of the server keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

int open_idle_connection(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(BoundedResourcesTest, AFullSignInLaneAnswers503AndSignedInWorkGoesOn) {
  ServerOptions options;
  options.extra_args = {"--sign-in-workers", "1", "--queue-limit", "1"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  ASSERT_FALSE(token.empty());

  constexpr int kSignIns = 8;
  std::vector<OpenedReply> replies(kSignIns);
  std::latch start(kSignIns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSignIns; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = login(client, "admin@quvo.local", "Demo-Passw0rd");
    });
  }
  // Signed-in requests have their own workers, so the flood does not block them.
  auto me = http_request(server->port(), "GET", "/admin/users/me", bearer(token));
  EXPECT_EQ(me.status, 200);
  for (auto& t : threads)
    t.join();
  int ok = 0, busy = 0;
  for (const auto& reply : replies) {
    if (reply.status == 200) {
      ++ok;
    } else {
      EXPECT_EQ(reply.status, 503) << reply.body;
      EXPECT_EQ(reply.json()["error"]["code"], "SERVER_BUSY");
      EXPECT_EQ(reply.raw.header("retry-after").value_or(""), "1");
      ++busy;
    }
  }
  EXPECT_GE(ok, 1);
  EXPECT_GE(busy, 1);
}

TEST(BoundedResourcesTest, ConnectionsBeyondTheCapAre503UntilOneCloses) {
  ServerOptions options;
  options.extra_args = {"--max-connections", "2"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  int held[] = {open_idle_connection(server->port()), open_idle_connection(server->port())};
  // Both held connections are counted once the server has accepted them.
  TestResponse refused;
  for (int attempt = 0; attempt < 100 && refused.status != 503; ++attempt) {
    refused = http_request(server->port(), "GET", "/_health");
    if (refused.status != 503)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.json()["error"]["code"], "TOO_MANY_CONNECTIONS");
  EXPECT_TRUE(refused.header("retry-after").has_value());
  for (int fd : held)
    ::close(fd);
  TestResponse served;
  for (int attempt = 0; attempt < 100 && served.status != 200; ++attempt) {
    served = http_request(server->port(), "GET", "/_health");
    if (served.status != 200)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(served.status, 200);
}

}  // namespace
}  // namespace quvo::server::testing
