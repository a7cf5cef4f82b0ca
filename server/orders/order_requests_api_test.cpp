// The three request queues over HTTP against the real server and its demo world.
#include <gtest/gtest.h>

#include "crypto.h"
#include "orders/order_requests.h"
#include "orders/orders.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using nlohmann::json;

// Each test runs against its own server process with its own data, so a test may decide requests
// and move expiries without disturbing the others. The console's side goes over HTTP with the
// administrator's token. The owner's and the invitee's answers and the shifted clocks go through a
// second connection to the same database file, so a direct write is followed by a request that
// must observe it.
class OrderRequestsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerProcess::start();
    // A fatal failure in SetUp skips the test body, so the tests use the port, the token and the
    // connection unchecked. The server has to be up first, because the login needs its port and
    // the connection its data directory.
    ASSERT_NE(server_, nullptr);
    token_ = token_of("admin@quvo.local", "Demo-Passw0rd");
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  // An empty password means that the account's demo password is looked up by email in this
  // server's data directory. The administrator's is passed explicitly in SetUp.
  std::string token_of(const std::string& email, const std::string& password = "") {
    EncryptingClient client(server_->port());
    return login(client, email,
                 password.empty() ? demo_account_password(server_->data_dir(), email) : password)
        .json()["data"]["token"];
  }
  // An empty token stands for the administrator, so this helper cannot send a request without a
  // bearer token. A null body is sent as an empty one, not as the JSON text "null".
  TestResponse call(const std::string& method, const std::string& target,
                    const json& body = nullptr, const std::string& token = "") {
    Headers headers = bearer(token.empty() ? token_ : token);
    if (method != "GET") {
      // A new key for each call makes a repeated body a separate operation. Without it, the tests
      // that send a decision twice could not tell a state conflict from a replayed answer.
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
      headers.emplace_back("Content-Type", "application/json");
    }
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  json data(const std::string& target) {
    auto reply = call("GET", target);
    // A wrong status is recorded but does not stop the test, and the caller still gets whatever
    // the reply holds under "data". Callers that index into a list therefore assert its size or
    // that it is not empty first.
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
    return reply.json()["data"];
  }
  // Gives the first column of the first row as text, and "" when the statement does not prepare or
  // finds no row. A count that should be zero is compared with "0", so a broken query cannot pass
  // for an empty result.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // The assertion ends only this helper, not the calling test: a failed statement is reported and
  // the test then runs on with the row unchanged.
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql; }
  std::string code_of(const TestResponse& reply) { return reply.json()["error"]["code"]; }

  // Members are destroyed in reverse order, so with the server declared first the connection in
  // db_ closes before the server object goes away.
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::unique_ptr<Database> db_;
};

const std::string kChange = "/esports/v1/service-provider-change-requests";
const std::string kCollaboration = "/esports/v1/service-provider-collaboration-requests";
const std::string kOwner = "/esports/v1/owner-reassignment-requests";

