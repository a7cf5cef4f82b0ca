// SIGKILL in the middle of a stream of idempotent writes: after the restart the database is
// intact, and every write either applied once with its idempotency record or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "database.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kTargets[] = {"admin_get_admin_users_me",
                                    "admin_get_admin_esports_v1_dashboard_todos"};

// Integrity, and each write applied with its record and its audit entry or not at all.
void check_database(const std::string& dir) {
  auto db = Database::open(dir + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  auto check = (*db)->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check && check->step());
  EXPECT_EQ(check->text_at(0), "ok");
  for (const char* target : kTargets) {
    SCOPED_TRACE(target);
    auto policy =
        (*db)->prepare("SELECT version FROM api_encryption_policies WHERE operation_id = ?1");
    ASSERT_TRUE(policy && policy->bind(1, target).step());
    int64_t applied = policy->int_at(0) - 1;
    EXPECT_GT(applied, 0);
    // Applied writes are exactly those with a finished record, and each has one audit entry.
    auto records = (*db)->prepare(
        "SELECT COUNT(*), SUM(state = 'done' AND response_status = 200) FROM "
        "idempotency_records WHERE operation_id = 'api_encryption_admin_patch_policy' AND "
        "idempotency_key LIKE ?1 || '-%'");
    ASSERT_TRUE(records && records->bind(1, target).step());
    EXPECT_EQ(records->int_at(0), applied);
    EXPECT_EQ(records->int_at(1), applied);
    auto audits = (*db)->prepare("SELECT COUNT(*) FROM audit_logs WHERE target_document_id = ?1");
    ASSERT_TRUE(audits && audits->bind(1, target).step());
    EXPECT_EQ(audits->int_at(0), applied);
    auto last = (*db)->prepare(
        "SELECT idempotency_key FROM idempotency_records WHERE idempotency_key = ?1");
    ASSERT_TRUE(last && last->bind(1, std::string(target) + "-" + std::to_string(applied)).step());
  }
}

TEST(CrashSafetyTest, AKilledServerKeepsEachWriteWholeOrNotAtAll) {
  std::string dir = make_temp_dir();
  ServerOptions options;
  options.data_dir = dir;
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  std::string token;
  {
    EncryptingClient client(server->port());
    token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  }
  std::atomic<int> answered = 0;
  std::atomic<bool> stop = false;
  std::vector<std::thread> writers;
  for (const char* target : kTargets) {
    writers.emplace_back([&, target] {
      EncryptingClient client(server->port());
      // Each write is decided on the version the previous one left.
      for (int n = 1; !stop && n < 10'000; ++n) {
        Headers headers = bearer(token);
        headers.emplace_back("Idempotency-Key", std::string(target) + "-" + std::to_string(n));
        EncryptedCall call{"PATCH", std::string("/admin/api-encryption/v1/policies/") + target,
                           "api_encryption_admin_patch_policy", headers,
                           nlohmann::json{{"encryptionRequired", n % 2 == 1},
                                          {"expectedVersion", n},
                                          {"reason", "崩溃安全检查"}}
                               .dump()};
        if (client.send(call).status != 200)
          return;  // the server is gone
        ++answered;
      }
    });
  }
  while (answered < 40)
    std::this_thread::yield();
  server->stop(SIGKILL);
  stop = true;
  for (auto& writer : writers)
    writer.join();

  server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  check_database(dir);
  server.reset();
  remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server::testing
