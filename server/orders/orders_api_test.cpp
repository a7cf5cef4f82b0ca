// The order commands over HTTP against the real server and its demo world.
#include <gtest/gtest.h>

#include "admin_api.h"
#include "crypto.h"
#include "operation_table.h"
#include "orders/orders.h"
#include "session/session.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Starts a server process for each test and reaches its data in two ways: over HTTP as the
// logged-in administrator, and through a second connection to the same database file. That
// connection finds suitable demo records by SQL, runs the consistency check and takes the steps
// that belong to the provider or to time, for which the tests use no request.
class OrdersApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerProcess::start();
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  // Sends one request with the token. Each command gets an Idempotency-Key, a new one unless the
  // caller passes its own, so two calls with equal bodies count as two commands and only a
  // repeated key asks for a replay. A null body is sent as an empty string and not as the text
  // null.
  TestResponse call(const std::string& method, const std::string& target,
                    const nlohmann::json& body = nullptr, const std::string& key = "") {
    Headers headers = bearer(token_);
    if (method != "GET") {
      headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
      headers.emplace_back("Content-Type", "application/json");
    }
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // Checks with EXPECT, because ASSERT returns without a value and can't be used in a function
  // that gives one back.
  nlohmann::json detail(const std::string& id) {
    auto reply = call("GET", "/esports/v1/orders/" + id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  }
  // The first column of the first row as text, or an empty string when there is no row or the
  // query can't be prepared.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // The document id has to exist: for an unknown one scalar gives an empty string and std::stoll
  // throws.
  int64_t order_id(const std::string& document_id) {
    return std::stoll(scalar("SELECT id FROM orders WHERE document_id = '" + document_id + "'"));
  }
  // The SYSTEM actor of the steps taken outside the console.
  AuditContext outside() { return AuditContext{}; }

  // Members are destroyed in reverse order, so the database connection closes before the server
  // object goes.
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::unique_ptr<Database> db_;
};

TEST_F(OrdersApiTest, EverySeededOrderIsConsistentAndEveryStateIsReached) {
  auto rows = db_->prepare("SELECT id FROM orders ORDER BY id");
  ASSERT_TRUE(rows);
  while (rows->step()) {
    auto breach = orders::consistency_breach(*db_, rows->int_at(0));
    EXPECT_FALSE(breach) << "order " << rows->int_at(0) << ": " << *breach;
  }
  for (auto status : orders::kOrderStatuses)
    EXPECT_NE(scalar("SELECT COUNT(*) FROM orders WHERE status = '" + std::string(status) + "'"),
              "0")
        << status;
  // Every value the module writes is an item of its dictionary.
  for (const char* check : {
           "SELECT DISTINCT status FROM orders WHERE status NOT IN (SELECT value FROM "
           "dictionary_items WHERE code = 'ORDER_STATUS')",
           "SELECT DISTINCT fulfillment_mode FROM orders WHERE fulfillment_mode NOT IN (SELECT "
           "value FROM dictionary_items WHERE code = 'ORDER_FULFILLMENT_MODE')",
           "SELECT DISTINCT participation_type FROM order_participants WHERE participation_type "
           "NOT IN (SELECT value FROM dictionary_items WHERE code = "
           "'SERVICE_PROVIDER_PARTICIPATION_TYPE')",
           "SELECT DISTINCT action FROM order_assignment_history WHERE action NOT IN (SELECT "
           "value FROM dictionary_items WHERE code = 'ASSIGNMENT_ACTION')",
           "SELECT DISTINCT record_type FROM order_progress_records WHERE record_type NOT IN "
           "(SELECT value FROM dictionary_items WHERE code = 'PROGRESS_RECORD_TYPE')",
       }) {
    // Each query selects the values its dictionary lacks, so an empty result is the goal and a
    // failure prints the first stray value.
    EXPECT_EQ(scalar(check), "") << check;
  }
  // An empty table would pass the checks above, so each of these has to occur at least once.
  for (const char* present : {
           "SELECT COUNT(*) FROM service_providers",
           "SELECT COUNT(*) FROM orders WHERE fulfillment_mode = 'MULTI'",
           "SELECT COUNT(*) FROM service_provider_invitations WHERE status = 'PENDING'",
           "SELECT COUNT(DISTINCT status) FROM owner_reassignment_requests",
           "SELECT COUNT(*) FROM service_provider_change_requests WHERE forced_at IS NOT NULL",
       }) {
    EXPECT_GT(std::stoll(scalar(present)), 0) << present;
  }
  EXPECT_GT(std::stoll(scalar("SELECT COUNT(*) FROM service_providers")), 100);
  // The order area's codes that roles and to-dos grant are the ones its operations check.
  std::set<std::string> checked;
  // Gathers each permission code some operation asks for; the two loops below then look for codes
  // that a role grants or a to-do needs but that no operation checks. The other direction, a
  // checked code that no role grants, is not reported.
  for (const auto& op : OperationTable::builtin().operations())
    checked.insert(op.permissions.begin(), op.permissions.end());
  // Prefixes that mark a code as the order area's; others are passed over. The last has no dot, so
  // it takes in any code that starts with after-sale.
  auto order_area = [](std::string_view code) {
    for (std::string_view area :
         {"order.", "dispatch.", "assignment.", "progress.", "quote.", "acceptance.", "after-sale"})
      if (code.starts_with(area))
        return true;
    return false;
  };
  auto granted = db_->prepare("SELECT DISTINCT permission_code FROM role_permissions");
  ASSERT_TRUE(granted);
  while (granted->step()) {
    std::string code = granted->text_at(0);
    if (order_area(code)) {
      EXPECT_TRUE(checked.contains(code)) << "a role grants " << code << ", which no page checks";
    }
  }
  for (const auto& todo : session::dashboard_todo_counts()) {
    for (std::string_view code : todo.permissions) {
      if (order_area(code)) {
        EXPECT_TRUE(checked.contains(std::string(code))) << todo.key << " needs " << code;
      }
    }
  }
  // Exactly one: the base seed and the order module can both add REJECT, and together they may not
  // double it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM dictionary_items WHERE code = "
                   "'OWNER_REASSIGNMENT_DECISION' AND value = 'REJECT'"),
            "1");
}