TEST_F(OrderRequestsApiTest, DemoWorldReachesEveryRequestState) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  // The inner query sorts the distinct values and group_concat joins them, so one string
  // comparison catches both a missing state and an unexpected one. The expected lists are
  // therefore alphabetical, not in the order a request passes through its states. The expiries are
  // in milliseconds, hence the seconds from strftime times 1000.
  const Case cases[] = {
      {"SELECT group_concat(status) FROM (SELECT DISTINCT status FROM owner_reassignment_requests "
       "ORDER BY status)",
       "APPROVED,PENDING,REJECTED"},
      {"SELECT group_concat(status) FROM (SELECT DISTINCT status FROM "
       "service_provider_change_requests ORDER BY status)",
       "APPROVED,EXPIRED,PENDING_OWNER,REJECTED"},
      {"SELECT group_concat(status) FROM (SELECT DISTINCT status FROM collaboration_requests "
       "ORDER BY status)",
       "APPLIED,CANCELLED,PENDING_ADMIN_REVIEW,PENDING_INVITEE_RESPONSE,REJECTED,TIMED_OUT"},
      {"SELECT group_concat(request_type) FROM (SELECT DISTINCT request_type FROM "
       "collaboration_requests WHERE status = 'PENDING_ADMIN_REVIEW' ORDER BY request_type)",
       "ADD_COLLABORATOR,ADJUST_SHARES,REMOVE_COLLABORATOR"},
      {"SELECT group_concat(resolution_source) FROM (SELECT DISTINCT resolution_source FROM "
       "collaboration_requests WHERE resolution_source IS NOT NULL ORDER BY 1)",
       "ADMIN,INVITEE,REQUESTER,SYSTEM"},
      // Approved and expired, and approved, expired but forced.
      {"SELECT COUNT(*) > 0 FROM service_provider_change_requests WHERE status = 'APPROVED' AND "
       "forced_at IS NULL AND expires_at < strftime('%s','now') * 1000",
       "1"},
      {"SELECT COUNT(*) > 0 FROM service_provider_change_requests WHERE status = 'APPROVED' AND "
       "forced_at IS NOT NULL AND expires_at < strftime('%s','now') * 1000",
       "1"},
      {"SELECT COUNT(*) > 0 FROM collaboration_request_attachments", "1"},
      {"SELECT COUNT(*) FROM owner_reassignment_requests WHERE status <> 'PENDING' AND "
       "responded_by_name IS NULL",
       "0"},
  };
  // Expectations rather than assertions, so one missing state does not hide the others.
  for (const auto& c : cases)
    EXPECT_EQ(scalar(c.sql), c.expected) << c.sql;
  auto rows = db_->prepare("SELECT id FROM orders ORDER BY id");
  ASSERT_TRUE(rows);
  while (rows->step()) {
    // The demo steps write orders and requests together, so every order is checked, not just those
    // with a request. The text behind *breach is read only when the expectation fails, which is
    // exactly when there is one.
    auto breach = orders::consistency_breach(*db_, rows->int_at(0));
    EXPECT_FALSE(breach) << "order " << rows->int_at(0) << ": " << *breach;
  }
}

