// Tickets and sessions of the realtime channel on a real database (the socket itself is
// exercised against the real server by the console's integration test).
#include "communication/realtime_service.h"

#include <gtest/gtest.h>

#include "configuration/configuration_schema.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "json_input.h"
#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::communication {
namespace {

using testing::TempDatabase;

// Runs the process-wide service against a temporary database, with no socket involved. A test
// follows a console's path: ticket() issues for administrator 1, admit() spends it through a
// request target, and next_frame() or closing_code() takes what the session would send. The
// service outlives each test, so SetUp sets its URL again and makes it reread the mode. It holds
// sessions only weakly, so a test must keep its pointer for as long as the session should count as
// open.
class RealtimeServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database& db = temp_.db();
    ASSERT_TRUE(create_schema(db));
    ASSERT_TRUE(seed_base_records(db));
    ASSERT_TRUE(kModule.create_schema(db));
    ASSERT_TRUE(configuration::create_store_schema(db));
    ASSERT_TRUE(configuration::bring_domains_up_to_date(db));
    // The role is copied by INSERT ... SELECT, so seed_base_records must run first: with no
    // matching role the statement would insert nothing and still succeed, leaving administrator 1
    // without permissions.
    ASSERT_TRUE(db.exec(
        "INSERT INTO admin_users(id, email, firstname, created_at, updated_at) VALUES(1, "
        "'a@quvo.local', 'a', 0, 0);"
        "INSERT INTO auth_sessions(id, user_id, remember, created_at, expires_at) VALUES(1, 1, 0, "
        "0, 9999999999999);"
        "INSERT INTO admin_user_roles(user_id, role_id) SELECT 1, id FROM roles WHERE code = "
        "'strapi-super-admin';"));
    service().set_websocket_url("wss://127.0.0.1:1/admin/communication-center/v1/realtime");
    // Rereads the mode from the new database, replacing whatever an earlier test left in the
    // shared service.
    service().follow_mode(db);
  }

  // Saves COMMUNICATION_SUPPORT settings as an operator would, and tells the channel.
  void configure(const configuration::Json& changes) {
    Database& db = temp_.db();
    const auto* domain = configuration::find_domain("COMMUNICATION_SUPPORT");
    ASSERT_NE(domain, nullptr);
    auto record = configuration::domain_record(db, *domain);
    ASSERT_TRUE(record);
    Transaction tx(db);
    // The changes are applied against the version just read, so configure() can be called
    // repeatedly within one test.
    auto saved = configuration::apply_changes(db, *domain, (*record)["version"].get<int64_t>(),
                                              changes, {}, now_millis());
    ASSERT_TRUE(saved) << saved.error().message;
    // Commits before delivering the event, because the service answers it by reading the stored
    // settings. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(tx.commit());
    DomainEvent changed;
    changed.type = kConfigurationChangedEvent;
    changed.payload = {{"domain", "COMMUNICATION_SUPPORT"}};
    service().deliver(changed, db, auth_);
  }

  std::shared_ptr<RealtimeSession> open_session() {
    auto admission = admit(ticket());
    auto* session = std::get_if<std::shared_ptr<RealtimeSession>>(&admission);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. Callers
    // must check for null.
    EXPECT_NE(session, nullptr);
    return session ? *session : nullptr;
  }

  // What a session sends next, as "<eventType>" or "<eventType> <code>" and " (closes)".
  static std::string next_frame(RealtimeSession& session) {
    // Taking removes the frame, so successive calls walk through the queue in order. An empty
    // result means nothing is queued and the session stays open.
    auto next = session.take();
    if (!next.frame)
      return next.close ? "(closes)" : "";
    auto frame = parse_json_input(*next.frame);
    std::string text = (*frame)["eventType"].get<std::string>();
    if (text == "system.error")
      text += " " + (*frame)["data"]["code"].get<std::string>();
    return next.close ? text + " (closes)" : text;
  }

  static RealtimeService& service() { return RealtimeService::instance(); }

  std::string ticket() {
    auto reply = service().issue_ticket(temp_.db(), Actor{1, 1});
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().message);
    return reply ? (*reply)["ticket"].get<std::string>() : "";
  }

  RealtimeDecision admit(const std::string& ticket, bool secure = true) {
    HttpRequest head;
    head.method = "GET";
    // The ticket goes into the query unescaped; the base64url alphabet needs no percent-encoding.
    head.target = std::string(kRealtimePath) + "?ticket=" + ticket;
    return service().admit(temp_.db(), auth_, head, secure);
  }

  // The code of the system.error a session answers with before it closes, or "" for a session
  // that stays open.
  static std::string closing_code(const RealtimeDecision& admission) {
    const auto* session = std::get_if<std::shared_ptr<RealtimeSession>>(&admission);
    if (session == nullptr)
      return "HTTP " + std::to_string(std::get<ApiError>(admission).status);
    // This consumes a frame too. A refusal never gets here: it holds an ApiError and was returned
    // above as its status, such as "HTTP 429".
    auto next = (*session)->take();
    if (!next.close)
      return "";
    auto frame = parse_json_input(*next.frame);
    return (*frame)["data"]["code"].get<std::string>() +
           ((*frame)["data"]["retryable"].get<bool>() ? " retryable" : "");
  }

  // Must stay declared before auth_, whose initializer calls temp_.dir(); members are initialized
  // in declaration order.
  TempDatabase temp_;
  AuthService auth_{AuthSettings{.mail_dir = temp_.dir() + "/mail"}};
};