// The refusals come first because a successful assignment moves the order out of the state they
// start from. Between them the body is wrong in one field at a time, so each error code belongs to
// that field.
TEST_F(OrdersApiTest, AssignChecksVersionCandidateAndLinkedRequest) {
  // The order with one usable approved change request.
  std::string request = scalar(
      "SELECT r.document_id FROM service_provider_change_requests r WHERE r.status = 'APPROVED' "
      "AND r.forced_at IS NULL AND r.expires_at > 1900000000000 AND (SELECT COUNT(*) FROM "
      "service_provider_change_requests x WHERE x.order_id = r.order_id) = 1");
  ASSERT_FALSE(request.empty());
  std::string id = scalar(
      "SELECT o.document_id FROM orders o JOIN service_provider_change_requests r ON r.order_id "
      "= o.id WHERE r.document_id = '" +
      request + "'");
  std::string proposed = scalar(
      "SELECT sp.document_id FROM service_providers sp JOIN service_provider_change_requests r "
      "ON r.proposed_provider_id = sp.id WHERE r.document_id = '" +
      request + "'");
  std::string blocked = scalar("SELECT document_id FROM service_providers WHERE blocked = 1");
  auto order = detail(id);
  EXPECT_EQ(order["availableActions"], nlohmann::json({"VIEW", "ASSIGN"}));
  auto candidates = call("GET", "/esports/v1/orders/" + id + "/service-provider-candidates");
  ASSERT_EQ(candidates.status, 200);
  bool listed = false;
  auto candidate_list = candidates.json()["data"];
  for (const auto& c : candidate_list)
    listed |= c["serviceProvider"]["documentId"] == proposed;
  EXPECT_TRUE(listed);

  int64_t version = order["version"];
  nlohmann::json body = {{"serviceProviderId", proposed},
                         {"reason", "老板同意更换指定打手"},
                         {"linkedServiceProviderChangeRequestId", request},
                         {"expectedVersion", version - 1 + 0}};
  body["expectedVersion"] = version + 7;
  auto stale = call("POST", "/esports/v1/orders/" + id + "/assign", body);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
  EXPECT_EQ(detail(id)["version"], version) << "a stale command changes nothing";

  body["expectedVersion"] = version;
  body["serviceProviderId"] = blocked;
  EXPECT_EQ(call("POST", "/esports/v1/orders/" + id + "/assign", body).json()["error"]["code"],
            "DISPATCH_PROVIDER_NOT_CANDIDATE");
  // The proposed provider returns to the body, and the link now points to another approved request
  // with an earlier expires_at, which makes the link the one wrong part.
  body["serviceProviderId"] = proposed;
  body["linkedServiceProviderChangeRequestId"] = scalar(
      "SELECT document_id FROM service_provider_change_requests WHERE forced_at IS NULL "
      "AND expires_at < 1800000000000 AND status = 'APPROVED'");
  EXPECT_EQ(call("POST", "/esports/v1/orders/" + id + "/assign", body).json()["error"]["code"],
            "SERVICE_PROVIDER_CHANGE_REQUEST_UNUSABLE");

  body["linkedServiceProviderChangeRequestId"] = request;
  std::string key = crypto::uuid_v4();
  auto assigned = call("POST", "/esports/v1/orders/" + id + "/assign", body, key);
  ASSERT_EQ(assigned.status, 200) << assigned.body;
  auto after = assigned.json()["data"];
  EXPECT_EQ(after["status"], "PENDING_SERVICE_PROVIDER_ACCEPTANCE");
  // One command raises the version by exactly one, although it sets the provider and adds both a
  // history and a timeline entry.
  EXPECT_EQ(after["version"], version + 1);
  EXPECT_EQ(after["assignedServiceProvider"]["documentId"], proposed);
  EXPECT_EQ(after["hasServiceProviderChanged"], true);
  // The new entry is the last in the assignment history but the first in the status timeline, so
  // the two lists are read from opposite ends.
  EXPECT_EQ(after["assignmentHistory"].back()["action"], "DESIGNATED_CHANGE");
  EXPECT_EQ(after["statusTimeline"][0]["toStatus"], "PENDING_SERVICE_PROVIDER_ACCEPTANCE");
  // The same key replays the first answer; the order moves once.
  auto replay = call("POST", "/esports/v1/orders/" + id + "/assign", body, key);
  EXPECT_EQ(replay.status, 200);
  // The body still carries the old version, so without the stored answer this would have been a
  // version conflict; the header tells the replay from a new run.
  EXPECT_EQ(replay.header("idempotent-replayed"), "true");
  EXPECT_EQ(detail(id)["version"], version + 1);
  // A new key with the current version gets past both the replay and the version check; what
  // refuses it is the status, which no longer offers ASSIGN.
  body["expectedVersion"] = version + 1;
  EXPECT_EQ(call("POST", "/esports/v1/orders/" + id + "/assign", body).json()["error"]["code"],
            "ORDER_STATE_CONFLICT");
  EXPECT_FALSE(orders::consistency_breach(*db_, order_id(id)));
}

