// Settlements over HTTP against the real server and its demo world: the reply shapes the
// console reads, a large adjustment decided by another administrator, a voucher bound to one
// batch and opened only with the sensitive-read permission, and exports refused whole.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "crypto.h"
#include "database.h"
#include "test_support/demo_api_fixture.h"

namespace quvo::server::testing {
namespace {

// Drives settlement endpoints over HTTP through the fixture's server and then reads the database
// to confirm what the replies claim. The tests act as three signed-in administrators: finance_
// starts adjustments and batches, approver_ decides, and admin_ holds the sensitive-read
// permission. Documents are picked from live list replies instead of being fixed in advance, so
// the tests depend on the demo world offering frozen records and batch candidates. Within a test
// the calls build on one another: ids, versions and amounts taken from an early reply feed the
// later requests.
constexpr const char* kLabour = "/esports/v1/service-provider-settlements";
constexpr const char* kApprovals = "/esports/v1/financial-approvals";
constexpr const char* kBatches = "/esports/v1/settlement-batches";

class SettlementsApiTest : public DemoApiTest {
 protected:
  // Builds the multipart body by hand, so the boundary in the header has to match the one written
  // between the parts. The part is declared as an image/png whatever `content` holds, which leaves
  // the bytes themselves as the difference between an accepted and a refused upload. A new
  // idempotency key per call keeps a second upload from being taken as a replay of the first.
  TestResponse upload(const std::string& token, const std::string& content) {
    std::string body =
        "--B0undary\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\n"
        "SETTLEMENT_VOUCHER\r\n--B0undary\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"回单.png\"\r\nContent-Type: image/png\r\n\r\n" +
        content + "\r\n--B0undary--\r\n";
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=B0undary");
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), "POST", "/esports/v1/files/images", headers, body);
  }
};

TEST_F(SettlementsApiTest, ListsCarryTheFieldsThePagesRead) {
  const std::string frozen_count =
      "SELECT COUNT(*) FROM service_provider_settlements WHERE status = 'FROZEN'";
  // Overdue freezes of the demo world, which the release job pays after the first list.
  const int64_t overdue = std::stoll(scalar(
      "SELECT COUNT(*) FROM service_provider_settlements s WHERE s.status = 'FROZEN' AND "
      "COALESCE(MAX(s.automatic_freeze_until, s.manual_freeze_until), s.automatic_freeze_until, "
      "s.manual_freeze_until) <= CAST(strftime('%s', 'now') AS INTEGER) * 1000 AND NOT EXISTS "
      "(SELECT 1 FROM settlement_financial_approvals a WHERE a.target_document_id = "
      "s.document_id AND a.status = 'PENDING_SECOND')"));
  const int64_t frozen_before = std::stoll(scalar(frozen_count));
  // Without an overdue record the wait below would pass before the job had done anything, and
  // without a remaining one the final count would be zero. These two checks keep the test
  // meaningful if the demo world changes.
  ASSERT_GT(overdue, 0);
  ASSERT_GT(frozen_before, overdue);
  auto frozen = get(finance_, std::string(kLabour) + "?status=FROZEN&pageSize=5");
  ASSERT_EQ(frozen.status, 200) << frozen.body;
  auto items = frozen.json()["data"];
  ASSERT_FALSE(items.empty());
  // This checks that the key is present, so a null value passes; a frozen record has no settledAt
  // to show, for instance.
  for (const char* field : {"documentId",
                            "settlementNo",
                            "orderNo",
                            "serviceProvider",
                            "orderBaseAmountMinor",
                            "collaborationRateBps",
                            "onboardingRateBps",
                            "baseAmountMinor",
                            "adjustmentAmountMinor",
                            "finalAmountMinor",
                            "status",
                            "financialApprovalStatus",
                            "generatedAt",
                            "settledAt",
                            "automaticFreezeUntil",
                            "manualFreezeUntil",
                            "effectiveFreezeUntil",
                            "canAdjust",
                            "canManageFreeze",
                            "version"})
    EXPECT_TRUE(items[0].contains(field)) << field;
  // Amounts travel as decimal strings, which is why later requests send strings and the tests
  // parse them with stoll.
  EXPECT_TRUE(items[0]["finalAmountMinor"].is_string());
  EXPECT_EQ(frozen.json()["meta"]["total"], frozen_before);
  // The dashboard's to-do counts the same records, once the job has paid the overdue ones.
  nlohmann::json todos;
  // The release runs apart from this request, so the test polls for up to 50 × 100 ms, about five
  // seconds, and leaves the loop early on a match. The expectation after it reports the last value
  // seen if time runs out.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto reply = get(finance_, "/esports/v1/dashboard/todos");
    ASSERT_EQ(reply.status, 200) << reply.body;
    todos = reply.json()["data"]["todos"];
    if (todos["frozenServiceProviderSettlements"] == frozen_before - overdue)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(todos["frozenServiceProviderSettlements"], frozen_before - overdue);
  EXPECT_EQ(std::stoll(scalar(frozen_count)), frozen_before - overdue);
  EXPECT_EQ(
      todos["frozenReferralCommissions"],
      std::stoll(scalar("SELECT COUNT(*) FROM referral_commissions WHERE status = 'FROZEN'")));
  // The settlement pages read referral commissions with settlement.read alone.
  auto referrals = get(approver_, "/esports/v1/referral-commissions?pageSize=5");
  ASSERT_EQ(referrals.status, 200) << referrals.body;
  EXPECT_TRUE(referrals.json()["data"][0].contains("commissionNo"));
  // The approval whose record is gone is listed with a null target.
  auto orphan =
      get(approver_, std::string(kApprovals) + "?status=PENDING_SECOND&approvalNo=FA199999");
  ASSERT_EQ(orphan.status, 200) << orphan.body;
  ASSERT_EQ(orphan.json()["data"].size(), 1u);
  EXPECT_TRUE(orphan.json()["data"][0]["target"].is_null());
  EXPECT_TRUE(orphan.json()["data"][0]["targetDocumentId"].is_string());
}

