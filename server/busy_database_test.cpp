// A database that another connection keeps locked is a passing condition: whatever path meets
// it answers 503 SERVER_BUSY with Retry-After, never a 500, keeps nothing, and the same
// command goes through once the lock is gone.
#include <gtest/gtest.h>

#include "crypto.h"
#include "database.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kAdmin = "admin@quvo.local";
constexpr const char* kAdminPassword = "Demo-Passw0rd";
constexpr const char* kAnnouncements = "/admin/notification-center/v1/announcements";

std::string announcement(const std::string& title) {
  return nlohmann::json{{"audience", "ALL"},
                        {"title", title},
                        {"summary", "数据库繁忙时的公告"},
                        {"payload", nlohmann::json::object()},
                        {"priority", "NORMAL"},
                        {"expiresAt", nullptr}}
      .dump();
}

TEST(BusyDatabaseTest, EveryPathMeetingAHeldWriteLockAnswersServerBusy) {
  // The server waits a tenth of a second for a lock; this test holds it for the whole request.
  ServerOptions options;
  options.extra_args = {"--busy-timeout", "100"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  ASSERT_TRUE(client.ready());
  auto signed_in = login(client, kAdmin, kAdminPassword);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  std::string token = signed_in.json()["data"]["token"];
  auto opened = Database::open(server->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(opened) << opened.error();
  Database& db = **opened;
  auto count = [&](const std::string& sql) {
    auto row = db.prepare(sql);
    return row && row->step() ? row->int_at(0) : -1;
  };
  // One order whose owner-acceptance deadline has passed: the next order list must write.
  ASSERT_TRUE(
      db.exec("UPDATE order_acceptances SET due_at = 0 WHERE order_id = (SELECT order_id "
              "FROM order_acceptances WHERE due_at IS NOT NULL LIMIT 1)"));
  ASSERT_EQ(count("SELECT COUNT(*) FROM order_acceptances WHERE due_at = 0"), 1);
  int64_t announcements = count("SELECT COUNT(*) FROM announcements");
  std::string key = crypto::uuid_v4();

  auto plain = [&](const char* method, const std::string& target, const std::string& body,
                   const std::string& idempotency_key) {
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "application/json");
    if (!idempotency_key.empty())
      headers.emplace_back("Idempotency-Key", idempotency_key);
    return http_request(server->port(), method, target, headers, body);
  };
  struct Case {
    const char* name;
    std::function<TestResponse()> send;
  };
  const Case cases[] = {
      // The command's own transaction, opened with its idempotency claim.
      {"keyed command", [&] { return plain("POST", kAnnouncements, announcement("有键"), key); }},
      // A handler that opens its transaction itself.
      {"command without a key",
       [&] { return plain("POST", kAnnouncements, announcement("无键"), ""); }},
      // A read that has to record a passed deadline first.
      {"list that writes", [&] { return plain("GET", "/esports/v1/orders?pageSize=20", "", ""); }},
      // An encrypted call, whose request id must be kept before anything else.
      {"encrypted sign-in", [&] { return login(client, kAdmin, kAdminPassword).raw; }},
  };

  ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = c.send();
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_EQ(reply.json()["error"]["code"], "SERVER_BUSY");
    EXPECT_EQ(reply.header("retry-after").value_or(""), "1");
    EXPECT_FALSE(reply.json().value("requestId", "").empty());
  }
  // Reads that need no write are served beside the held lock.
  EXPECT_EQ(plain("GET", "/admin/users/me", "", "").status, 200);
  ASSERT_TRUE(db.exec("ROLLBACK"));

  // Nothing was kept: the same key runs the command afresh, once, and a repeat replays it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM announcements"), announcements);
  auto retried = plain("POST", kAnnouncements, announcement("有键"), key);
  ASSERT_EQ(retried.status, 200) << retried.body;
  EXPECT_FALSE(retried.header("idempotent-replayed").has_value());
  auto repeated = plain("POST", kAnnouncements, announcement("有键"), key);
  EXPECT_EQ(repeated.status, 200);
  EXPECT_EQ(repeated.header("idempotent-replayed").value_or(""), "true");
  EXPECT_EQ(count("SELECT COUNT(*) FROM announcements"), announcements + 1);
  EXPECT_EQ(plain("GET", "/esports/v1/orders?pageSize=20", "", "").status, 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM order_acceptances WHERE due_at = 0"), 0);
  EXPECT_EQ(login(client, kAdmin, kAdminPassword).status, 200);
}

}  // namespace
}  // namespace quvo::server::testing
