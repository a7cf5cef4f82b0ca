// A write that did not happen is never reported as done: failures are injected into the
// server's own database with triggers, the way a locked or broken database fails a statement.
#include <gtest/gtest.h>

#include "database.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kAdmin = "admin@quvo.local";
constexpr const char* kAdminPassword = "Demo-Passw0rd";

// The test holds its own connection to the database file the server is using. A trigger is part of
// the stored schema, so one created here also fires for the server's statements.
class HonestFailureTest : public ::testing::Test {
 protected:
  // The server starts first because the port and the data folder come from it. It reads options_
  // here, so a derived fixture has to change them in its constructor.
  void SetUp() override {
    server_ = ServerProcess::start(options_);
    ASSERT_NE(server_, nullptr);
    client_ = std::make_unique<EncryptingClient>(server_->port());
    ASSERT_TRUE(client_->ready());
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db) << db.error();
    db_ = std::move(*db);
  }
  // Every statement of this kind fails until the trigger is dropped.
  void fail_on(const std::string& event) {
    // SQLite fires this once per row, so a statement that matches no row still succeeds. ABORT
    // undoes the failing statement. The trigger's name is fixed, so heal() must run before another
    // failure is injected.
    ASSERT_TRUE(db_->exec("CREATE TRIGGER injected BEFORE " + event +
                          " BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
  }
  void heal() { ASSERT_TRUE(db_->exec("DROP TRIGGER injected")); }
  void sql(const std::string& text) { ASSERT_TRUE(db_->exec(text)); }

  ServerOptions options_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<EncryptingClient> client_;
  std::unique_ptr<Database> db_;
};

TEST_F(HonestFailureTest, LogoutThatCouldNotRevokeDoesNotClaimSuccess) {
  auto signed_in = login(*client_, kAdmin, kAdminPassword);
  ASSERT_EQ(signed_in.status, 200);
  std::string token = signed_in.json()["data"]["token"];
  Headers headers = bearer(token);
  headers.emplace_back("Content-Type", "application/json");

  fail_on("UPDATE ON auth_sessions");
  auto out = http_request(server_->port(), "POST", "/admin/logout", headers, "{}");
  EXPECT_EQ(out.status, 500) << out.body;
  EXPECT_EQ(out.json()["error"]["code"], "INTERNAL_ERROR");
  // A changed cookie would make the browser act as signed out while the session lives on.
  EXPECT_FALSE(out.header("set-cookie").has_value());
  heal();

  // The session is still live, as the failure said; a second attempt ends it.
  EXPECT_EQ(http_request(server_->port(), "GET", "/admin/users/me", bearer(token)).status, 200);
  EXPECT_EQ(http_request(server_->port(), "POST", "/admin/logout", headers, "{}").status, 200);
  EXPECT_EQ(http_request(server_->port(), "GET", "/admin/users/me", bearer(token)).status, 401);
}

TEST_F(HonestFailureTest, StolenCookieWhoseSessionCouldNotBeRevokedIsAServerFailure) {
  auto signed_in = login(*client_, kAdmin, kAdminPassword);
  std::string old_cookie = signed_in.raw.cookie(kRefreshCookie).value_or("");
  // Sends the cookie by hand, so the test can replay one that has already been replaced.
  auto refresh = [&](const std::string& cookie) {
    EncryptedCall call{"POST",
                       "/admin/access-token",
                       "admin_post_admin_access_token",
                       {{"Cookie", std::string(kRefreshCookie) + "=" + cookie}},
                       {}};
    return client_->send(call);
  };
  auto rotated = refresh(old_cookie);
  ASSERT_EQ(rotated.status, 200);
  std::string new_cookie = rotated.raw.cookie(kRefreshCookie).value_or("");
  // The old cookie comes back long after it was replaced.
  sql("UPDATE refresh_tokens SET replaced_at = replaced_at - 3600000 WHERE replaced_at IS NOT "
      "NULL");

  fail_on("UPDATE ON auth_sessions");
  auto theft = refresh(old_cookie);
  // A plain 401 would hide that the session is still live.
  EXPECT_EQ(theft.status, 500) << theft.body;
  heal();

  // This replay comes first because it carries out the revocation that failed before. The next
  // line then sees the newer cookie refused too.
  EXPECT_EQ(refresh(old_cookie).status, 401);
  EXPECT_EQ(refresh(new_cookie).status, 401) << "the stolen session is revoked";
}

TEST_F(HonestFailureTest, AReplyThatCouldNotBeRememberedDoesNotBlockRetries) {
  std::string token = login(*client_, kAdmin, kAdminPassword).json()["data"]["token"];
  Headers headers = bearer(token);
  headers.emplace_back("Idempotency-Key", "policy-change-1");
  EncryptedCall call{"PATCH", "/admin/api-encryption/v1/policies/admin_get_admin_esports_v1_games",
                     "api_encryption_admin_patch_policy", headers,
                     nlohmann::json{{"encryptionRequired", true},
                                    {"expectedVersion", 1},
                                    {"reason", "测试记录失败的幂等请求"}}
                         .dump()};
  // Only updates are blocked, so inserting a record for the key still works.
  fail_on("UPDATE ON idempotency_records");
  // The policy change itself went through, so the lost record must not turn it into a failure.
  EXPECT_EQ(client_->send(call).status, 200);
  heal();
  auto retry = client_->send(call);
  // The first call may have moved the version past 1, so a 4xx refusal is acceptable. What must
  // not happen is the key staying held.
  EXPECT_NE(retry.json()["error"]["code"], "IDEMPOTENCY_IN_PROGRESS") << retry.body;
  EXPECT_LT(retry.status, 500) << retry.body;
}

TEST_F(HonestFailureTest, AnUnreadableEncryptionPolicyFailsClosed) {
  // Warm up the statements first, so the failure comes from reading, not from preparing.
  ASSERT_EQ(http_request(server_->port(), "GET", "/_health").status, 200);
  // SQLite has no triggers on SELECT, so a failed read is brought about by taking the table away.
  sql("ALTER TABLE api_encryption_policies RENAME TO policies_away");
  // The credentials are right, so only the unreadable policy can stop this unencrypted login.
  auto plain =
      http_request(server_->port(), "POST", "/admin/login", {{"Content-Type", "application/json"}},
                   nlohmann::json{{"email", kAdmin}, {"password", kAdminPassword}}.dump());
  EXPECT_GE(plain.status, 500) << plain.body;
  EXPECT_FALSE(plain.header("set-cookie").has_value());
  sql("ALTER TABLE policies_away RENAME TO api_encryption_policies");
}

class FirstAdminFailureTest : public HonestFailureTest {
 protected:
  // Runs before SetUp, which starts the server with these options.
  FirstAdminFailureTest() { options_.seed_demo = false; }
};

TEST_F(FirstAdminFailureTest, AFailedInsertIsNotReportedAsATakenEmail) {
  EncryptedCall call{
      "POST",
      "/admin/register-admin",
      "admin_post_admin_register_admin",
      {},
      nlohmann::json{
          {"email", "first@quvo.local"}, {"firstname", "岚"}, {"password", "First-Passw0rd"}}
          .dump()};
  // A RAISE in a trigger is reported as a constraint failure, the same primary code as a duplicate
  // key, so the two are easy to confuse.
  fail_on("INSERT ON admin_users");
  auto failed = client_->send(call);
  EXPECT_EQ(failed.status, 500) << failed.body;
  heal();
  // The same email is accepted now, so the failed attempt left no row behind.
  EXPECT_EQ(client_->send(call).status, 200);
}

}  // namespace
}  // namespace quvo::server::testing
