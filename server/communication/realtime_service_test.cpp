// Tickets and sessions of the realtime channel on a real database (the socket itself is
// exercised against the real server by the console's integration test).
#include "communication/realtime_service.h"

#include <gtest/gtest.h>

#include "crypto.h"
#include "json_input.h"
#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::communication {
namespace {

using testing::TempDatabase;

class RealtimeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database& db = temp_.db();
    ASSERT_TRUE(create_schema(db));
    ASSERT_TRUE(seed_base_records(db));
    ASSERT_TRUE(kModule.create_schema(db));
    ASSERT_TRUE(db.exec(
        "INSERT INTO admin_users(id, email, firstname, created_at, updated_at) VALUES(1, "
        "'a@quvo.local', 'a', 0, 0);"
        "INSERT INTO auth_sessions(id, user_id, remember, created_at, expires_at) VALUES(1, 1, 0, "
        "0, 9999999999999);"
        "INSERT INTO admin_user_roles(user_id, role_id) SELECT 1, id FROM roles WHERE code = "
        "'strapi-super-admin';"));
    service().set_websocket_url("wss://127.0.0.1:1/admin/communication-center/v1/realtime");
    service().set_mode("ACTIVE");
  }

  static RealtimeService& service() { return RealtimeService::instance(); }

  std::string ticket() {
    auto reply = service().issue_ticket(temp_.db(), Actor{1, 1});
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? (*reply)["ticket"].get<std::string>() : "";
  }

  RealtimeAdmission admit(const std::string& ticket, bool secure = true) {
    HttpRequest head;
    head.method = "GET";
    head.target = std::string(kRealtimePath) + "?ticket=" + ticket;
    return service().admit(temp_.db(), auth_, head, secure);
  }

  // The code of the system.error a session answers with before it closes, or "" for a session
  // that stays open.
  static std::string closing_code(const RealtimeAdmission& admission) {
    const auto* session = std::get_if<std::shared_ptr<RealtimeSession>>(&admission);
    if (session == nullptr)
      return "HTTP " + std::to_string(std::get<HttpResponse>(admission).status);
    auto next = (*session)->take();
    if (!next.close)
      return "";
    auto frame = parse_json_input(*next.frame);
    return (*frame)["data"]["code"].get<std::string>() +
           ((*frame)["data"]["retryable"].get<bool>() ? " retryable" : "");
  }

  TempDatabase temp_;
  AuthService auth_{AuthSettings{.mail_dir = temp_.dir() + "/mail"}};
};

TEST_F(RealtimeServiceTest, KeepsOnlyTheTicketsHashAndLetsItBeUsedOnce) {
  std::string first = ticket();
  EXPECT_EQ(first.size(), 43u);  // 32 random bytes in base64url
  auto stored = temp_.db().prepare("SELECT ticket_hash FROM realtime_tickets");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->step());
  EXPECT_EQ(stored->text_at(0), crypto::hex(crypto::sha256(first)));
  stored->reset();

  auto opened = admit(first);
  EXPECT_EQ(closing_code(opened), "");
  service().detach(*std::get<std::shared_ptr<RealtimeSession>>(opened));
  EXPECT_EQ(closing_code(admit(first)), "REALTIME_TICKET_INVALID");
  EXPECT_EQ(closing_code(admit("not-a-ticket")), "REALTIME_TICKET_INVALID");
}

TEST_F(RealtimeServiceTest, RefusesThePlainListenerAndSpendsTheTicketThere) {
  std::string spent = ticket();
  EXPECT_EQ(closing_code(admit(spent, false)), "HTTP 400");
  EXPECT_EQ(closing_code(admit(spent)), "REALTIME_TICKET_INVALID");
}

TEST_F(RealtimeServiceTest, AnswersExpiredRevokedAndDisabledWithTheirCodes) {
  std::string expired = ticket();
  ASSERT_TRUE(temp_.db().exec("UPDATE realtime_tickets SET expires_at = 1"));
  EXPECT_EQ(closing_code(admit(expired)), "REALTIME_TICKET_EXPIRED retryable");

  std::string signed_out = ticket();
  ASSERT_TRUE(temp_.db().exec("UPDATE auth_sessions SET revoked_at = 1"));
  EXPECT_EQ(closing_code(admit(signed_out)), "REALTIME_ACCESS_REVOKED");
  ASSERT_TRUE(temp_.db().exec("UPDATE auth_sessions SET revoked_at = NULL"));

  service().set_mode("DISABLED");
  auto refused = service().issue_ticket(temp_.db(), Actor{1, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_EQ(refused.error().code, "COMMUNICATION_MODULE_DISABLED");
  service().set_mode("ACTIVE");

  service().set_websocket_url("");
  auto unavailable = service().issue_ticket(temp_.db(), Actor{1, 1});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().status, 503);
  EXPECT_EQ(unavailable.error().code, "REALTIME_UNAVAILABLE");
}

TEST_F(RealtimeServiceTest, RefusesTheUpgradeBeyondTheConnectionsPerAccount) {
  std::vector<RealtimeAdmission> open;
  for (size_t i = 0; i < service().limits().connections_per_account; ++i) {
    open.push_back(admit(ticket()));
    ASSERT_EQ(closing_code(open.back()), "");
  }
  EXPECT_EQ(closing_code(admit(ticket())), "HTTP 429");
  for (auto& admission : open)
    service().detach(*std::get<std::shared_ptr<RealtimeSession>>(admission));
}

TEST(RealtimeSessionTest, AnOverflowDropsTheQueueAndEndsWithARetryableSyncRequest) {
  RealtimeSession session(1, 1, 2);
  auto frame = std::make_shared<const std::string>("x");
  session.push(frame);
  session.push(frame);
  session.push(frame);  // one too many
  session.push(frame);  // after the overflow: dropped
  auto next = session.take();
  ASSERT_TRUE(next.close);
  auto parsed = parse_json_input(*next.frame);
  EXPECT_EQ((*parsed)["data"]["code"], "REALTIME_SYNC_REQUIRED");
  EXPECT_EQ((*parsed)["data"]["retryable"], true);
}

TEST(RealtimeSessionTest, KeepsOrderAndSendsTheClosingFrameLast) {
  RealtimeSession session(1, 1, 8);
  session.push(std::make_shared<const std::string>("a"));
  session.push(std::make_shared<const std::string>("b"));
  session.finish(RealtimeService::system_error("REALTIME_ACCESS_REVOKED", false));
  session.push(std::make_shared<const std::string>("c"));
  EXPECT_EQ(*session.take().frame, "a");
  EXPECT_EQ(*session.take().frame, "b");
  auto last = session.take();
  EXPECT_TRUE(last.close);
  EXPECT_NE(last.frame->find("REALTIME_ACCESS_REVOKED"), std::string::npos);
}

}  // namespace
}  // namespace quvo::server::communication
