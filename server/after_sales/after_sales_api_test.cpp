// After-sales over HTTP against the real server and its demo world: the list and the dashboard
// count, records that may not reach the refund statuses, the preview that changes nothing and
// whose hash the decision must repeat, the threshold's routing, and the second approval by
// another administrator that books bounded reversals while the ledger keeps summing to the
// wallets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "after_sales/after_sales.h"
#include "audit.h"
#include "crypto.h"
#include "database.h"
#include "money/ledger.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kCases = "/esports/v1/after-sales";
// Counted in minor units, so 100'000 is 1,000.00 if a minor unit is a cent. The threshold test
// puts amounts one below, equal to and one above it.
constexpr int64_t kThreshold = 100'000;  // dualApprovalThresholdMinor's default

// Each test gets its own fixture object and with it its own server process, three login tokens and
// a direct connection to that server's database file. Requests go over HTTP; the direct connection
// picks orders, checks stored state and calls the two module functions that take a Database.
class AfterSalesApiTest : public ::testing::Test {
 protected:
  // A fatal assertion in here makes gtest skip the test body, so the tests may use the server, the
  // tokens and the connection without checking them again.
  void SetUp() override {
    server_ = ServerProcess::start();
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    ASSERT_TRUE(client.ready());
    admin_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // Each address is paired with a pointer to the member its token goes to. Unlike the
    // administrator's, these passwords are looked up for the server's data directory.
    for (auto [email, token] : {std::pair{"approver@quvo.local", &approver_},
                                std::pair{"service@quvo.local", &service_}}) {
      auto reply = login(client, email, demo_account_password(server_->data_dir(), email));
      ASSERT_EQ(reply.status, 200) << reply.body;
      *token = reply.json()["data"]["token"].get<std::string>();
    }
    // This is a second connection to the file the running server uses. What the server commits can
    // be read here, and what a test writes here takes effect for the server's later requests.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }
  TestResponse get(const std::string& token, const std::string& target) {
    return http_request(server_->port(), "GET", target, bearer(token));
  }
  // The verb is the last part of the path under the case, such as accept, records, refund-preview,
  // decision or financial-approval.
  TestResponse post(const std::string& token, const std::string& case_id, const std::string& verb,
                    const nlohmann::json& body) {
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "application/json");
    // A new key for each call keeps two posts with the same body two separate requests. The
    // preview test relies on it when it sends one input twice and compares the hashes.
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), "POST", std::string(kCases) + "/" + case_id + "/" + verb,
                        headers, body.dump());
  }
  // Reads with the administrator's token whoever acted before. It uses EXPECT because gtest's
  // fatal assertions can't be used in a function that returns a value; a bad status is recorded
  // and the caller goes on.
  nlohmann::json detail(const std::string& case_id) {
    auto reply = get(admin_, std::string(kCases) + "/" + case_id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  }
  // Gives the first column of the first row as text, or an empty string when the statement can't
  // be prepared or finds no row. Callers that pass the result to std::stoll need a row, since it
  // throws on empty text.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // Meant for replies that carry an error object: a missing code inside it gives an empty string,
  // but a missing object makes the JSON library throw.
  static std::string code(const TestResponse& reply) {
    return reply.json()["error"].value("code", "");
  }
  // The order's current and former providers as the console's rates editor gathers them.
  std::vector<std::string> providers_of(const std::string& order_no) {
    // The tests know an order by its number while the route takes its document id, so the id is
    // looked up first.
    std::string order_id =
        scalar("SELECT document_id FROM orders WHERE order_no = '" + order_no + "'");
    auto reply = get(admin_, "/esports/v1/orders/" + order_id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto order = reply.json()["data"];
    // One provider can be the current one, a participant and part of the history at once. The set
    // keeps each number once, and its sorted order makes repeated calls build the same rate list.
    std::set<std::string> found;
    // A provider field that holds no object, for instance null, is skipped.
    auto add = [&found](const nlohmann::json& provider) {
      if (provider.is_object())
        found.insert(provider["serviceProviderNo"].get<std::string>());
    };
    add(order["assignedServiceProvider"]);
    add(order["designatedServiceProvider"]);
    for (const auto& p : order["serviceProviderParticipants"])
      add(p["serviceProvider"]);
    for (const auto& h : order["assignmentHistory"]) {
      add(h["toServiceProvider"]);
      add(h["fromServiceProvider"]);
    }
    return {found.begin(), found.end()};
  }
  // Gives every provider the same rate in basis points: 10'000 is 100 %, and 0 makes none of them
  // bear a share.
  static nlohmann::json rates(const std::vector<std::string>& providers, int64_t bps) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : providers)
      out.push_back({{"serviceProviderNo", p}, {"rateBps", bps}});
    return out;
  }
  // The amount travels as a decimal string and the version as a number. The version has to be the
  // case's current one, or the preview answers 409.
  static nlohmann::json partial(int64_t amount, const nlohmann::json& rate_list, int64_t version) {
    return {{"resolutionType", "PARTIAL_REFUND"},
            {"approvedRefundAmountMinor", std::to_string(amount)},
            {"postRefundAction", "SETTLE_REMAINING"},
            {"serviceProviderRefundRates", rate_list},
            {"expectedVersion", version}};
  }
  // The body is taken by value, so the caller's preview input stays as it was and can be sent
  // again. The decision repeats every preview field and adds the liability, the note and the hash.
  static nlohmann::json decision(nlohmann::json preview_body, const std::string& hash) {
    preview_body["liability"] = "SERVICE_PROVIDER";
    preview_body["resolutionNote"] = "依据双方证据判定退款";
    preview_body["previewPlanHash"] = hash;
    return preview_body;
  }
  // A case the owner opens on a completed order whose settlements are all still frozen, with
  // an amount above `min_amount`; accepted by the administrator. Returns {caseId, orderNo}.
  std::pair<std::string, std::string> accepted_case(int64_t min_amount) {
    // Asking only that no settlement has left FROZEN would also let in an order without
    // settlements, so a second condition demands one with a positive amount. The cast makes the
    // amount comparison numeric. Orders that already have a case are passed over, so each call
    // within a test gets a different order.
    std::string order_no = scalar(
        "SELECT o.order_no FROM orders o WHERE o.status = 'COMPLETED' AND CAST(o.amount_minor AS "
        "INTEGER) > " +
        std::to_string(min_amount) +
        " AND NOT EXISTS (SELECT 1 FROM after_sales_cases c WHERE c.order_id = o.id) AND "
        "EXISTS (SELECT 1 FROM service_provider_settlements s WHERE s.order_id = o.id AND "
        "s.final_amount_minor > 0) AND NOT EXISTS (SELECT 1 FROM service_provider_settlements s "
        "WHERE s.order_id = o.id AND s.status <> 'FROZEN') ORDER BY o.id LIMIT 1");
    EXPECT_FALSE(order_no.empty()) << "no completed order above " << min_amount;
    AuditContext owner;
    owner.actor_name = "老板";
    auto opened = after_sales::open_case(*db_, owner, order_no, "DELIVERY_MISMATCH", "段位不符");
    // The conditional reads the error only when there is one, as error() on a successful result is
    // undefined. On failure the function returns an empty pair, which is why callers assert that
    // the id isn't empty.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    if (!opened)
      return {};
    // A case that has just been opened has version 1, so the number can be written out here. Later
    // steps read the version anew.
    auto accepted = post(admin_, opened->document_id, "accept",
                         {{"assignedAdminId", admin_id_text()},
                          {"note", "受理"},
                          {"noteVisibility", "ALL_PARTIES"},
                          {"expectedVersion", 1}});
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    return {opened->document_id, order_no};
  }
  std::string admin_id_text() {
    return scalar("SELECT id FROM admin_users WHERE email = 'admin@quvo.local'");
  }
  // Asks the server on every call, so the answer includes the changes made by earlier requests in
  // the same test.
  int64_t case_version(const std::string& case_id) {
    return detail(case_id)["version"].get<int64_t>();
  }

  // Members are destroyed in reverse order, so the database connection is closed before the server
  // object goes.
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Database> db_;
  std::string admin_, approver_, service_;
};

