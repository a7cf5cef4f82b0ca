/*
 * Checks the masking of audit values and the storing of audit entries. The first tests compare
 * masked JSON as a whole, so a key that is wrongly kept or dropped fails them. The store tests run
 * on a temporary database with the audit schema and show that an entry lives or dies with its
 * transaction.
 */
#include "audit.h"

#include <gtest/gtest.h>

#include "test_support/temp_database.h"

namespace quvo::server {
namespace {

// "+86 13912345678" has 13 digits, so 6 stars stand between 861 and 5678; the 5 digits of
// shortPhone are too few and give "***". The note keeps its text because keys are judged, not
// values.
TEST(AuditTest, MasksSecretsPhonesAndInternalOrderIdsAtEveryLevel) {
  auto masked = mask_audit_value(nlohmann::json::parse(R"({
    "password": "hunter2-Hunter2", "clientSecret": "s", "accessToken": null,
    "phone": "138-0013-8000", "contactMobile": "+86 13912345678", "shortPhone": "12345",
    "orderId": 42, "orderNo": "QV10000001",
    "providers": [{"refreshToken": "t", "nickname": "阿明", "order_id": 1}],
    "note": "password is not a key here"})"));
  EXPECT_EQ(masked, nlohmann::json::parse(R"({
    "password": "***", "clientSecret": "***", "accessToken": null,
    "phone": "138****8000", "contactMobile": "861******5678", "shortPhone": "***",
    "orderNo": "QV10000001",
    "providers": [{"refreshToken": "***", "nickname": "阿明"}],
    "note": "password is not a key here"})"));
}

// "parentOrder_Id" is compared as "parentorderid". An item whose only key is dropped remains as
// {}, so the array keeps its length.
TEST(AuditTest, OrderIdsAreFoundWhateverTheirSpellingAndDocumentIdsBelowAnOrder) {
  auto masked = mask_audit_value(nlohmann::json::parse(R"({
    "ORDER-ID": 1, "parentOrder_Id": 2, "order_document_id": "d1", "refundOrderIds": [3],
    "order": {"documentId": "d2", "orderNo": "QV1", "items": [{"documentId": "d3"}]},
    "file": {"documentId": "f1"}})"));
  EXPECT_EQ(masked, nlohmann::json::parse(R"({
    "order": {"orderNo": "QV1", "items": [{}]},
    "file": {"documentId": "f1"}})"));
}

class AuditStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(create_audit_schema(*db_)); }
  int64_t count() {
    // A query that fails gives -1, so it cannot pass for an empty table in the check for 0 rows.
    auto q = db_->prepare("SELECT COUNT(*) FROM audit_logs");
    return q && q->step() ? q->int_at(0) : -1;
  }
  // Must stay ahead of db_, which is initialised from it: members are built in the order they are
  // declared.
  testing::TempDatabase temp_;
  Database* db_ = &temp_.db();
};

TEST_F(AuditStoreTest, TheEntryCommitsOrRollsBackWithItsCommand) {
  AuditContext ctx{.actor_id = 5,
                   .actor_name = "林晓雨",
                   .account = "ops@quvo.local",
                   .request_id = "req-1",
                   .at_ms = 1000};
  AuditEntry entry;
  entry.module = "OWNER";
  entry.action = "OWNER_PASSWORD_RESET";
  entry.target = {"OWNER", "阿明", "V100001", ""};
  entry.reason = "老板申请重置密码";
  entry.after = {{"temporaryPassword", "Abc-123"}, {"phone", "13800138000"}};
  {
    // Leaves its scope without a commit, which has to undo the insert.
    Transaction rolled_back(*db_);
    ASSERT_TRUE(record_audit(ctx, rolled_back, entry));
  }
  EXPECT_EQ(count(), 0);
  {
    Transaction tx(*db_);
    ASSERT_TRUE(record_audit(ctx, tx, entry));
    ASSERT_TRUE(tx.commit());
  }
  auto row = db_->prepare(
      "SELECT actor_name, account, request_id, action_label, before_json, after_json, "
      "target_business_no FROM audit_logs");
  ASSERT_TRUE(row && row->step());
  EXPECT_EQ(row->text_at(0), "林晓雨");
  EXPECT_EQ(row->text_at(1), "ops@quvo.local");
  EXPECT_EQ(row->text_at(2), "req-1");
  // The entry sets no action_label, so the action code is stored in its place.
  EXPECT_EQ(row->text_at(3), "OWNER_PASSWORD_RESET");
  // `before` was left null and must arrive as SQL NULL.
  EXPECT_TRUE(row->is_null(4));
  EXPECT_EQ(nlohmann::json::parse(row->text_at(5)),
            nlohmann::json({{"temporaryPassword", "***"}, {"phone", "138****8000"}}));
  EXPECT_EQ(row->text_at(6), "V100001");

  // Background work is recorded as SYSTEM.
  Transaction tx(*db_);
  ASSERT_TRUE(record_audit(AuditContext{}, tx, entry));
  ASSERT_TRUE(tx.commit());
  // Two rows exist by now; the highest id is the one just written for SYSTEM.
  auto system = db_->prepare("SELECT actor_name, actor_id FROM audit_logs ORDER BY id DESC");
  ASSERT_TRUE(system && system->step());
  EXPECT_EQ(system->text_at(0), "SYSTEM");
  EXPECT_TRUE(system->is_null(1));
}

}  // namespace
}  // namespace quvo::server