TEST_F(OrderRequestsApiTest, ChangeRequestCreationChecksTheOrderThenTheOwnerAnswers) {
  // An order awaiting dispatch with a designated provider and a candidate other than it.
  std::string order = scalar(
      "SELECT o.document_id FROM orders o WHERE o.status = 'PENDING_ASSIGNMENT' AND "
      "o.designated_provider_id IS NOT NULL ORDER BY o.id DESC LIMIT 1");
  ASSERT_FALSE(order.empty());
  json detail = data("/esports/v1/orders/" + order);
  std::string designated = detail["designatedServiceProvider"]["documentId"];
  // The loop keeps the last candidate that differs from the designated provider. With no such
  // candidate the string stays empty and the assertion below stops the test, rather than sending a
  // proposal that would be refused for another reason.
  std::string proposed;
  for (const auto& c : data("/esports/v1/orders/" + order + "/service-provider-candidates"))
    if (c["serviceProvider"]["documentId"] != designated)
      proposed = c["serviceProvider"]["documentId"];
  ASSERT_FALSE(proposed.empty());
  // Read once and used for all the attempts below. This works only because a refusal leaves the
  // order's version alone; otherwise the valid creation would end in a version conflict.
  int64_t version = detail["version"];
  auto create = [&](const std::string& id, const std::string& provider, int64_t v,
                    const std::string& reason = "原指定打手本周无法接单") {
    return call("POST", "/esports/v1/orders/" + id + "/service-provider-change-requests",
                {{"proposedServiceProviderId", provider},
                 {"reason", reason},
                 {"proposedDeadlineAt", nullptr},
                 {"expectedVersion", v}});
  };
  // An order without a designated provider is refused whoever is proposed.
  std::string free_order = scalar(
      "SELECT document_id FROM orders WHERE status = 'PENDING_ASSIGNMENT' AND "
      "designated_provider_id IS NULL LIMIT 1");
  json free_detail = data("/esports/v1/orders/" + free_order);
  auto no_designated = create(free_order, proposed, free_detail["version"]);
  // The order's current version is sent along with a reason of valid length, so neither of those
  // checks can be what refuses the request.
  EXPECT_EQ(no_designated.status, 422);
  EXPECT_EQ(code_of(no_designated), "SERVICE_PROVIDER_CHANGE_NO_DESIGNATED_PROVIDER");

  // Each case breaks one rule and keeps the other fields valid, so the reply points to that rule.
  // The code is compared as well as the status, because 422 alone also covers an order without a
  // designated provider.
  struct Refusal {
    const char* name;
    std::string provider;
    int64_t version;
    std::string reason;
    int status;
    const char* code;
  };
  // The first case sends a version ahead of the order's, so a mismatch is refused in that
  // direction too. The last reason has 2 characters but takes 6 bytes in UTF-8: a byte count would
  // let it pass the minimum of 5, so the rule has to count characters.
  const Refusal refusals[] = {
      {"stale order version", proposed, version + 1, "原指定打手本周无法接单", 409,
       "ORDER_VERSION_CONFLICT"},
      {"the designated provider itself", designated, version, "原指定打手本周无法接单", 422,
       "DISPATCH_PROVIDER_NOT_CANDIDATE"},
      {"unknown provider", "no-such-provider", version, "原指定打手本周无法接单", 422,
       "DISPATCH_PROVIDER_NOT_CANDIDATE"},
      {"reason under 5 characters", proposed, version, "太忙", 400, "VALIDATION_ERROR"},
  };
  for (const auto& r : refusals) {
    auto reply = create(order, r.provider, r.version, r.reason);
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
    EXPECT_EQ(code_of(reply), r.code) << r.name;
  }
  EXPECT_EQ(data("/esports/v1/orders/" + order)["version"], version) << "a refusal changed it";

  auto created = create(order, proposed, version);
  ASSERT_EQ(created.status, 201) << created.body;
  json request = created.json()["data"];
  EXPECT_EQ(request["status"], "PENDING_OWNER");
  EXPECT_EQ(request["orderId"], order);
  EXPECT_EQ(request["originalDesignatedServiceProvider"]["documentId"], designated);
  EXPECT_EQ(request["proposedServiceProvider"]["documentId"], proposed);
  EXPECT_TRUE(request["proposedDeadlineAt"].is_null());
  // The name is stored as family name followed by given name, without a space.
  EXPECT_EQ(request["requestedByName"], scalar("SELECT lastname || firstname FROM admin_users "
                                               "WHERE email = 'admin@quvo.local'"));
  // The owner's answer window comes from the live configuration.
  int64_t window = std::stoll(
      scalar("SELECT expires_at - requested_at FROM service_provider_change_requests WHERE "
             "document_id = '" +
             request["documentId"].get<std::string>() + "'"));
  // The window is in milliseconds and 3,600,000 of them make an hour, so the remainder is 0 for
  // whole hours: 24 hours, for example, are 86,400,000. The length itself is not fixed here
  // because it is configurable. The second check is needed because a window of 0 would also leave
  // no remainder.
  EXPECT_EQ(window % 3'600'000, 0);
  EXPECT_GT(window, 0);
  // Creating a request counts as a change to the order, so anyone holding the earlier version must
  // read the order again before writing to it.
  EXPECT_EQ(data("/esports/v1/orders/" + order)["version"], version + 1);
  std::string id = request["documentId"];
  auto listed = data(kChange + "?orderId=" + order + "&status=PENDING_OWNER");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["requestNo"], request["requestNo"]);

  // The owner approves once; a second answer finds nothing waiting.
  ASSERT_TRUE(orders::answer_change_request(*db_, AuditContext{}, id, true, "同意更换"));
  json answered = data(kChange + "/" + id);
  EXPECT_EQ(answered["status"], "APPROVED");
  EXPECT_EQ(answered["responseNote"], "同意更换");
  EXPECT_FALSE(answered["respondedAt"].is_null());
  // The second answer is the opposite of the first, so a success would have turned the approval
  // into a rejection. It is refused by the request's state; this call takes no version.
  auto twice = orders::answer_change_request(*db_, AuditContext{}, id, false, "");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().code, "ORDER_STATE_CONFLICT");
  // An approved request can no longer be forced.
  auto force = call("POST", kChange + "/" + id + "/force",
                    {{"expectedVersion", answered["version"]},
                     {"decision", "REJECT"},
                     {"reason", "客服判断需要驳回"}});
  // The request's current version and a long enough reason were sent, which leaves its state as
  // the ground for the 409.
  EXPECT_EQ(force.status, 409);
  EXPECT_EQ(code_of(force), "ORDER_STATE_CONFLICT");
}