TEST_F(SettlementsApiTest, ALargeAdjustmentWaitsForAnotherAdministrator) {
  auto frozen = get(finance_, std::string(kLabour) + "?status=FROZEN&pageSize=100");
  ASSERT_EQ(frozen.status, 200);
  nlohmann::json row;
  // The array is kept in a named value so that the items stay alive for the whole loop.
  const nlohmann::json listed = frozen.json()["data"];
  for (const auto& item : listed) {
    // The last adjustable row of the page wins. Not every frozen record qualifies, which is why
    // the test asks for a page of 100 and then requires that a row was found.
    if (item["canAdjust"] == true)
      row = item;
  }
  ASSERT_TRUE(row.is_object());
  std::string target = std::string(kLabour) + "/" + row["documentId"].get<std::string>();
  // The amount on display is sent along with the change, so the request states what the operator
  // was looking at. A delta of 150000 is large enough to produce a financialApproval instead of
  // being applied at once.
  nlohmann::json body = {{"beforeAmountMinor", row["finalAmountMinor"]},
                         {"deltaAmountMinor", "150000"},
                         {"reasonCode", "MANUAL_CORRECTION"},
                         {"reason", "赛事奖金补发，需二审"}};
  std::string key = crypto::uuid_v4();
  auto adjusted = send(finance_, "POST", target + "/adjustments", body, key);
  ASSERT_EQ(adjusted.status, 200) << adjusted.body;
  std::string approval = adjusted.json()["data"]["financialApproval"]["documentId"];
  // The same key replays; a new key for the same content is refused while the approval waits.
  auto replayed = send(finance_, "POST", target + "/adjustments", body, key);
  EXPECT_EQ(replayed.json()["data"]["financialApproval"]["documentId"], approval);
  EXPECT_EQ(code(send(finance_, "POST", target + "/adjustments", body)),
            "SETTLEMENT_ADJUSTMENT_PENDING");

  auto detail = get(approver_, std::string(kApprovals) + "/" + approval);
  ASSERT_EQ(detail.status, 200) << detail.body;
  // While the approval waits, the record still has its old amount; the delta reaches it with the
  // approval.
  EXPECT_EQ(detail.json()["data"]["target"]["currentAmountMinor"], row["finalAmountMinor"]);
  nlohmann::json decision = {{"decision", "APPROVE"},
                             {"expectedVersion", detail.json()["data"]["version"]},
                             {"reason", "同意"}};
  // finance_ made the adjustment and is therefore refused as its second approver. The refusal
  // leaves the approval open, so the same decision with the same expectedVersion succeeds for
  // approver_ right after.
  auto own =
      send(finance_, "POST", std::string(kApprovals) + "/" + approval + "/decision", decision);
  EXPECT_EQ(own.status, 403);
  EXPECT_EQ(code(own), "ADMIN_DUTY_CONFLICT");
  auto approved =
      send(approver_, "POST", std::string(kApprovals) + "/" + approval + "/decision", decision);
  ASSERT_EQ(approved.status, 200) << approved.body;
  // The row was listed before the adjustment, so its amount is the base: 52000 would have to
  // become 202000.
  int64_t before = std::stoll(row["finalAmountMinor"].get<std::string>());
  EXPECT_EQ(scalar("SELECT final_amount_minor FROM service_provider_settlements WHERE "
                   "document_id = '" +
                   row["documentId"].get<std::string>() + "'"),
            std::to_string(before + 150'000));
  // row["version"] also dates from the first list, and the approved adjustment has moved the
  // record on since. The release is refused for that stale version, which shows that an operator
  // cannot act on a page loaded before the change.
  auto stale = send(finance_, "POST", target + "/freeze",
                    {{"action", "RELEASE"},
                     {"freezeUntil", nullptr},
                     {"expectedVersion", row["version"]},
                     {"reason", "提前释放结单"}});
  EXPECT_EQ(code(stale), "SETTLEMENT_VERSION_CONFLICT");
}

TEST_F(SettlementsApiTest, AVoucherBindsToOneBatchAndOpensWithSensitiveReadOnly) {
  // Makes a draft batch with one member and returns its id. The checks inside are EXPECT because a
  // fatal ASSERT returns void, which does not compile in a lambda that returns a string.
  auto made = [&] {
    auto batch = send(finance_, "POST", kBatches,
                      {{"batchType", "SERVICE_PROVIDER_LABOR"}, {"remark", nullptr}});
    EXPECT_EQ(batch.status, 201) << batch.body;
    std::string id = batch.json()["data"]["documentId"];
    // One candidate is enough. The second call expects addedCount 1 as well, so the record placed
    // in the first batch must no longer be offered.
    auto candidates = get(finance_, std::string(kBatches) + "/" + id + "/candidates?pageSize=1");
    EXPECT_EQ(candidates.status, 200) << candidates.body;
    std::string item = candidates.json()["data"][0]["documentId"];
    auto added =
        send(finance_, "POST", std::string(kBatches) + "/" + id + "/items", {{"itemIds", {item}}});
    EXPECT_EQ(added.json()["data"]["addedCount"], 1) << added.body;
    // A member sent again is skipped, and the request still succeeds.
    auto again =
        send(finance_, "POST", std::string(kBatches) + "/" + id + "/items", {{"itemIds", {item}}});
    EXPECT_EQ(again.json()["data"]["addedCount"], 0) << again.body;
    return id;
  };
  std::string first = made(), second = made();
  // The file name and declared type both say PNG, so the refusal has to come from the content.
  EXPECT_EQ(code(upload(finance_, "not an image, whatever its name says")),
            "FILE_TYPE_NOT_ALLOWED");
  // The eight bytes are the PNG signature and the rest is plain text, which is enough for the
  // upload to be accepted.
  auto voucher = upload(finance_, std::string("\x89PNG\r\n\x1A\n", 8) + "receipt");
  ASSERT_EQ(voucher.status, 201) << voucher.body;
  std::string file = voucher.json()["data"]["documentId"];
  nlohmann::json confirm = {{"settlementMethod", "OFFLINE_TRANSFER"},
                            {"voucherFileId", file},
                            {"remark", "线下转账完成"}};
  auto confirmed =
      send(finance_, "POST", std::string(kBatches) + "/" + first + "/confirm", confirm);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  EXPECT_EQ(confirmed.json()["data"]["status"], "CONFIRMED");
  EXPECT_EQ(confirmed.json()["data"]["recordCount"], 1);
  EXPECT_EQ(confirmed.json()["data"]["voucher"]["documentId"], file);
  // The second batch is still a draft with a member, so the voucher already bound to the first is
  // what stands in its way.
  EXPECT_EQ(
      code(send(finance_, "POST", std::string(kBatches) + "/" + second + "/confirm", confirm)),
      "SETTLEMENT_VOUCHER_IN_USE");
  // Confirming the first batch again reports its state, although its voucher is in use too.
  EXPECT_EQ(code(send(finance_, "POST", std::string(kBatches) + "/" + first + "/confirm", confirm)),
            "SETTLEMENT_BATCH_STATE_CONFLICT");
  std::string link = "/esports/v1/files/" + file + "/access-url";
  // finance_ uploaded this very file, yet having uploaded it does not open it.
  auto refused = get(finance_, link);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_EQ(refused.json()["error"]["details"]["requiredPermissions"],
            nlohmann::json::array({"order.sensitive.read"}));
  EXPECT_EQ(get(admin_, link).status, 200);
  // The demo world's offline transfer keeps its slip, an image the link serves.
  std::string slip = scalar(
      "SELECT f.document_id FROM settlement_batches b JOIN stored_files f ON f.id = "
      "b.voucher_file_id WHERE b.status = 'CONFIRMED' AND b.document_id <> '" +
      first + "'");
  // The inner join drops confirmed batches without a voucher, such as the demo's cash batch, and
  // the id condition drops the one confirmed above.
  ASSERT_FALSE(slip.empty());
  EXPECT_EQ(get(admin_, "/esports/v1/files/" + slip + "/access-url").status, 200);
}

TEST_F(SettlementsApiTest, ExportsBeyondTheRowLimitAreRefusedWhole) {
  // The recursion adds a row while i is at most 50000, so the last one is 50001 and the bulk rows
  // alone exceed 50,000. Their amounts agree with their rate: 1000 at 500 basis points is 50.
  // Being CANCELLED, they disappear under the PENDING filter used further down.
  ASSERT_TRUE(db_->exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i <= 50000) "
      "INSERT INTO referral_commissions(document_id, commission_no, program_id, "
      "referrer_owner_no, base_amount_minor, rate_bps, final_amount_minor, status, generated_at) "
      "SELECT 'bulk-' || i, 'RCB' || i, 'bulk', 'V100001', 1000, 500, 50, 'CANCELLED', 0 FROM n"));
  auto refused = get(finance_, "/esports/v1/settlements/export?type=REFERRAL");
  // The body is cut to 200 characters in the failure message, since a wrongly accepted export
  // would print a whole workbook.
  EXPECT_EQ(refused.status, 422) << refused.body.substr(0, 200);
  EXPECT_EQ(code(refused), "EXPORT_ROW_LIMIT_EXCEEDED");
  auto narrowed =
      get(finance_, "/esports/v1/settlements/export?type=REFERRAL&settlementStatus=PENDING");
  ASSERT_EQ(narrowed.status, 200) << narrowed.body.substr(0, 200);
  // An xlsx workbook is a ZIP archive, and those begin with the letters PK.
  EXPECT_TRUE(narrowed.body.starts_with("PK")) << "an xlsx file";
  // The bulk rows are referral commissions, so the labour export stays within its limit.
  auto labour = get(finance_, "/esports/v1/settlements/export?type=SERVICE_PROVIDER_LABOR");
  ASSERT_EQ(labour.status, 200) << labour.body.substr(0, 200);
}

}  // namespace
}  // namespace quvo::server::testing