// Sends four invitations one after the other on the same order and ends each differently:
// declined, cancelled, expired, accepted. Only the last may touch the team, so the lead is checked
// after each of the others. Inviting raises the order's version, so it is read again before the
// next invitation.
TEST_F(OrdersApiTest, ReassignmentPlansAndTheirInvitation) {
  // A running order whose lead works alone.
  std::string id = scalar(
      "SELECT o.document_id FROM orders o WHERE o.status = 'IN_PROGRESS' AND (SELECT COUNT(*) "
      "FROM order_participants p WHERE p.order_id = o.id) = 1 AND NOT EXISTS (SELECT 1 FROM "
      "service_provider_invitations i WHERE i.order_id = o.id) ORDER BY o.id LIMIT 1");
  ASSERT_FALSE(id.empty());
  auto order = detail(id);
  std::string lead = order["assignedServiceProvider"]["documentId"];
  auto candidates =
      call("GET", "/esports/v1/orders/" + id + "/service-provider-candidates").json()["data"];
  ASSERT_GE(candidates.size(), 2u);
  std::string target = candidates[0]["serviceProvider"]["documentId"];
  std::string other = candidates[1]["serviceProvider"]["documentId"];
  // Entry 0 is the lead and entry 1 the invited provider; cases below pick single entries by these
  // places. Rates are JSON values so that fractions and text can be sent.
  auto plan = [&](nlohmann::json lead_rate, nlohmann::json target_rate) {
    return nlohmann::json::array(
        {{{"serviceProviderId", lead}, {"rateBps", lead_rate}, {"afterSaleCountEnabled", true}},
         {{"serviceProviderId", target},
          {"rateBps", target_rate},
          {"afterSaleCountEnabled", false}}});
  };
  auto reassign = [&](nlohmann::json shares, int64_t version) {
    return call("POST", "/esports/v1/orders/" + id + "/reassign",
                {{"newServiceProviderId", target},
                 {"collaborationShares", shares},
                 {"reason", "原打手档期冲突，需要改派"},
                 {"ownerReassignmentRequestId", nullptr},
                 {"newDeadlineAt", nullptr},
                 {"expectedVersion", version}});
  };
  int64_t version = order["version"];
  // 3000 + 5000 + 2000 = 10,000, so the total is right and the third provider is what gets
  // refused.
  auto extra = plan(3000, 5000);
  extra.push_back({{"serviceProviderId", other}, {"rateBps", 2000}});
  struct Case {
    const char* name;
    nlohmann::json shares;
    const char* code;
  };
  // The lone entry at 10,000 has the right sum but lacks the lead as well; the answer names the
  // count, so that check comes before the one on participants. The duplicate, 5000 twice, likewise
  // lacks the lead and is still answered as a duplicate.
  for (const Case& c : std::initializer_list<Case>{
           {"9,999", plan(3000, 6999), "COLLABORATION_SHARE_TOTAL_INVALID"},
           {"10,001", plan(3000, 7001), "COLLABORATION_SHARE_TOTAL_INVALID"},
           {"3333.5", plan(3333.5, 6666.5), "COLLABORATION_SHARE_RATE_INVALID"},
           {"text", plan("3333", 6667), "COLLABORATION_SHARE_RATE_INVALID"},
           {"missing lead", nlohmann::json::array({plan(0, 10000)[1]}),
            "COLLABORATION_SHARE_TOO_FEW"},
           {"duplicate", nlohmann::json::array({plan(0, 5000)[1], plan(0, 5000)[1]}),
            "COLLABORATION_SHARE_DUPLICATE_PROVIDER"},
           {"extra provider", extra, "COLLABORATION_SHARE_PARTICIPANTS_MISMATCH"},
       }) {
    auto refused = reassign(c.shares, version);
    EXPECT_EQ(refused.status, 422) << c.name << refused.body;
    EXPECT_EQ(refused.json()["error"]["code"], c.code) << c.name;
  }
  EXPECT_EQ(detail(id)["version"], version) << "refused plans change nothing";

  auto invited = reassign(plan(2500, 7500), version);
  ASSERT_EQ(invited.status, 200) << invited.body;
  auto pending = invited.json()["data"]["pendingServiceProviderInvitation"];
  EXPECT_EQ(pending["invitationType"], "REPLACEMENT");
  EXPECT_EQ(invited.json()["data"]["assignedServiceProvider"]["documentId"], lead)
      << "nothing changes before the provider accepts";
  // While the invitation waits, no other plan may change.
  auto blocked = call("PUT", "/esports/v1/orders/" + id + "/collaboration-shares",
                      {{"collaborationShares", nlohmann::json::array({plan(10000, 0)[0]})},
                       {"reason", "调整分成比例测试"},
                       {"expectedVersion", version + 1}});
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(blocked.json()["error"]["code"], "ORDER_STATE_CONFLICT");

  // A decline changes nothing but the invitation.
  ASSERT_TRUE(orders::answer_invitation(*db_, outside(), pending["documentId"].get<std::string>(),
                                        orders::InvitationAnswer::kDecline));
  auto declined = detail(id);
  EXPECT_TRUE(declined["pendingServiceProviderInvitation"].is_null());
  EXPECT_EQ(declined["assignedServiceProvider"]["documentId"], lead);
  EXPECT_EQ(declined["settlementPreview"]["allocations"].size(), 1u);

  // A cancel: its own version, then the same as a decline.
  version = declined["version"];
  auto again = reassign(plan(2500, 7500), version);
  ASSERT_EQ(again.status, 200) << again.body;
  auto invitation = again.json()["data"]["pendingServiceProviderInvitation"];
  std::string cancel_path = "/esports/v1/orders/" + id + "/service-provider-invitations/" +
                            invitation["documentId"].get<std::string>() + "/cancel";
  // The expected version here is the invitation's and not the order's: 99 is refused, and the next
  // call sends the number the invitation itself carries.
  auto stale_cancel =
      call("POST", cancel_path, {{"reason", "老板撤回改派请求"}, {"expectedVersion", 99}});
  EXPECT_EQ(stale_cancel.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
  auto cancelled =
      call("POST", cancel_path,
           {{"reason", "老板撤回改派请求"}, {"expectedVersion", invitation["version"]}});
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_TRUE(cancelled.json()["data"]["pendingServiceProviderInvitation"].is_null());
  EXPECT_EQ(cancelled.json()["data"]["assignedServiceProvider"]["documentId"], lead);

  // Expiry, then acceptance of a third invitation: the lead is replaced and keeps his rate.
  version = cancelled.json()["data"]["version"];
  auto third = reassign(plan(2500, 7500), version);
  ASSERT_EQ(third.status, 200);
  ASSERT_TRUE(orders::answer_invitation(
      *db_, outside(),
      third.json()["data"]["pendingServiceProviderInvitation"]["documentId"].get<std::string>(),
      orders::InvitationAnswer::kExpire));
  EXPECT_EQ(detail(id)["assignedServiceProvider"]["documentId"], lead);
  version = detail(id)["version"];
  auto fourth = reassign(plan(2500, 7500), version);
  ASSERT_EQ(fourth.status, 200);
  ASSERT_TRUE(orders::answer_invitation(
      *db_, outside(),
      fourth.json()["data"]["pendingServiceProviderInvitation"]["documentId"].get<std::string>(),
      orders::InvitationAnswer::kAccept));
  auto accepted = detail(id);
  EXPECT_EQ(accepted["assignedServiceProvider"]["documentId"], target);
  EXPECT_EQ(accepted["hasServiceProviderChanged"], true);
  // Joins two lists by provider: status from the participants, rate from the settlement
  // allocations. A provider missing from one list keeps an empty status or a rate of 0, so the
  // pair comparisons below fail for it.
  std::map<std::string, std::pair<std::string, int64_t>> team;
  for (const auto& p : accepted["serviceProviderParticipants"])
    team[p["serviceProvider"]["documentId"]].first = p["status"];
  for (const auto& a : accepted["settlementPreview"]["allocations"])
    team[a["serviceProvider"]["documentId"]].second = a["collaborationRateBps"];
  EXPECT_EQ(team[lead], std::make_pair(std::string("REPLACED"), int64_t{2500}));
  EXPECT_EQ(team[target], std::make_pair(std::string("ACTIVE"), int64_t{7500}));
  EXPECT_EQ(accepted["assignmentHistory"].back()["action"], "REASSIGN");
  EXPECT_FALSE(orders::consistency_breach(*db_, order_id(id)));
}

// A multipart body with three parts, purpose, orderId and file, divided by the boundary B. The
// request has to name the same boundary, and the bytes may not contain its delimiter line. The
// declared type is application/octet-stream for each file, so it gives no hint of what the bytes
// are.
std::string multipart_file(const std::string& order, const std::string& name,
                           const std::string& bytes) {
  return "--B\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nORDER_PROGRESS\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"orderId\"\r\n\r\n" +
         order + "\r\n--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--B--\r\n";
}

// Uploads the files first, then reports with them, the refused cases before the accepted one
// because a successful report uses its files up.
TEST_F(OrdersApiTest, ProgressOnBehalfBindsSniffedEvidenceOnce) {
  // Progress above 0 leaves room for the case one percent below it, which would otherwise be
  // negative.
  std::string id = scalar(
      "SELECT document_id FROM orders WHERE status = 'IN_PROGRESS' AND progress_percent > 0 "
      "ORDER BY id LIMIT 1");
  auto upload = [&](const std::string& name, const std::string& bytes) {
    Headers headers = bearer(token_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=B");
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), "POST", "/esports/v1/files/media", headers,
                        multipart_file(id, name, bytes));
  };
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
  // The explicit length keeps the zero bytes, at which a plain C string would end. They put ftyp
  // at byte 4, where an MP4 file has it.
  const std::string mp4 = std::string("\0\0\0\x18", 4) + "ftypisom" + "frames";
  // The bytes decide the type: a PNG named .mp4 is an image, text is no media at all.
  auto named_wrong = upload("clip.mp4", png);
  ASSERT_EQ(named_wrong.status, 201) << named_wrong.body;
  EXPECT_EQ(named_wrong.json()["data"]["mediaType"], "IMAGE");
  EXPECT_EQ(named_wrong.json()["data"]["mimeType"], "image/png");
  EXPECT_EQ(upload("notes.png", "just text").status, 415);
  // The route takes bodies far beyond the server's default bound of 2 MiB.
  auto large = upload("large.mp4", mp4 + std::string(2 << 20, 'x'));
  EXPECT_EQ(large.status, 201) << large.body.substr(0, 300);
  auto video = upload("clip.mp4", mp4);
  ASSERT_EQ(video.status, 201);
  EXPECT_EQ(video.json()["data"]["mediaType"], "VIDEO");
  // The same bytes as the first image but a file of its own, so the case with two images fails for
  // lack of a video and not as a duplicate.
  auto image2 = upload("shot.png", png);

  auto order = detail(id);
  int64_t current = order["progressPercent"];
  // Captures `order` by reference, so reading the order again further down gives the next report
  // the current version.
  auto report = [&](nlohmann::json files, int64_t percent) {
    return call("POST", "/esports/v1/orders/" + id + "/progress-on-behalf",
                {{"percent", percent},
                 {"description", "已完成本阶段对局"},
                 {"attachmentFileIds", files},
                 {"reason", "打手网络故障，客服代为上报"},
                 {"expectedVersion", order["version"]}});
  };
  std::string image_id = named_wrong.json()["data"]["documentId"];
  std::string video_id = video.json()["data"]["documentId"];
  struct Case {
    const char* name;
    nlohmann::json files;
    int64_t percent;
    const char* code;
  };
  // Ten files are one image repeated, yet the answer is about the count; the same image twice
  // lacks a video, yet the answer is about the duplicate. So the count is judged before
  // duplicates, and duplicates before media. The last case has a valid pair of files and only its
  // percent is wrong.
  for (const Case& c : std::initializer_list<Case>{
           {"one file", {image_id}, current, "PROGRESS_EVIDENCE_COUNT_INVALID"},
           {"ten files", nlohmann::json(std::vector<std::string>(10, image_id)), current,
            "PROGRESS_EVIDENCE_COUNT_INVALID"},
           {"a duplicate", {image_id, image_id}, current, "PROGRESS_EVIDENCE_DUPLICATE"},
           {"no video",
            {image_id, image2.json()["data"]["documentId"]},
            current,
            "PROGRESS_EVIDENCE_MEDIA_MISSING"},
           {"below the current progress",
            {image_id, video_id},
            current - 1,
            "PROGRESS_BELOW_CURRENT"},
       }) {
    auto refused = report(c.files, c.percent);
    EXPECT_EQ(refused.status, 422) << c.name << refused.body;
    EXPECT_EQ(refused.json()["error"]["code"], c.code) << c.name;
  }
  // The current percent itself is accepted, so a report may add evidence without moving the
  // progress.
  auto reported = report({image_id, video_id}, current);
  ASSERT_EQ(reported.status, 200) << reported.body;
  auto latest = reported.json()["data"]["progressSummary"]["latestRecord"];
  EXPECT_EQ(latest["recordType"], "ADMIN_ON_BEHALF");
  EXPECT_EQ(latest["images"].size(), 1u);
  EXPECT_EQ(latest["attachments"].size(), 1u);
  // Bound files are used up.
  order = detail(id);
  // With the version read again, the refusal is about the files and not about a stale order.
  EXPECT_EQ(report({image_id, video_id}, current).json()["error"]["code"],
            "PROGRESS_EVIDENCE_UNAVAILABLE");
}