TEST_F(OrderRequestsApiTest, ExpiryIsAppliedOnReadAndForcingNeedsItsRightAndVersion) {
  std::string id = scalar(
      "SELECT document_id FROM service_provider_change_requests WHERE status = 'PENDING_OWNER' "
      "LIMIT 1");
  ASSERT_FALSE(id.empty());
  json before = data(kChange + "/" + id);
  EXPECT_EQ(before["status"], "PENDING_OWNER");
  // 1000 is one second after the epoch in milliseconds, so the request is overdue without any
  // waiting. The raw update touches neither status nor version, which leaves both for the next
  // read to change.
  exec("UPDATE service_provider_change_requests SET expires_at = 1000 WHERE document_id = '" + id +
       "'");
  // Nothing wrote the expiry: reading it does, and raises the version.
  json expired = data(kChange + "/" + id);
  EXPECT_EQ(expired["status"], "EXPIRED");
  // The expiry counts as a change of its own. A console that loaded the request before it expired
  // holds an outdated version and must reload before it can force a decision; the stale case below
  // uses that earlier version.
  EXPECT_EQ(expired["version"], before["version"].get<int64_t>() + 1);
  auto late = orders::answer_change_request(*db_, AuditContext{}, id, true, "");
  EXPECT_FALSE(late) << "the owner answered an expired request";

  auto force = [&](const json& body, const std::string& token = "") {
    return call("POST", kChange + "/" + id + "/force", body, token);
  };
  // The valid body. The refusals below copy it and spoil one field, or send it unchanged with
  // another account's token.
  json good = {{"expectedVersion", expired["version"]},
               {"decision", "APPROVE"},
               {"reason", "老板超时未响应，客服确认更换"}};
  // The dispatcher may read and create, but not force.
  auto dispatcher = force(good, token_of("dispatcher@quvo.local"));
  // The body is valid and the version current, so only the missing right can refuse it.
  EXPECT_EQ(dispatcher.status, 403);
  json stale = good;
  stale["expectedVersion"] = before["version"];
  EXPECT_EQ(code_of(force(stale)), "ORDER_VERSION_CONFLICT");
  json bad_decision = good;
  bad_decision["decision"] = "MAYBE";
  EXPECT_EQ(force(bad_decision).status, 400);
  json short_reason = good;
  short_reason["reason"] = "超时";
  EXPECT_EQ(force(short_reason).status, 400);

  // This is the very body the dispatcher was refused with. That it still succeeds shows that the
  // refused attempts left the request's state and version as they were.
  auto forced = force(good);
  ASSERT_EQ(forced.status, 200) << forced.body;
  json after = forced.json()["data"];
  EXPECT_EQ(after["status"], "APPROVED");
  EXPECT_EQ(after["forcedReason"], "老板超时未响应，客服确认更换");
  EXPECT_FALSE(after["forcedAt"].is_null());
  EXPECT_FALSE(after["forcedByName"].is_null());
  // Forced once; the same decision again is a conflict, not a second change.
  json again = good;
  // The version is brought up to date so that the request's state, not an outdated version,
  // refuses the repeat.
  again["expectedVersion"] = after["version"];
  EXPECT_EQ(code_of(force(again)), "ORDER_STATE_CONFLICT");
  // One row for several attempts: a forced decision is audited once, and the refused ones leave no
  // entry under this action.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE action = "
                   "'SERVICE_PROVIDER_CHANGE_REQUEST_FORCE' AND target_document_id = '" +
                   id + "'"),
            "1");
}