TEST_F(AfterSalesApiTest, TheListShowsEveryStatusAndTheDashboardCountsTheOpenOnes) {
  int64_t open_total = 0;
  for (const char* status :
       {"SUBMITTED", "ACCEPTED", "AWAITING_OWNER_EVIDENCE", "AWAITING_SERVICE_PROVIDER_EVIDENCE",
        "INVESTIGATING", "DECIDED", "AWAITING_SECOND_APPROVAL", "AWAITING_EXTERNAL_REFUND",
        "RESOLVED", "REJECTED", "CLOSED"}) {
    SCOPED_TRACE(status);
    // The page holds at most five cases, so the sum below takes the total from the reply's meta
    // and not the number of items returned.
    auto reply = get(service_, std::string(kCases) + "?status=" + status + "&pageSize=5");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto items = reply.json()["data"];
    ASSERT_FALSE(items.empty()) << "the demo world has a case in every status";
    for (const char* field :
         {"documentId", "caseNo", "version", "status", "orderNo", "issueType", "description",
          "owner", "assignedAdminNameSnapshot", "openedAt", "acceptedAt"})
      EXPECT_TRUE(items[0].contains(field)) << field;
    EXPECT_EQ(items[0]["status"], status);
    // Comparing the plain char pointers would compare addresses; the view compares the text.
    std::string_view s(status);
    // Three of the eleven statuses are final. The totals of the other eight must add up to the
    // dashboard's number.
    if (s != "RESOLVED" && s != "REJECTED" && s != "CLOSED")
      open_total += reply.json()["meta"]["total"].get<int64_t>();
  }
  auto todos = get(service_, "/esports/v1/dashboard/todos");
  ASSERT_EQ(todos.status, 200) << todos.body;
  EXPECT_EQ(todos.json()["data"]["todos"]["activeAfterSales"], open_total);

  // The keyword finds a case by its number or its order's, whole, lower-cased or begun.
  auto some = get(service_, std::string(kCases) + "?status=INVESTIGATING").json()["data"][0];
  for (const std::string& number :
       {some["caseNo"].get<std::string>(), some["orderNo"].get<std::string>()}) {
    std::string lower = number;
    // std::tolower is undefined for negative values other than EOF, so each char is made unsigned
    // first.
    for (char& ch : lower)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const std::string& key : {number, lower}) {
      auto found = get(service_, std::string(kCases) + "?keyword=" + key).json();
      ASSERT_EQ(found["meta"]["total"], 1) << key;
      EXPECT_EQ(found["data"][0]["documentId"], some["documentId"]);
    }
    // Dropping the last character leaves a beginning that other cases may share: a number ending
    // in 41 is cut to end in 4, which 40 to 49 also match. The check therefore looks for the case
    // among up to 100 rows and doesn't expect a single hit.
    std::string begun = number.substr(0, number.size() - 1);
    auto found =
        get(service_, std::string(kCases) + "?pageSize=100&keyword=" + begun).json()["data"];
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const auto& row) {
      return row["documentId"] == some["documentId"];
    })) << begun;
    // Every row found must begin with the keyword in one of its two numbers; a match in the middle
    // of a number would fail here.
    for (const auto& row : found) {
      EXPECT_TRUE(row["caseNo"].get<std::string>().starts_with(begun) ||
                  row["orderNo"].get<std::string>().starts_with(begun))
          << begun << " found " << row["caseNo"];
    }
  }
  // The detail carries the trail with its evidence and the plans, the current one first.
  auto waiting = get(service_, std::string(kCases) + "?status=AWAITING_SECOND_APPROVAL");
  auto full = detail(waiting.json()["data"][0]["documentId"]);
  ASSERT_FALSE(full["refundPlans"].empty());
  EXPECT_EQ(full["refundPlans"][0]["status"], "AWAITING_SECOND_APPROVAL");
  EXPECT_FALSE(full["refundPlans"][0]["planHash"].get<std::string>().empty());
  // One record with a file is enough, since not every record has to carry evidence.
  bool evidence = false;
  for (const auto& record : full["records"])
    evidence |= !record["attachments"].empty();
  EXPECT_TRUE(evidence);
}

