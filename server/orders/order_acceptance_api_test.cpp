// The first-review queue, its decision and the arbitration over HTTP against the real server
// and its demo world; the provider's, owner's and clock's steps through the module functions.
#include <gtest/gtest.h>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "orders/order_acceptance.h"
#include "orders/orders.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using nlohmann::json;

// Runs the review, acceptance and arbitration rules from both ends: administrators' decisions go
// over HTTP, while the provider's, owner's and clock's steps call the module functions on a second
// connection to the same database file. GoogleTest builds the fixture anew for each test, so a
// test may use up the demo orders it finds. Tests look for an order in the state they need instead
// of naming one, and take its version from a fresh read, since a decision must carry the current
// version. The direct connection also shows what a read over HTTP would hide or change.
class OrderAcceptanceApiTest : public ::testing::Test {
 protected:
  // The server comes first: the tokens need its port and the database path its data directory. The
  // ASSERTs end the setup at once, because nothing after them works without a server or a
  // connection.
  void SetUp() override {
    server_ = ServerProcess::start();
    ASSERT_NE(server_, nullptr);
    admin_ = token_of("admin@quvo.local", "Demo-Passw0rd");
    reviewer_ = token_of("reviewer@quvo.local");
    arbitrator_ = token_of("arbitrator@quvo.local");
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  // An empty password means the account's demo password is looked up in the server's data
  // directory. A reply without a token throws at the conversion to string, so a failed login shows
  // up here and not as a later refusal.
  std::string token_of(const std::string& email, const std::string& password = "") {
    EncryptingClient client(server_->port());
    return login(client, email,
                 password.empty() ? demo_account_password(server_->data_dir(), email) : password)
        .json()["data"]["token"];
  }
  // An empty token stands for the administrator, so a test about duties has to pass its account
  // explicitly. Every call other than GET gets a new idempotency key, so two identical commands in
  // one test count as two commands.
  TestResponse call(const std::string& method, const std::string& target,
                    const json& body = nullptr, const std::string& token = "") {
    Headers headers = bearer(token.empty() ? admin_ : token);
    if (method != "GET") {
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
      headers.emplace_back("Content-Type", "application/json");
    }
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // For reads that must succeed. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value, so the caller goes on after a failure, with whatever the reply holds.
  json data(const std::string& target, const std::string& token = "") {
    auto reply = call("GET", target, nullptr, token);
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
    return reply.json()["data"];
  }
  json order(const std::string& id) { return data("/esports/v1/orders/" + id); }
  // Returns the first column of the first row as text. A failed statement and an empty result both
  // give "", so callers check for that or let std::stoll throw on it.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // Bridges the two kinds of id: the routes name an order by its document id, the module functions
  // and the tables' order_id columns by its number.
  int64_t id_of(const std::string& document_id) {
    return std::stoll(scalar("SELECT id FROM orders WHERE document_id = '" + document_id + "'"));
  }
  // Gives "" for a reply without an error, so that comparing it with an expected code fails with a
  // readable message instead of throwing.
  std::string code_of(const TestResponse& reply) {
    auto body = reply.json();
    return body.contains("error") ? body["error"]["code"].get<std::string>() : "";
  }
  // Returns the whole reply, because one test needs the total in "meta" besides the rows. `query`
  // is appended to an existing parameter and so must start with "&".
  json pending(const std::string& query = "") {
    auto reply = call("GET", "/esports/v1/completions/pending?pageSize=100" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }
  // `submission` needs only "documentId" and "orderVersion", which lets a test pass a hand-made
  // row. It must have the version even when `version` is given: value_or evaluates its argument
  // either way, and reading a missing key of a const json is undefined.
  TestResponse review(const json& submission, const std::string& decision,
                      const std::string& token = "", std::optional<int64_t> version = {}) {
    json body = {{"decision", decision},
                 {"expectedVersion", version.value_or(submission["orderVersion"].get<int64_t>())}};
    // The two decisions explain themselves in different fields: an approval in its note, a
    // rejection in its reason.
    if (decision == "APPROVE")
      body["reviewNote"] = "完工凭证齐全，战绩清晰有效";
    else
      body["rejectionReason"] = "交付结算/战绩截图模糊或无法辨认";
    return call("POST",
                "/esports/v1/completion-submissions/" +
                    submission["documentId"].get<std::string>() + "/review",
                body, token);
  }
  // The version has no default here, as the caller holds an order id and not a queue row. The
  // default reason is long enough to be accepted, so only the test of short reasons passes its
  // own.
  TestResponse arbitrate(const std::string& order_id, const std::string& decision, int64_t version,
                         const std::string& token = "",
                         const std::string& reason = "对局录像核实为本人账号，达成约定目标") {
    return call("POST", "/esports/v1/orders/" + order_id + "/acceptance-arbitration",
                {{"decision", decision}, {"reason", reason}, {"expectedVersion", version}}, token);
  }
  // The first waiting submission with (or without) evidence.
  json waiting(bool with_evidence) {
    // Copied into a local on purpose: pending()["data"] refers into a temporary, which may be gone
    // before the loop's first pass if it is written straight into the range-for.
    json rows = pending()["data"];
    // The inequality matches both ways: with evidence wanted, a filled list gives false != true
    // and is taken; with none wanted, an empty list gives true != false.
    for (const auto& row : rows)
      if (row["evidence"].empty() != with_evidence)
        return row;
    ADD_FAILURE() << "no waiting submission " << (with_evidence ? "with" : "without")
                  << " evidence";
    return json::object();
  }
  // An order the administrator dispatched himself, run by the provider up to his completion
  // submission with one piece of evidence.
  std::string dispatched_and_submitted() {
    // Orders with a designated provider are left out, so that the first candidate can be assigned
    // freely. The fixed sort order makes the choice repeatable.
    std::string id = scalar(
        "SELECT document_id FROM orders WHERE status = 'PENDING_ASSIGNMENT' AND "
        "designated_provider_id IS NULL ORDER BY id LIMIT 1");
    json candidates = data("/esports/v1/orders/" + id + "/service-provider-candidates");
    EXPECT_FALSE(candidates.empty());
    // Assigned through the route with the administrator's token, not by a module function, so that
    // the dispatch is recorded under his account. The test of separate duties depends on that.
    auto assigned = call("POST", "/esports/v1/orders/" + id + "/assign",
                         {{"serviceProviderId", candidates[0]["serviceProvider"]["documentId"]},
                          {"reason", "按技能匹配派给该打手"},
                          {"expectedVersion", order(id)["version"]}});
    EXPECT_EQ(assigned.status, 200) << assigned.body;
    int64_t order_id = id_of(id);
    // Both steps are needed before the submission: the provider accepts, then starts, and only an
    // order IN_PROGRESS can be reported finished.
    auto accepted = orders::take_step(*db_, {}, order_id, "PROVIDER_ACCEPT");
    EXPECT_TRUE(accepted) << (accepted ? "" : accepted.error().message);
    auto started = orders::take_step(*db_, {}, order_id, "START");
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    // Borrows a file already stored for this purpose instead of uploading one. Without evidence
    // the submission would still go in, but its review would be refused with 422.
    int64_t file = std::stoll(scalar(
        "SELECT id FROM stored_files WHERE purpose = 'ORDER_COMPLETION' ORDER BY id LIMIT 1"));
    auto submitted = orders::submit_completion(*db_, {}, order_id, {"目标已达成", {file}});
    EXPECT_TRUE(submitted) << (submitted ? "" : submitted.error().message);
    return id;
  }
  // The clock cannot be moved: writes what an approval a day earlier would have left.
  void backdate_acceptance(const std::string& order_id, int64_t deadline) {
    // Changes both columns to the same moment, so the stored deadline and the due time agree. The
    // order must have passed its review already, because an UPDATE creates no acceptance row.
    auto r = db_->exec("UPDATE order_acceptances SET deadline_at = " + std::to_string(deadline) +
                       ", due_at = " + std::to_string(deadline) +
                       " WHERE order_id = " + std::to_string(id_of(order_id)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
  }
  // The first match is enough, since the queue holds only the newest submission of an order. The
  // row carries the order's current version, ready for review().
  json row_of(const std::string& order_id) {
    json rows = pending()["data"];
    for (const auto& row : rows)
      if (row["orderId"] == order_id)
        return row;
    ADD_FAILURE() << "order " << order_id << " is not in the queue";
    return json::object();
  }

  std::unique_ptr<ServerProcess> server_;
  std::string admin_, reviewer_, arbitrator_;
  // Declared after the server and therefore destroyed before it, so the connection is closed while
  // the server object still exists.
  std::unique_ptr<Database> db_;
};

TEST_F(OrderAcceptanceApiTest, QueueListsTheNewestWaitingSubmissionOfEachOrderUnderReview) {
  json page = pending();
  json rows = page["data"];
  ASSERT_FALSE(rows.empty());
  // Collects the attempt numbers over the whole queue; the demo world has to supply first, second
  // and third attempts for the check after the loop.
  std::set<int64_t> attempts;
  bool without_evidence = false, with_video = false;
  for (const auto& row : rows) {
    EXPECT_EQ(row["status"], "PENDING_REVIEW");
    json detail = order(row["orderId"]);
    EXPECT_EQ(detail["status"], "PLATFORM_REVIEW");
    EXPECT_EQ(row["orderVersion"], detail["version"]) << "decisions are based on this version";
    EXPECT_EQ(detail["latestCompletionSubmission"]["documentId"], row["documentId"]);
    attempts.insert(row["attemptNo"].get<int64_t>());
    without_evidence = without_evidence || row["evidence"].empty();
    for (const auto& file : row["evidence"])
      with_video = with_video || file["mimeType"] == "video/webm";
  }
  EXPECT_TRUE(attempts.contains(1) && attempts.contains(2) && attempts.contains(3));
  EXPECT_TRUE(without_evidence);
  EXPECT_TRUE(with_video);
  // The dashboard card counts the same queue, for those who review.
  auto todos = data("/esports/v1/dashboard/todos", reviewer_)["todos"];
  // Compared with the total and not with the number of rows, so the check would hold even if the
  // queue outgrew one page.
  EXPECT_EQ(todos["pendingCompletions"], page["meta"]["total"]);

  // Filters: the provider's number in any case, and a range that must be in order.
  json first = rows[0];
  std::string no = first["serviceProvider"]["serviceProviderNo"];
  std::string lower = no;
  // Only the first letter changes case; the rows that come back must still show the number as it
  // is stored.
  lower[0] = 'd';
  json filtered = pending("&serviceProviderNo=" + lower)["data"];
  ASSERT_FALSE(filtered.empty());
  for (const auto& row : filtered)
    EXPECT_EQ(row["serviceProvider"]["serviceProviderNo"], no);
  EXPECT_TRUE(pending("&from=2099-01-01T00:00:00Z")["data"].empty());
  // Uses call() directly, because pending() reports any status but 200 as a failure.
  auto reversed = call(
      "GET", "/esports/v1/completions/pending?from=2025-12-02T00:00:00Z&to=2025-12-01T00:00:00Z");
  EXPECT_EQ(reversed.status, 400);
}

TEST_F(OrderAcceptanceApiTest, ReviewRefusalsChangeNothing) {
  // One row of each kind: the one with evidence can be refused only for its version or its reason,
  // the one without for its missing evidence.
  json with = waiting(true), without = waiting(false);
  // An older submission of an order whose newest waits.
  std::string older = scalar(
      "SELECT s.document_id FROM order_completion_submissions s JOIN orders o ON o.id = "
      "s.order_id WHERE o.status = 'PLATFORM_REVIEW' AND s.status = 'REJECTED' LIMIT 1");
  ASSERT_FALSE(older.empty());
  // A row made by hand, as the queue does not list older submissions. The version set here is
  // replaced below by that of the submission's own order.
  json older_row = {{"documentId", older}, {"orderVersion", with["orderVersion"]}};
  std::string older_order = scalar(
      "SELECT o.document_id FROM order_completion_submissions s JOIN orders o ON o.id = "
      "s.order_id WHERE s.document_id = '" +
      older + "'");
  // With the order's current version the version check has nothing to refuse, so the 409 must come
  // from the submission being out of date.
  older_row["orderVersion"] = order(older_order)["version"];
  struct Case {
    const char* name;
    json submission;
    std::string decision;
    // Left empty, the version is the row's own; only the stale case sets it.
    std::optional<int64_t> version;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"no evidence, approve", without, "APPROVE", {}, 422, "COMPLETION_EVIDENCE_REQUIRED"},
      {"no evidence, reject", without, "REJECT", {}, 422, "COMPLETION_EVIDENCE_REQUIRED"},
      {"stale version", with, "APPROVE", with["orderVersion"].get<int64_t>() - 1, 409,
       "ORDER_VERSION_CONFLICT"},
      {"older submission", older_row, "APPROVE", {}, 409, "COMPLETION_SUBMISSION_STALE"},
  };
  for (const auto& c : cases) {
    // The hand-made row has no "orderId", so the fallback supplies the order found for it above.
    std::string order_id = c.submission.value("orderId", older_order);
    json before = order(order_id);
    auto reply = review(c.submission, c.decision, "", c.version);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(code_of(reply), c.code) << c.name;
    json after = order(order_id);
    // An unchanged version shows that the refusal left no partial write on the order, which the
    // status alone could not tell.
    EXPECT_EQ(after["version"], before["version"]) << c.name;
    EXPECT_EQ(after["status"], "PLATFORM_REVIEW") << c.name;
  }
  // A rejection needs five characters of reason.
  auto short_reason = call(
      "POST",
      "/esports/v1/completion-submissions/" + with["documentId"].get<std::string>() + "/review",
      {{"decision", "REJECT"},
       {"rejectionReason", " 太糊 "},
       {"expectedVersion", with["orderVersion"]}});
  // The reason is two characters between two spaces: four with the spaces and two without, too few
  // either way. In UTF-8 it is eight bytes, so a check that counted bytes would let it through.
  EXPECT_EQ(short_reason.status, 400);
}

TEST_F(OrderAcceptanceApiTest, ApprovalStartsTheOwnersAcceptanceWhichTimesOutIntoCompletion) {
  json row = waiting(true);
  std::string id = row["orderId"];
  // Taken before the approval, to give the lower bound of the deadline checked below.
  int64_t before = now_millis();
  auto approved = review(row, "APPROVE", reviewer_);
  ASSERT_EQ(approved.status, 200) << approved.body;
  json after = order(id);
  EXPECT_EQ(after["status"], "PENDING_OWNER_ACCEPTANCE");
  EXPECT_EQ(after["version"], row["orderVersion"].get<int64_t>() + 1);
  EXPECT_EQ(after["latestCompletionSubmission"]["status"], "APPROVED");
  EXPECT_TRUE(after["ownerAcceptance"]["source"].is_null());
  // Read from the live configuration, so the test holds whatever number of hours is set.
  auto live = configuration::live_integer(*db_, "ORDER_FULFILLMENT", "ownerAcceptanceTimeoutHours");
  ASSERT_TRUE(live);
  int64_t hours = *live;
  int64_t deadline = std::stoll(scalar(
      "SELECT deadline_at FROM order_acceptances WHERE order_id = " + std::to_string(id_of(id))));
  // The approval happened between `before` and now, so its deadline lies between those two moments
  // plus the timeout. With 24 hours, for example, that adds 86,400,000 milliseconds to each.
  EXPECT_GE(deadline, before + hours * 3'600'000);
  EXPECT_LE(deadline, now_millis() + hours * 3'600'000);
  // Once decided, the submission is no longer waiting: a second decision on the new version
  // is stale.
  auto again = review(row, "REJECT", reviewer_, after["version"].get<int64_t>());
  EXPECT_EQ(again.status, 409);
  // Both conflicts answer 409, so the code is what tells an already decided submission from an
  // outdated version.
  EXPECT_EQ(code_of(again), "COMPLETION_SUBMISSION_STALE");

  // The clock: nothing before the deadline, completion and settlement at it.
  auto early = orders::apply_acceptance_timeouts(*db_, deadline - 1);
  ASSERT_TRUE(early);
  EXPECT_EQ(order(id)["status"], "PENDING_OWNER_ACCEPTANCE");
  auto due = orders::apply_acceptance_timeouts(*db_, deadline);
  ASSERT_TRUE(due);
  // At least one and not exactly one: other demo orders may be due at that same moment and are
  // completed by the same call.
  EXPECT_GE(*due, 1);
  json done = order(id);
  EXPECT_EQ(done["status"], "COMPLETED");
  EXPECT_EQ(done["ownerAcceptance"]["source"], "AUTO_TIMEOUT");
  EXPECT_NE(scalar("SELECT COUNT(*) FROM service_provider_settlements WHERE order_id = " +
                   std::to_string(id_of(id))),
            "0");
}

TEST_F(OrderAcceptanceApiTest, PassedAcceptanceDeadlinesShowOnOrderReadsWithoutTheQueue) {
  // Three orders passed to their owners' acceptance; the queue is read here for the last time.
  std::vector<json> passed;
  json rows = pending()["data"];
  for (const auto& row : rows) {
    // Only rows with evidence can be approved; the others would be refused with 422.
    if (passed.size() < 3 && !row["evidence"].empty()) {
      ASSERT_EQ(review(row, "APPROVE", reviewer_).status, 200);
      passed.push_back(row);
    }
  }
  ASSERT_EQ(passed.size(), 3u);
  std::string disputed = passed[2]["orderId"];
  ASSERT_TRUE(orders::answer_owner_acceptance(*db_, {}, id_of(disputed), false, "老板验收异议"));
  // Reads the status from the list alone. Asking for the detail here would apply the deadline
  // itself and prove nothing about the list. Anything but exactly one hit gives "missing", which
  // matches no expected status.
  auto listed_status = [&](const json& row) {
    json found = data("/esports/v1/orders?keyword=" + row["orderNo"].get<std::string>());
    return found.size() == 1 ? found[0]["status"].get<std::string>() : "missing";
  };

  struct Case {
    const char* name;
    // A reference into `passed`, which must not grow once the table is built.
    const json& row;
    std::function<std::string()> read;
    const char* status;
  };
  const Case cases[] = {
      {"the list", passed[0], [&] { return listed_status(passed[0]); }, "COMPLETED"},
      {"the detail", passed[1],
       [&] { return order(passed[1]["orderId"])["status"].get<std::string>(); }, "COMPLETED"},
      // The owner answered before the deadline: it no longer runs.
      {"a disputed order", passed[2], [&] { return listed_status(passed[2]); },
       "ACCEPTANCE_ARBITRATION"},
  };
  // Each order's deadline passes just before its own first read.
  for (const auto& c : cases) {
    int64_t deadline = now_millis() - 60'000;
    // Moved inside the loop because one read completes every order that is due: with all deadlines
    // moved beforehand, the first case would complete the second one's order too.
    backdate_acceptance(c.row["orderId"], deadline);
    EXPECT_EQ(c.read(), c.status) << c.name;
    json record = order(c.row["orderId"]);
    if (std::string_view(c.status) == "COMPLETED") {
      EXPECT_EQ(record["ownerAcceptance"]["source"], "AUTO_TIMEOUT") << c.name;
      // The acceptance is dated at the deadline, here a minute before the read that applied it, so
      // the record does not depend on when somebody looked.
      EXPECT_EQ(record["ownerAcceptance"]["acceptedAt"], iso_time(deadline)) << c.name;
    } else {
      EXPECT_TRUE(record["ownerAcceptance"]["source"].is_null()) << c.name;
    }
  }
}

TEST_F(OrderAcceptanceApiTest, TheDashboardCountsAfterApplyingPassedDeadlines) {
  json row = waiting(true);
  std::string id = row["orderId"];
  ASSERT_EQ(review(row, "APPROVE", reviewer_).status, 200);
  backdate_acceptance(id, now_millis() - 60'000);
  // Completion books the settlements the frozen-settlement card counts.
  data("/esports/v1/dashboard/todos");
  // Read by SQL on purpose: order() applies passed deadlines as well and would hide a dashboard
  // that did not.
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE id = " + std::to_string(id_of(id))),
            "COMPLETED");
}

TEST_F(OrderAcceptanceApiTest, RejectionReturnsTheOrderToFulfilmentForTheNextAttempt) {
  json row = waiting(true);
  std::string id = row["orderId"];
  auto rejected = review(row, "REJECT", reviewer_);
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  json after = order(id);
  EXPECT_EQ(after["status"], "IN_PROGRESS");
  EXPECT_EQ(after["latestCompletionSubmission"]["status"], "REJECTED");
  // Must equal the text review() sends for a rejection; changing one means changing the other.
  EXPECT_EQ(scalar("SELECT rejection_reason FROM order_completion_submissions WHERE "
                   "document_id = '" +
                   row["documentId"].get<std::string>() + "'"),
            "交付结算/战绩截图模糊或无法辨认");
  // The next submission is the next attempt and waits again.
  auto next = orders::submit_completion(*db_, {}, id_of(id), {"已补充截图", {}});
  // Submitted without evidence, which is allowed at this point: evidence is required when the
  // submission is decided, not when it is sent in.
  ASSERT_TRUE(next);
  EXPECT_EQ(row_of(id)["attemptNo"], row["attemptNo"].get<int64_t>() + 1);
}

TEST_F(OrderAcceptanceApiTest, ArbitrationDecidesOnlyDisputedOrdersWithEvidence) {
  // Looks for evidence on the newest submission only, picked by the same sort order as in the
  // queue: by time, then by id. Evidence on an earlier attempt does not count.
  std::string disputed = scalar(
      "SELECT o.document_id FROM orders o WHERE o.status = 'ACCEPTANCE_ARBITRATION' AND EXISTS "
      "(SELECT 1 FROM order_file_attachments f WHERE f.owner_kind = 'COMPLETION' AND f.owner_id "
      "= (SELECT id FROM order_completion_submissions s WHERE s.order_id = o.id ORDER BY "
      "s.submitted_at DESC, s.id DESC LIMIT 1)) ORDER BY o.id DESC LIMIT 1");
  ASSERT_FALSE(disputed.empty());
  int64_t version = order(disputed)["version"];
  std::string elsewhere = waiting(true)["orderId"];

  struct Case {
    const char* name;
    std::string order;
    int64_t version;
    std::string reason;
    int status;
    const char* code;
  };
  // Each case is wrong in one respect only. The undisputed order comes with its own current
  // version, so its state must cause the refusal, and the short reason has three characters,
  // though nine bytes.
  const Case cases[] = {
      {"stale version", disputed, version - 1, "对局录像核实为本人账号", 409,
       "ORDER_VERSION_CONFLICT"},
      {"not disputed", elsewhere, order(elsewhere)["version"], "对局录像核实为本人账号", 409,
       "ORDER_STATE_CONFLICT"},
      {"short reason", disputed, version, "核实了", 400, "VALIDATION_ERROR"},
  };
  for (const auto& c : cases) {
    auto reply = arbitrate(c.order, "COMPLETE", c.version, arbitrator_, c.reason);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_EQ(code_of(reply), c.code) << c.name;
  }
  EXPECT_EQ(order(disputed)["version"], version) << "refusals change nothing";

  // A disputed order whose submission has no evidence cannot be decided.
  std::string bare = scalar(
      "SELECT o.document_id FROM orders o WHERE o.status = 'ACCEPTANCE_ARBITRATION' AND NOT "
      "EXISTS (SELECT 1 FROM order_file_attachments f WHERE f.owner_kind = 'COMPLETION' AND "
      "f.owner_id = (SELECT id FROM order_completion_submissions s WHERE s.order_id = o.id "
      "ORDER BY s.submitted_at DESC, s.id DESC LIMIT 1)) LIMIT 1");
  // The demo world need not contain such an order; without one this check is skipped.
  if (!bare.empty()) {
    auto refused = arbitrate(bare, "REWORK", order(bare)["version"], arbitrator_);
    EXPECT_EQ(code_of(refused), "COMPLETION_EVIDENCE_REQUIRED");
  }

  // The version read at the start is still good, because the refusals above left this order
  // untouched.
  auto completed = arbitrate(disputed, "COMPLETE", version, arbitrator_);
  ASSERT_EQ(completed.status, 200) << completed.body;
  json done = order(disputed);
  EXPECT_EQ(done["status"], "COMPLETED");
  EXPECT_EQ(done["ownerAcceptance"]["source"], "ARBITRATION");
  EXPECT_NE(scalar("SELECT COUNT(*) FROM service_provider_settlements WHERE order_id = " +
                   std::to_string(id_of(disputed))),
            "0")
      << "a completed order is settled";
}

TEST_F(OrderAcceptanceApiTest, ReworkReturnsADisputedOrderToFulfilment) {
  // Takes an order of its own, so that dispatch, review and arbitration fall to three different
  // accounts and no duty conflict gets in the way.
  std::string id = dispatched_and_submitted();
  ASSERT_EQ(review(row_of(id), "APPROVE", reviewer_).status, 200);
  ASSERT_TRUE(orders::answer_owner_acceptance(*db_, {}, id_of(id), false, "老板验收异议：未达标"));
  auto rework = arbitrate(id, "REWORK", order(id)["version"], arbitrator_);
  ASSERT_EQ(rework.status, 200) << rework.body;
  EXPECT_EQ(order(id)["status"], "IN_PROGRESS");
  // Rework does not complete the order, so nothing may be booked for the provider yet.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_provider_settlements WHERE order_id = " +
                   std::to_string(id_of(id))),
            "0");
}

TEST_F(OrderAcceptanceApiTest, DutiesAreSeparateBetweenDispatchSharesReviewAndArbitration) {
  // The administrator dispatched this order through the real command.
  std::string id = dispatched_and_submitted();
  // The arbitrator set the shares of another waiting order (as the audit trail records it).
  json shared = waiting(true);
  std::string shared_id = shared["orderId"];
  int64_t arbitrator_id =
      std::stoll(scalar("SELECT id FROM admin_users WHERE email = 'arbitrator@quvo.local'"));
  {
    // Writes only the audit entry and leaves the shares as they are, since the duty is read from
    // the trail. It is committed before the first step, so that the server sees it.
    Transaction tx(*db_);
    AuditContext ctx;
    ctx.actor_id = arbitrator_id;
    ctx.actor_name = "徐一诺";
    AuditEntry entry;
    entry.module = "ORDER";
    entry.action = "ORDER_SHARES_UPDATE";
    entry.action_label = "调整合作分成";
    // The entry names the order by its document id; together with the actor and the action it ties
    // the arbitrator to this order.
    entry.target = {"ORDER", "t", "n", shared_id};
    ASSERT_TRUE(record_audit(ctx, tx, entry));
    ASSERT_TRUE(tx.commit());
  }

  struct Step {
    const char* name;
    // A function and not a ready reply, so that each step runs in its turn and reads the queue row
    // or version as the earlier steps left it.
    std::function<TestResponse()> act;
    int status;
  };
  // The sequence matters. A refused review leaves the order in the queue for the next reviewer,
  // the dispute can follow only an approval, and the refused arbitrations leave it open for the
  // last account.
  const Step steps[] = {
      {"the dispatcher reviews", [&] { return review(row_of(id), "APPROVE", admin_); }, 403},
      {"the share setter reviews",
       [&] { return review(row_of(shared_id), "APPROVE", arbitrator_); }, 403},
      {"another reviewer", [&] { return review(row_of(id), "APPROVE", reviewer_); }, 200},
      {"the owner disputes",
       [&] {
         // The owner has no route here, so the module function answers for him and a made-up 200
         // lets the step fit the table.
         EXPECT_TRUE(
             orders::answer_owner_acceptance(*db_, {}, id_of(id), false, "老板验收异议：未达标"));
         return TestResponse{200, {}, "{}"};
       },
       200},
      {"the dispatcher arbitrates",
       [&] { return arbitrate(id, "COMPLETE", order(id)["version"], admin_); }, 403},
      {"the reviewer arbitrates",
       [&] { return arbitrate(id, "COMPLETE", order(id)["version"], reviewer_); }, 403},
      {"a third administrator arbitrates",
       [&] { return arbitrate(id, "COMPLETE", order(id)["version"], arbitrator_); }, 200},
  };
  for (const auto& step : steps) {
    auto reply = step.act();
    EXPECT_EQ(reply.status, step.status) << step.name << ": " << reply.body;
    if (step.status == 403) {
      EXPECT_EQ(code_of(reply), "ADMIN_DUTY_CONFLICT") << step.name;
      EXPECT_FALSE(reply.json()["error"]["message"].get<std::string>().empty());
    }
  }
  // Only the last step may have decided the order, after both refused arbitrators.
  EXPECT_EQ(order(id)["status"], "COMPLETED");
}

}  // namespace
}  // namespace quvo::server::testing