TEST_F(OrderRequestsApiTest, ApprovingCollaborationRequestsAppliesTheirPlans) {
  auto pending = data(kCollaboration + "?status=PENDING_ADMIN_REVIEW&pageSize=100");
  ASSERT_GE(pending.size(), 3u);
  std::set<std::string> seen;
  for (const auto& listed : pending) {
    std::string type = listed["requestType"];
    // The insertion reports false for a type already handled, so one request of each type is
    // approved and further ones are skipped.
    if (!seen.insert(type).second)
      continue;
    std::string id = listed["documentId"];
    json request = data(kCollaboration + "/" + id);
    std::string order = request["order"]["documentId"];
    // Taken just before the decision. The decision carries the request's version, not the order's,
    // yet approving must raise the order's version by exactly one, however many team and share
    // changes the plan brings.
    int64_t order_version = data("/esports/v1/orders/" + order)["version"];
    auto decided = call("POST", kCollaboration + "/" + id + "/decision",
                        {{"decision", "APPROVE"}, {"expectedVersion", request["version"]}});
    ASSERT_EQ(decided.status, 200) << type << ": " << decided.body;
    json after = decided.json()["data"];
    EXPECT_EQ(after["status"], "APPLIED") << type;
    EXPECT_EQ(after["resolutionSource"], "ADMIN") << type;
    EXPECT_TRUE(after["resolutionReason"].is_null()) << type;
    json detail = data("/esports/v1/orders/" + order);
    EXPECT_EQ(detail["version"], order_version + 1) << type;
    // The order's plan is now the request's plan (a leaver at 0 % leaves the plan).
    std::map<std::string, int64_t> wanted, got;
    // Rates are in basis points, 10000 being the whole. Removing a collaborator with a plan of
    // 10000 for the lead and 0 for the leaver leaves only the lead in the expected map. For the
    // other types a rate of 0 is kept, so that provider must still appear in the order's plan.
    // Comparing maps ignores the order of the entries.
    for (const auto& share : request["collaborationShares"])
      if (share["rateBps"] != 0 || type != "REMOVE_COLLABORATOR")
        wanted[share["serviceProviderId"]] = share["rateBps"];
    for (const auto& a : detail["settlementPreview"]["allocations"])
      got[a["serviceProvider"]["documentId"]] = a["collaborationRateBps"];
    EXPECT_EQ(got, wanted) << type;
    // A request without a target yields an empty string, which matches no participant, so the
    // status check below does not apply to it.
    std::string target = request["targetServiceProvider"].is_null()
                             ? ""
                             : request["targetServiceProvider"]["documentId"].get<std::string>();
    for (const auto& p : detail["serviceProviderParticipants"]) {
      if (p["serviceProvider"]["documentId"] != target)
        continue;
      // A new collaborator is active as soon as the request is approved, with no further
      // invitation to answer, since his agreement came before the review. A leaver is marked
      // REPLACED in the list of participants.
      EXPECT_EQ(p["status"], type == "ADD_COLLABORATOR" ? "ACTIVE" : "REPLACED") << type;
    }
    // The check takes the numeric row id, whereas the API knows the order by its document id.
    EXPECT_FALSE(orders::consistency_breach(
        *db_, std::stoll(scalar("SELECT id FROM orders WHERE document_id = '" + order + "'"))))
        << type;
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(OrderRequestsApiTest, CollaborationDecisionRefusesStalePlansVersionsAndShortReasons) {
  std::string id = scalar(
      "SELECT document_id FROM collaboration_requests WHERE status = 'PENDING_ADMIN_REVIEW' AND "
      "request_type = 'ADD_COLLABORATOR' ORDER BY id DESC LIMIT 1");
  ASSERT_FALSE(id.empty());
  json request = data(kCollaboration + "/" + id);
  int64_t version = request["version"];
  auto decide = [&](const json& body) {
    return call("POST", kCollaboration + "/" + id + "/decision", body);
  };
  EXPECT_EQ(code_of(decide({{"decision", "APPROVE"}, {"expectedVersion", version + 1}})),
            "ORDER_VERSION_CONFLICT");
  // Two characters again, 6 bytes in UTF-8: the minimum length for a rejection's reason counts
  // characters too. The next case leaves the reason out altogether, which an approval may do but a
  // rejection may not.
  EXPECT_EQ(
      decide({{"decision", "REJECT"}, {"expectedVersion", version}, {"reason", "不行"}}).status,
      400);
  EXPECT_EQ(decide({{"decision", "REJECT"}, {"expectedVersion", version}}).status, 400);

  // Meanwhile the operator added another collaborator, who accepted: the request's plan no
  // longer names the whole team.
  std::string order = request["order"]["documentId"];
  json detail = data("/esports/v1/orders/" + order);
  std::string target = request["targetServiceProvider"]["documentId"];
  // The newcomer must differ from the request's own target. Adding the target would make a
  // different case: a provider who is already active, not a plan that leaves someone out.
  std::string other;
  for (const auto& c : data("/esports/v1/orders/" + order + "/service-provider-candidates"))
    if (c["serviceProvider"]["documentId"] != target)
      other = c["serviceProvider"]["documentId"];
  ASSERT_FALSE(other.empty());
  // The current plan (departed providers included), with 20 % moved to the newcomer.
  json shares = json::array();
  bool moved = false;
  // Takes 2000 from the first provider who has at least that much, so no rate goes below zero and
  // the total stays the same. A plan of 6000 and 4000, for example, becomes 4000 and 4000, plus
  // 2000 for the newcomer.
  for (const auto& a : detail["settlementPreview"]["allocations"]) {
    int64_t rate = a["collaborationRateBps"];
    if (!moved && rate >= 2000) {
      rate -= 2000;
      moved = true;
    }
    shares.push_back(
        {{"serviceProviderId", a["serviceProvider"]["documentId"]}, {"rateBps", rate}});
  }
  ASSERT_TRUE(moved);
  shares.push_back({{"serviceProviderId", other}, {"rateBps", 2000}});
  auto added = call("POST", "/esports/v1/orders/" + order + "/service-providers",
                    {{"serviceProviderId", other},
                     {"collaborationShares", shares},
                     {"reason", "老板要求增加协作打手"},
                     {"expectedVersion", detail["version"]}});
  ASSERT_EQ(added.status, 200) << added.body;
  // Adding a provider only invites him; he joins the team when he accepts. Without the acceptance
  // below, the request's plan would not yet be missing an active member.
  std::string invitation = added.json()["data"]["pendingServiceProviderInvitation"]["documentId"];
  ASSERT_TRUE(orders::answer_invitation(*db_, AuditContext{}, invitation,
                                        orders::InvitationAnswer::kAccept));
  // Read again after the addition and the acceptance, so the later comparisons measure only what
  // the decision does.
  int64_t order_version = data("/esports/v1/orders/" + order)["version"];

  auto stale = decide({{"decision", "APPROVE"}, {"expectedVersion", version}});
  // The request's version is still the one read at the start, since changes to the order do not
  // raise it. The version check therefore passes, and the team has to be compared with the plan at
  // the moment of the decision.
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(code_of(stale), "COLLABORATION_REQUEST_PLAN_STALE");
  // Refused whole: neither the request nor the order moved.
  json unchanged = data(kCollaboration + "/" + id);
  EXPECT_EQ(unchanged["status"], "PENDING_ADMIN_REVIEW");
  EXPECT_EQ(unchanged["version"], version);
  EXPECT_EQ(data("/esports/v1/orders/" + order)["version"], order_version);

  // A rejection with a reason still closes it.
  auto rejected = decide(
      {{"decision", "REJECT"}, {"expectedVersion", version}, {"reason", "团队已变化，请重新申请"}});
  // A rejection applies no plan, so an outdated one does not stand in its way, and the order keeps
  // its version.
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.json()["data"]["status"], "REJECTED");
  EXPECT_EQ(rejected.json()["data"]["resolutionReason"], "团队已变化，请重新申请");
  EXPECT_EQ(data("/esports/v1/orders/" + order)["version"], order_version);
}

TEST_F(OrderRequestsApiTest, InviteeAnswersExpiryFiltersAndAttachmentRights) {
  std::string waiting = scalar(
      "SELECT document_id FROM collaboration_requests WHERE status = 'PENDING_INVITEE_RESPONSE' "
      "LIMIT 1");
  ASSERT_FALSE(waiting.empty());
  // The back office cannot decide before the invitee agreed.
  json before = data(kCollaboration + "/" + waiting);
  auto early = call("POST", kCollaboration + "/" + waiting + "/decision",
                    {{"decision", "APPROVE"}, {"expectedVersion", before["version"]}});
  EXPECT_EQ(code_of(early), "ORDER_STATE_CONFLICT");
  // Past its expiry it times out on read, by the system.
  exec("UPDATE collaboration_requests SET expires_at = 1000 WHERE document_id = '" + waiting + "'");
  // The request is found under its new status in the first list read after the update. The expiry
  // must therefore be written before the filter runs; otherwise the row would still count as
  // awaiting the invitee and be absent here.
  auto timed_out = data(kCollaboration + "?status=TIMED_OUT&pageSize=100");
  bool found = false;
  for (const auto& r : timed_out) {
    if (r["documentId"] == waiting) {
      found = true;
      EXPECT_EQ(r["resolutionSource"], "SYSTEM");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(orders::answer_collaboration_request(*db_, AuditContext{}, waiting,
                                                    orders::CollaborationAnswer::kAgree));

  // Filters: type and status together, a time range, and a range that ends before it starts.
  for (const auto& r : data(kCollaboration + "?requestType=ADJUST_SHARES&status=APPLIED")) {
    EXPECT_EQ(r["requestType"], "ADJUST_SHARES");
    EXPECT_EQ(r["status"], "APPLIED");
  }
  EXPECT_EQ(call("GET", kCollaboration + "?status=ALL").status, 400)
      << "ALL is the console's, never sent";
  // A valid range without matches is an empty list with status 200, unlike the reversed range
  // below, which is refused as bad input.
  EXPECT_EQ(data(kChange + "?from=2000-01-01T00:00:00Z&to=2000-01-02T00:00:00Z").size(), 0u);
  auto reversed =
      call("GET", kCollaboration + "?from=2025-01-02T00:00:00Z&to=2025-01-01T00:00:00Z");
  EXPECT_EQ(reversed.status, 400);

  // Attachments are guarded by the assignment right, not the order-sensitive one.
  std::string with_files = scalar(
      "SELECT r.document_id FROM collaboration_requests r JOIN collaboration_request_attachments "
      "a ON a.request_id = r.id LIMIT 1");
  json files = data(kCollaboration + "/" + with_files)["attachments"];
  ASSERT_FALSE(files.empty());
  std::string link =
      "/esports/v1/files/" + files[0]["documentId"].get<std::string>() + "/access-url";
  // Both accounts ask for the same link. The first answer proves that the file and the address are
  // valid, so the 403 can only be about rights.
  EXPECT_EQ(call("GET", link, nullptr, token_of("dispatcher@quvo.local")).status, 200);
  EXPECT_EQ(call("GET", link, nullptr, token_of("service@quvo.local")).status, 403);
}

TEST_F(OrderRequestsApiTest, OwnerRequestsCarryTheirProvidersAndWhoDecided) {
  auto pending = data(kOwner + "?status=PENDING");
  ASSERT_FALSE(pending.empty());
  json request = pending[0];
  EXPECT_FALSE(request["currentServiceProvider"].is_null());
  EXPECT_TRUE(request["respondedByNameSnapshot"].is_null());
  std::string id = request["documentId"];
  auto decided = call("POST", kOwner + "/" + id + "/decision",
                      {{"expectedVersion", request["version"]},
                       {"decision", "REJECT"},
                       {"reason", "当前打手表现正常，暂不更换"}});
  ASSERT_EQ(decided.status, 200) << decided.body;
  // Stays null until the decided request turns up in the filtered list, so the assertion after the
  // loop also proves that the request moved to REJECTED.
  json after;
  for (const auto& r : data(kOwner + "?status=REJECTED&pageSize=100"))
    if (r["documentId"] == id)
      after = r;
  ASSERT_FALSE(after.is_null());
  EXPECT_EQ(after["decisionReason"], "当前打手表现正常，暂不更换");
  EXPECT_FALSE(after["respondedByNameSnapshot"].is_null());
  EXPECT_FALSE(after["respondedAt"].is_null());
  // A rejection is answered but changes nothing on the order, so the time of the response is set
  // and the time of application stays null.
  EXPECT_TRUE(after["appliedAt"].is_null());
}

}  // namespace
}  // namespace quvo::server::testing