TEST_F(RealtimeServiceTest, KeepsOnlyTheTicketsHashAndLetsItBeUsedOnce) {
  std::string first = ticket();
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(first.size(), 43u);  // 32 random bytes in base64url
  auto stored = temp_.db().prepare("SELECT ticket_hash FROM realtime_tickets");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->step());
  // The hash covers the ticket's 43-character text, not the random bytes it encodes.
  EXPECT_EQ(stored->text_at(0), crypto::hex(crypto::sha256(first)));
  stored->reset();

  auto opened = admit(first);
  EXPECT_EQ(closing_code(opened), "");
  service().detach(*std::get<std::shared_ptr<RealtimeSession>>(opened));
  EXPECT_EQ(closing_code(admit(first)), "REALTIME_TICKET_INVALID");
  EXPECT_EQ(closing_code(admit("not-a-ticket")), "REALTIME_TICKET_INVALID");
}

TEST_F(RealtimeServiceTest, RefusesThePlainListenerAndSpendsTheTicketThere) {
  // The refusal on the plain listener must still use the ticket up, so one that was sent there
  // cannot open a socket over TLS afterwards.
  std::string spent = ticket();
  EXPECT_EQ(closing_code(admit(spent, false)), "HTTP 400");
  EXPECT_EQ(closing_code(admit(spent)), "REALTIME_TICKET_INVALID");
}

TEST_F(RealtimeServiceTest, AnswersExpiredRevokedAndDisabledWithTheirCodes) {
  std::string expired = ticket();
  // Moves the expiry of every stored ticket into the past. The next ticket is issued after this,
  // so it keeps its normal lifetime and can fail only for the sign-in.
  ASSERT_TRUE(temp_.db().exec("UPDATE realtime_tickets SET expires_at = 1"));
  EXPECT_EQ(closing_code(admit(expired)), "REALTIME_TICKET_EXPIRED retryable");

  // Issued while the sign-in is still valid and spent after it is revoked, which shows that admit
  // checks the sign-in again instead of relying on the ticket.
  std::string signed_out = ticket();
  ASSERT_TRUE(temp_.db().exec("UPDATE auth_sessions SET revoked_at = 1"));
  EXPECT_EQ(closing_code(admit(signed_out)), "REALTIME_ACCESS_REVOKED");
  ASSERT_TRUE(temp_.db().exec("UPDATE auth_sessions SET revoked_at = NULL"));

  configure({{"mode", "DISABLED"}});
  auto refused = service().issue_ticket(temp_.db(), Actor{1, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_EQ(refused.error().code, "COMMUNICATION_MODULE_DISABLED");
  // Back to ACTIVE, so that the 503 below can come only from the empty URL and not from the mode.
  configure({{"mode", "ACTIVE"}});

  service().set_websocket_url("");
  auto unavailable = service().issue_ticket(temp_.db(), Actor{1, 1});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().status, 503);
  EXPECT_EQ(unavailable.error().code, "REALTIME_UNAVAILABLE");
}

TEST_F(RealtimeServiceTest, RefusesTheUpgradeBeyondTheConnectionsPerAccount) {
  // Holds the sessions open: the service has only weak pointers, so dropping a result would free
  // its place. With a limit of 5, five admissions pass and the sixth gets 429.
  std::vector<RealtimeDecision> open;
  for (size_t i = 0; i < service().limits(temp_.db()).connections_per_account; ++i) {
    open.push_back(admit(ticket()));
    ASSERT_EQ(closing_code(open.back()), "");
  }
  EXPECT_EQ(closing_code(admit(ticket())), "HTTP 429");
  for (auto& admission : open)
    service().detach(*std::get<std::shared_ptr<RealtimeSession>>(admission));
}

TEST_F(RealtimeServiceTest, TakesItsLimitsFromTheConfigurationWhenTheyAreUsed) {
  configure({{"realtimeTicketTtlSeconds", 60},
             {"connectionTtlSeconds", 120},
             {"maxConnectionsPerAccount", 2}});
  auto reply = service().issue_ticket(temp_.db(), Actor{1, 1});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["expiresInSeconds"], 60);
  // Both pointers stay alive to the end of the test, filling the configured limit of 2. The third
  // admission would pass under the default of 5, so its 429 proves the setting is used.
  auto first = open_session();
  auto second = open_session();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->lifetime_seconds(), 120);
  EXPECT_EQ(closing_code(admit(ticket())), "HTTP 429");
}