TEST_F(AfterSalesApiTest, RecordsKeepCasesOutOfTheRefundStatusesAndTakeOnlyTheOrdersFiles) {
  auto investigating = get(admin_, std::string(kCases) + "?status=INVESTIGATING").json()["data"];
  ASSERT_FALSE(investigating.empty());
  // This snapshot is taken before any request and keeps the original status, which the refused
  // rows below are compared with.
  nlohmann::json c = detail(investigating[0]["documentId"]);
  std::string id = c["documentId"];
  std::vector<std::string> own_files;
  for (const auto& record : c["records"]) {
    for (const auto& file : record["attachments"])
      own_files.push_back(file["documentId"]);
  }
  // Picks a file that is neither attached to this case's order nor used in any after-sale record.
  // The second condition keeps evidence already held by a case from passing as a foreign file.
  std::string foreign = scalar(
      "SELECT f.document_id FROM stored_files f WHERE NOT EXISTS (SELECT 1 FROM "
      "order_file_attachments a JOIN orders o ON o.id = a.order_id WHERE a.file_id = f.id AND "
      "o.order_no = '" +
      c["orderNo"].get<std::string>() +
      "') AND NOT EXISTS (SELECT 1 FROM after_sale_record_files rf WHERE rf.file_id = f.id) "
      "LIMIT 1");
  ASSERT_FALSE(foreign.empty());
  // The version is read when the body is built, so a refusal comes from the row's status or files
  // and not from a stale version.
  auto body = [&](const char* next, std::vector<std::string> files) {
    return nlohmann::json{{"recordType", "STATUS_CHANGE"},
                          {"visibility", "ADMIN_ONLY"},
                          {"content", "调查记录"},
                          {"attachmentFileIds", files},
                          {"nextStatus", next},
                          {"expectedVersion", case_version(id)}};
  };
  struct Case {
    const char* name;
    const char* next;
    std::vector<std::string> files;
    int status;
    std::string code;
  };
  // The ten entries repeat a file the case already holds, so a foreign file can't be the reason
  // for the refusal. The fallback only avoids indexing an empty list, a situation the assertion at
  // the end of the test reports.
  std::vector<std::string> ten(10, own_files.empty() ? foreign : own_files[0]);
  // The accepted row has to stay last: it moves the case to another status, while every refused
  // row expects the status from the snapshot.
  const Case cases[] = {
      {"into the second approval without a plan",
       "AWAITING_SECOND_APPROVAL",
       {},
       409,
       "AFTER_SALE_STATE_CONFLICT"},
      {"into a decision without a plan", "DECIDED", {}, 409, "AFTER_SALE_STATE_CONFLICT"},
      {"into the external refund",
       "AWAITING_EXTERNAL_REFUND",
       {},
       409,
       "AFTER_SALE_STATE_CONFLICT"},
      {"a file of another order",
       "INVESTIGATING",
       {foreign},
       422,
       "AFTER_SALE_ATTACHMENT_NOT_IN_ORDER"},
      {"ten files", "INVESTIGATING", ten, 400, "VALIDATION_ERROR"},
      {"back to awaiting evidence with the order's files", "AWAITING_OWNER_EVIDENCE", own_files,
       200, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int64_t before = case_version(id);
    auto reply = post(admin_, id, "records", body(k.next, k.files));
    ASSERT_EQ(reply.status, k.status) << reply.body;
    auto after = detail(id);
    if (k.status != 200) {
      EXPECT_EQ(code(reply), k.code);
      EXPECT_EQ(after["version"], before) << "a refusal changes nothing";
      EXPECT_EQ(after["status"], c["status"]);
    } else {
      // One accepted record raises the version by exactly one, and the new record stands at the
      // end of the list.
      EXPECT_EQ(after["version"], before + 1);
      EXPECT_EQ(after["status"], k.next);
      EXPECT_EQ(after["records"].back()["attachments"].size(), k.files.size());
    }
  }
  // Without files of its own the case would pass the last row with nothing attached, so the test
  // insists that there were some.
  ASSERT_FALSE(own_files.empty()) << "the demo's investigating cases hold evidence";
}

TEST_F(AfterSalesApiTest, ThePreviewChangesNothingAndTheDecisionMustRepeatItsHash) {
  // The order is worth more than 1'000, which keeps the refunds of 500 and 501 used below partial.
  auto [id, order_no] = accepted_case(1'000);
  ASSERT_FALSE(id.empty());
  auto providers = providers_of(order_no);
  ASSERT_FALSE(providers.empty());
  int64_t version = case_version(id);
  nlohmann::json input = partial(500, rates(providers, 10'000), version);
  auto first = post(admin_, id, "refund-preview", input);
  ASSERT_EQ(first.status, 200) << first.body;
  auto preview = first.json()["data"];
  for (const char* field : {"orderNo", "refundAmountMinor", "settlementPoolBeforeMinor",
                            "settlementPoolAfterMinor", "planHash"})
    EXPECT_TRUE(preview.contains(field)) << field;
  EXPECT_EQ(preview["refundAmountMinor"], "500");
  // Neither the version nor the list of plans may move, so a preview can be repeated freely and
  // the same version stays valid for all the requests that follow.
  auto unchanged = detail(id);
  EXPECT_EQ(unchanged["version"], version) << "the preview keeps the version";
  EXPECT_TRUE(unchanged["refundPlans"].empty());
  // Equal inputs at the same version must give the same hash, or a decision could never repeat it.
  EXPECT_EQ(post(admin_, id, "refund-preview", input).json()["data"]["planHash"],
            preview["planHash"]);

  // Refusals of the preview's inputs.
  struct Bad {
    const char* name;
    nlohmann::json body;
    int status;
  };
  // Leaving out the first provider is possible because the list was asserted not to be empty. With
  // a single provider this gives an empty rate list.
  std::vector<std::string> fewer(providers.begin() + 1, providers.end());
  std::vector<std::string> more = providers;
  more.push_back("D99999999");
  // The order's full amount is needed for the smallest refund that is too large, one unit above
  // it.
  int64_t whole = std::stoll(scalar(
      "SELECT CAST(amount_minor AS INTEGER) FROM orders WHERE order_no = '" + order_no + "'"));
  // Each row changes one thing in an input that was just accepted. An amount out of range gives
  // 400, a provider list that doesn't match the order's gives 422 and an old version gives 409.
  for (const Bad& bad :
       {Bad{"zero", partial(0, rates(providers, 10'000), version), 400},
        Bad{"beyond the order", partial(whole + 1, rates(providers, 10'000), version), 400},
        Bad{"a provider left out", partial(500, rates(fewer, 10'000), version), 422},
        Bad{"a stranger", partial(500, rates(more, 10'000), version), 422},
        Bad{"a stale version", partial(500, rates(providers, 10'000), version - 1), 409}}) {
    EXPECT_EQ(post(admin_, id, "refund-preview", bad.body).status, bad.status) << bad.name;
  }

  // A hash of other inputs, or of another version, is not this plan's.
  auto other = post(admin_, id, "refund-preview", partial(501, rates(providers, 10'000), version));
  ASSERT_EQ(other.status, 200) << other.body;
  auto mismatch = post(admin_, id, "decision", decision(input, other.json()["data"]["planHash"]));
  EXPECT_EQ(mismatch.status, 409) << mismatch.body;
  EXPECT_EQ(code(mismatch), "AFTER_SALE_PLAN_HASH_MISMATCH");
  // The note names the status the case already has, so it raises the version and leaves the refund
  // inputs alone.
  auto noted = post(admin_, id, "records",
                    {{"recordType", "ADMIN_NOTE"},
                     {"visibility", "ADMIN_ONLY"},
                     {"content", "补充说明"},
                     {"attachmentFileIds", nlohmann::json::array()},
                     {"nextStatus", "ACCEPTED"},
                     {"expectedVersion", version}});
  ASSERT_EQ(noted.status, 200) << noted.body;
  // The same refund with the version after the note. Sent with the old hash, its expected version
  // is right, so the refusal shows that the hash depends on the version too.
  nlohmann::json moved = partial(500, rates(providers, 10'000), version + 1);
  auto stale = post(admin_, id, "decision", decision(moved, preview["planHash"]));
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(code(stale), "AFTER_SALE_PLAN_HASH_MISMATCH");
  // Only the note has raised the version; neither refused decision did.
  EXPECT_EQ(case_version(id), version + 1);

  // A new preview at the current version gives the hash that the decision accepts. The order then
  // waits in REFUND_PENDING.
  auto fresh = post(admin_, id, "refund-preview", moved).json()["data"];
  auto decided = post(admin_, id, "decision", decision(moved, fresh["planHash"]));
  ASSERT_EQ(decided.status, 200) << decided.body;
  auto after = decided.json()["data"];
  EXPECT_EQ(after["status"], "AWAITING_EXTERNAL_REFUND");
  EXPECT_EQ(after["refundPlans"][0]["planHash"], fresh["planHash"]);
  EXPECT_EQ(after["refundPlans"][0]["refundAmountMinor"], "500");
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_no = '" + order_no + "'"),
            "REFUND_PENDING");
}

TEST_F(AfterSalesApiTest, RefundsAboveTheThresholdAndFullOnesWaitForASecondApproval) {
  struct Case {
    const char* name;
    std::optional<int64_t> amount;  // none: a full refund
    const char* status;
  };
  // The limit itself still passes without approval: 99,999 and 100,000 go straight to the external
  // refund, while 100,001 waits.
  for (const Case& c : {Case{"one below", kThreshold - 1, "AWAITING_EXTERNAL_REFUND"},
                        Case{"equal", kThreshold, "AWAITING_EXTERNAL_REFUND"},
                        Case{"one above", kThreshold + 1, "AWAITING_SECOND_APPROVAL"},
                        Case{"full", std::nullopt, "AWAITING_SECOND_APPROVAL"}}) {
    SCOPED_TRACE(c.name);
    // Asking for more than 100,001 gives an order of at least 100,002, so the refund one above the
    // threshold is still a partial one. Each turn works on a new order, as the one before now has
    // a case.
    auto [id, order_no] = accepted_case(kThreshold + 1);
    ASSERT_FALSE(id.empty());
    int64_t version = case_version(id);
    // With every rate at 0 the partial rows differ only in their amounts. A full refund sends
    // neither an amount nor rates.
    nlohmann::json input =
        c.amount ? partial(*c.amount, rates(providers_of(order_no), 0), version)
                 : nlohmann::json{{"resolutionType", "FULL_REFUND"}, {"expectedVersion", version}};
    auto preview = post(admin_, id, "refund-preview", input);
    ASSERT_EQ(preview.status, 200) << preview.body;
    auto decided =
        post(admin_, id, "decision", decision(input, preview.json()["data"]["planHash"]));
    ASSERT_EQ(decided.status, 200) << decided.body;
    EXPECT_EQ(decided.json()["data"]["status"], c.status);
  }
}

TEST_F(AfterSalesApiTest, AnotherAdministratorApprovesAndTheReversalsStayWithinTheirBounds) {
  struct Case {
    const char* name;
    bool whole;  // the whole order refunded, else a refund of one cent
  };
  for (const Case& c : {Case{"the whole order", true}, Case{"one cent", false}}) {
    SCOPED_TRACE(c.name);
    auto [id, order_no] = accepted_case(kThreshold + 1);
    ASSERT_FALSE(id.empty());
    const std::string order_filter = "(SELECT id FROM orders WHERE order_no = '" + order_no + "')";
    // The settlements' sum is read before the decision, because a refund that needs no approval is
    // booked by the decision itself.
    const int64_t pool = std::stoll(scalar(
        "SELECT SUM(final_amount_minor) FROM service_provider_settlements WHERE order_id = " +
        order_filter));
    const int64_t amount = std::stoll(scalar(
        "SELECT CAST(amount_minor AS INTEGER) FROM orders WHERE order_no = '" + order_no + "'"));
    int64_t version = case_version(id);
    // Every provider at 100 %: the refund is taken back in full, once.
    nlohmann::json input =
        c.whole ? nlohmann::json{{"resolutionType", "FULL_REFUND"}, {"expectedVersion", version}}
                : partial(1, rates(providers_of(order_no), 10'000), version);
    auto preview = post(admin_, id, "refund-preview", input);
    ASSERT_EQ(preview.status, 200) << preview.body;
    // This one hash serves both steps: the decision repeats it, and the approval has to name it
    // again.
    std::string hash = preview.json()["data"]["planHash"];
    ASSERT_EQ(post(admin_, id, "decision", decision(input, hash)).status, 200);
    if (!c.whole) {
      // A cent is below the threshold: booked at the decision, no approval waits.
      EXPECT_EQ(case_version(id), version + 1);
      EXPECT_EQ(detail(id)["status"], "AWAITING_EXTERNAL_REFUND");
    } else {
      // All three approval attempts use this version. That works because the two refused ones
      // leave it unchanged.
      int64_t waiting = case_version(id);
      auto approval = [&](const std::string& token, const std::string& plan_hash) {
        return post(token, id, "financial-approval",
                    {{"decision", "APPROVE"},
                     {"planHash", plan_hash},
                     {"reason", "核对无误"},
                     {"expectedVersion", waiting}});
      };
      // The administrator who made the decision can't approve it too, even with the right hash and
      // version.
      auto own = approval(admin_, hash);
      EXPECT_EQ(own.status, 403) << own.body;
      EXPECT_EQ(code(own), "ADMIN_DUTY_CONFLICT");
      // The wrong hash has the right one's length, so its length can't be what gets it refused.
      auto wrong = approval(approver_, std::string(hash.size(), '0'));
      EXPECT_EQ(wrong.status, 409) << wrong.body;
      EXPECT_EQ(case_version(id), waiting) << "a refused approval changes nothing";
      auto approved = approval(approver_, hash);
      ASSERT_EQ(approved.status, 200) << approved.body;
      EXPECT_EQ(approved.json()["data"]["status"], "AWAITING_EXTERNAL_REFUND");
    }
    const int64_t refund = c.whole ? amount : 1;
    const int64_t left = std::stoll(scalar(
        "SELECT SUM(final_amount_minor) FROM service_provider_settlements WHERE order_id = " +
        order_filter));
    // Say the order is worth 120,000 and its settlements 90,000. The full refund takes back 90,000
    // and leaves 0, as the providers can't return more than they were due; the refund of one cent
    // takes 1 and leaves 89,999.
    EXPECT_EQ(pool - left, std::min(refund, pool)) << "taken back once, never beyond the refund";
    // Looks at the settlements one by one, since a negative one could hide in the sum behind a
    // larger positive one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_provider_settlements WHERE order_id = " +
                     order_filter + " AND final_amount_minor < 0"),
              "0");
    // The amount the plan announced must equal what the settlements now hold.
    EXPECT_EQ(detail(id)["refundPlans"][0]["settlementPoolAfterMinor"], std::to_string(left));
    auto books = money::ledger_breaches(*db_);
    // First that the check could run at all, then that it found nothing.
    ASSERT_TRUE(books);
    EXPECT_EQ(*books, "") << "the ledger sums to the wallets";

    // The payment channel's report closes the case and the order.
    AuditContext channel;
    // Both branches have brought the case to AWAITING_EXTERNAL_REFUND by now, the status this call
    // requires.
    ASSERT_TRUE(after_sales::complete_external_refund(*db_, channel, id));
    EXPECT_EQ(detail(id)["status"], "RESOLVED");
    EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_no = '" + order_no + "'"),
              c.whole ? "REFUNDED" : "PARTIALLY_REFUNDED");
  }
}

TEST_F(AfterSalesApiTest, ARejectedPlanReturnsTheCaseToTheInvestigation) {
  // A low minimum is enough here, because a full refund waits for the second approval and leaves a
  // plan that can be rejected.
  auto [id, order_no] = accepted_case(1'000);
  ASSERT_FALSE(id.empty());
  nlohmann::json input = {{"resolutionType", "FULL_REFUND"}, {"expectedVersion", case_version(id)}};
  std::string hash = post(admin_, id, "refund-preview", input).json()["data"]["planHash"];
  ASSERT_EQ(post(admin_, id, "decision", decision(input, hash)).status, 200);
  // Read after the decision and before the rejection, so the comparison further down shows what
  // the rejection alone does to the settlements.
  const std::string frozen = scalar(
      "SELECT SUM(final_amount_minor) FROM service_provider_settlements s JOIN orders o ON o.id "
      "= s.order_id WHERE o.order_no = '" +
      order_no + "'");
  // The approver rejects with the plan's own hash and the version as it stands after the decision.
  auto rejected = post(approver_, id, "financial-approval",
                       {{"decision", "REJECT"},
                        {"planHash", hash},
                        {"reason", "证据不足"},
                        {"expectedVersion", case_version(id)}});
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  auto after = rejected.json()["data"];
  // The case can be worked on again and the order returns to after-sale processing, while the plan
  // stays listed as REJECTED.
  EXPECT_EQ(after["status"], "INVESTIGATING");
  EXPECT_EQ(after["refundPlans"][0]["status"], "REJECTED");
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_no = '" + order_no + "'"),
            "AFTER_SALE_PROCESSING");
  EXPECT_EQ(scalar("SELECT SUM(final_amount_minor) FROM service_provider_settlements s JOIN "
                   "orders o ON o.id = s.order_id WHERE o.order_no = '" +
                   order_no + "'"),
            frozen)
      << "a rejected plan books nothing";
  // Closed without a refund, the order is complete again.
  auto closed = post(admin_, id, "decision",
                     {{"resolutionType", "CONTINUE_SERVICE"},
                      {"liability", "UNDETERMINED"},
                      {"resolutionNote", "协商继续服务"},
                      {"expectedVersion", case_version(id)}});
  // A resolution without a refund needs no preview, hash or amount, and it resolves the case in
  // one step.
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_EQ(closed.json()["data"]["status"], "RESOLVED");
  EXPECT_EQ(scalar("SELECT status FROM orders WHERE order_no = '" + order_no + "'"), "COMPLETED");
}

// The right is removed directly in the database after customer service has logged in, and the
// token issued before is used on. The 403 that follows shows the server doesn't rely on rights
// fixed at login.
TEST_F(AfterSalesApiTest, ClosingWithoutARefundIsCaseWorkWhileARefundNeedsItsOwnRight) {
  // Customer service keeps the case work and loses the refund decision.
  ASSERT_TRUE(db_->exec(
      "DELETE FROM role_permissions WHERE permission_code = 'after-sale.refund-decision' AND "
      "role_id = (SELECT id FROM roles WHERE code = 'customer-service')"));
  auto [id, order_no] = accepted_case(1'000);
  ASSERT_FALSE(id.empty());
  // The administrator makes the preview, so the decision below carries a valid hash and version
  // and lacks nothing but the right.
  auto preview = post(admin_, id, "refund-preview",
                      partial(500, rates(providers_of(order_no), 10'000), case_version(id)));
  ASSERT_EQ(preview.status, 200) << preview.body;
  auto refused =
      post(service_, id, "decision",
           decision(partial(500, rates(providers_of(order_no), 10'000), case_version(id)),
                    preview.json()["data"]["planHash"]));
  EXPECT_EQ(refused.status, 403) << refused.body;
  // The details name exactly the one missing right.
  EXPECT_EQ(refused.json()["error"]["details"]["requiredPermissions"],
            nlohmann::json::array({"after-sale.refund-decision"}));
  // The refused decision left the case undecided, so the same token can still close it without a
  // refund.
  auto closed = post(service_, id, "decision",
                     {{"resolutionType", "CONTINUE_SERVICE"},
                      {"liability", "UNDETERMINED"},
                      {"resolutionNote", "协商继续服务"},
                      {"expectedVersion", case_version(id)}});
  EXPECT_EQ(closed.status, 200) << closed.body;
}

}  // namespace
}  // namespace quvo::server::testing
