// A busy office over HTTP: sign-ins, token refreshes and idempotent writes at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kAdmin = "admin@quvo.local";
constexpr const char* kAdminPassword = "Demo-Passw0rd";

// Nineteen threads share one client: 16 sign-ins, one token refresher and two policy writers.
// Failures are collected rather than asserted in the threads and checked once all have joined.
TEST(ConcurrencyTest, SignInsRefreshesAndWritesTogetherNeverFailOnTheServer) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  ASSERT_TRUE(client.ready());
  auto first = login(client, kAdmin, kAdminPassword);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string token = first.json()["data"]["token"];
  std::string cookie = first.raw.cookie(kRefreshCookie).value_or("");
  // Room for every sign-in below, so none ends the session the writes use.
  EncryptedCall limit{"PATCH", "/admin/configuration-center/v1/domains/SECURITY_ACCOUNT",
                      "configuration_admin_patch_domain", bearer(token),
                      R"({"expectedVersion":2,"reason":"并发测试","changes":{"maxActiveSessions":20}})"};
  // expectedVersion is fixed at 2, so the test depends on the demo data leaving SECURITY_ACCOUNT
  // at that version.
  ASSERT_EQ(client.send(limit).status, 200);

  std::mutex mutex;
  std::vector<std::string> failures;
  // Called from several threads, hence the lock around the shared vector.
  auto record = [&](const char* what, int status, const std::string& body) {
    std::lock_guard lock(mutex);
    failures.push_back(std::string(what) + " " + std::to_string(status) + " " + body);
  };
  // Tells the refresher and the writers when to stop. It is raised after a failed sign-in too, or
  // their loops would not end.
  std::atomic<int> signins_done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      auto reply = login(client, kAdmin, kAdminPassword);
      // Being rate limited (429) is an acceptable answer under this load; other statuses count as
      // failures.
      if (reply.status != 200 && reply.status != 429)
        record("sign-in", reply.status, reply.body);
      ++signins_done;
    });
  }
  // One window refreshes its token in a loop while the sign-ins run.
  threads.emplace_back([&] {
    std::string current = cookie;
    while (signins_done < 16) {
      EncryptedCall call{"POST",
                         "/admin/access-token",
                         "admin_post_admin_access_token",
                         {{"Cookie", std::string(kRefreshCookie) + "=" + current}},
                         {}};
      auto reply = client.send(call);
      if (reply.status != 200) {
        record("refresh", reply.status, reply.body);
        return;
      }
      // Carries the newest cookie into the next round, and keeps the old one if the reply sets
      // none.
      current = reply.raw.cookie(kRefreshCookie).value_or(current);
    }
  });
  // Two operators change policies, each retrying every command once with the same key.
  for (const char* operation :
       {"admin_get_admin_esports_v1_orders", "admin_get_admin_esports_v1_games"}) {
    // The operation is captured by value because the loop variable changes before the thread may
    // read it. Each writer has its own policy, so it can track the version alone.
    threads.emplace_back([&, operation] {
      int version = 1;
      for (int n = 0; signins_done < 16; ++n) {
        Headers headers = bearer(token);
        headers.emplace_back("Idempotency-Key", std::string(operation) + std::to_string(n));
        // Even rounds switch encryption off and odd rounds on, so each round differs from the one
        // before.
        EncryptedCall call{"PATCH", std::string("/admin/api-encryption/v1/policies/") + operation,
                           "api_encryption_admin_patch_policy", headers,
                           nlohmann::json{{"encryptionRequired", n % 2 == 1},
                                          {"expectedVersion", version},
                                          {"reason", "并发测试策略切换"}}
                               .dump()};
        // Both attempts send the same key, body and expectedVersion. Round 0 sends version 1
        // twice; if the first reply says 2, the second attempt still carries 1 and must get 200 as
        // a repeat, and round 1 sends 2.
        for (int attempt = 0; attempt < 2; ++attempt) {
          auto reply = client.send(call);
          if (reply.status != 200) {
            record("policy write", reply.status, reply.body);
            return;
          }
          if (attempt == 0)
            version = reply.json()["data"]["version"];
        }
      }
    });
  }
  for (auto& t : threads)
    t.join();
  // The message is evaluated only on failure, so front() is not called on an empty vector.
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();
}

}  // namespace
}  // namespace quvo::server::testing