TEST_F(OrdersApiTest, OwnerRequestDecisionsAndExactNumberLookup) {
  std::string request = scalar(
      "SELECT document_id FROM owner_reassignment_requests WHERE status = 'PENDING' LIMIT 1");
  ASSERT_FALSE(request.empty());
  std::string path = "/esports/v1/owner-reassignment-requests/" + request + "/decision";
  // The undecided request is at version 1, as the accepted call below shows, so 5 can't match.
  auto stale = call("POST", path,
                    {{"expectedVersion", 5}, {"decision", "REJECT"}, {"reason", "老板已撤回"}});
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
  // A reason of three characters is too short and gets a 400; the seven characters of the accepted
  // call are enough.
  auto short_reason =
      call("POST", path, {{"expectedVersion", 1}, {"decision", "REJECT"}, {"reason", "不同意"}});
  EXPECT_EQ(short_reason.status, 400);
  auto rejected = call(
      "POST", path, {{"expectedVersion", 1}, {"decision", "REJECT"}, {"reason", "老板已撤回请求"}});
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.json()["data"]["status"], "REJECTED");
  // Sends the version after the decision, so that the refusal is about a request already decided
  // and not about a stale version.
  auto twice = call("POST", path,
                    {{"expectedVersion", 2}, {"decision", "APPROVE"}, {"reason", "再次处理请求"}});
  EXPECT_EQ(twice.json()["error"]["code"], "ORDER_STATE_CONFLICT");

  std::string number = scalar("SELECT order_no FROM orders ORDER BY id LIMIT 1");
  std::string lower = number;
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold,
  // hence the cast.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto found = call("GET", "/esports/v1/orders?orderNo=" + lower).json();
  ASSERT_EQ(found["data"].size(), 1u);
  EXPECT_EQ(found["data"][0]["orderNo"], number);
  EXPECT_EQ(call("GET", "/esports/v1/orders?orderNo=" + number.substr(0, 6)).json()["data"].size(),
            0u)
      << "a prefix is no match";
}

}  // namespace
}  // namespace quvo::server::testing