TEST_F(RealtimeServiceTest, ClosesOpenSocketsAtOnceWhenTheModeTurnsDisabled) {
  auto session = open_session();
  ASSERT_TRUE(session);
  configure({{"mode", "READ_ONLY"}});
  // READ_ONLY neither queues a frame nor closes the session; only DISABLED does.
  EXPECT_EQ(next_frame(*session), "");
  configure({{"mode", "DISABLED"}});
  EXPECT_EQ(next_frame(*session), "system.error COMMUNICATION_MODULE_DISABLED (closes)");
  configure({{"mode", "ACTIVE"}});
}

TEST_F(RealtimeServiceTest, ClosesASocketAsSoonAsItsSignInEndsOrItsPermissionIsLost) {
  Database& db = temp_.db();
  ASSERT_TRUE(db.exec(
      "INSERT INTO admin_users(id, email, firstname, created_at, updated_at) VALUES(2, "
      "'b@quvo.local', 'b', 0, 0);"
      "INSERT INTO auth_sessions(id, user_id, remember, created_at, expires_at) VALUES(2, 2, 0, "
      "0, 9999999999999);"
      "INSERT INTO admin_user_roles(user_id, role_id) SELECT 2, id FROM roles WHERE code = "
      "'strapi-super-admin';"));
  auto signing_out = open_session();
  auto issued = service().issue_ticket(db, Actor{2, 2});
  ASSERT_TRUE(issued);
  auto other = admit((*issued)["ticket"].get<std::string>());
  auto bystander = std::get<std::shared_ptr<RealtimeSession>>(other);

  // A sign-out with no event to deliver closes the socket of that sign-in only.
  ASSERT_TRUE(db.exec("UPDATE auth_sessions SET revoked_at = 1 WHERE id = 1"));
  // The empty list names no administrator, so only the revoked_at value just written tells the two
  // sockets apart.
  service().deliver(sessions_ended_event({}), db, auth_);
  EXPECT_EQ(next_frame(*signing_out), "system.error REALTIME_ACCESS_REVOKED (closes)");
  EXPECT_EQ(next_frame(*bystander), "");

  // The permission change reaches the console first, then the socket closes.
  ASSERT_TRUE(db.exec("DELETE FROM admin_user_roles WHERE user_id = 2"));
  DomainEvent changed;
  changed.type = "admin.permissions.changed";
  changed.payload = {{"reason", "ROLE_ASSIGNMENT_CHANGED"}};
  // Addressed to administrator 2, whose sign-in is still valid; the lost role alone is what closes
  // the socket.
  changed.audience = {2};
  service().deliver(changed, db, auth_);
  EXPECT_EQ(next_frame(*bystander), "admin.permissions.changed");
  EXPECT_EQ(next_frame(*bystander), "system.error REALTIME_ACCESS_REVOKED (closes)");
}

TEST_F(RealtimeServiceTest, SendsOnlyTheConsolesEventTypes) {
  auto session = open_session();
  ASSERT_TRUE(session);
  // An outbox topic on the bus, addressed to nobody in particular, is not a frame.
  DomainEvent topic;
  topic.type = "ORDER_COMPLETED";
  topic.payload = {{"orderNo", "O1"}};
  service().deliver(topic, temp_.db(), auth_);
  EXPECT_EQ(next_frame(*session), "");
  DomainEvent changed;
  changed.type = "admin.permissions.changed";
  changed.payload = {{"reason", "ROLE_PERMISSIONS_CHANGED"}};
  // Like the topic above, this event has no audience. It still reaches the session, so the type is
  // what decides whether an event becomes a frame.
  service().deliver(changed, temp_.db(), auth_);
  EXPECT_EQ(next_frame(*session), "admin.permissions.changed");
  service().detach(*session);
}

TEST(RealtimeSessionTest, AnOverflowDropsTheQueueAndEndsWithARetryableSyncRequest) {
  // With a limit of 2, the first two pushes fill the queue and the third discards both. The first
  // take therefore returns the sync request with close set, and no "x" comes out.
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
  // The limit of 8 is not reached, so only finish() ends this session: "a" and "b" still go out,
  // "c" is dropped, and close arrives together with the last frame.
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
