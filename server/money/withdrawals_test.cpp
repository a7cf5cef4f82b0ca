// Withdrawal rules without HTTP: the routing at each threshold, the fee floor, the masked
// identity, the plan code rule, and the request and payout functions keeping the books whole.
#include "money/withdrawals.h"

#include <gtest/gtest.h>

#include "configuration/configuration_store.h"
#include "money/commission_plans.h"
#include "money/ledger.h"
#include "money/money.h"
#include "test_support/temp_database.h"

namespace quvo::server::money {
namespace {

TEST(WithdrawalRouting, EachThresholdBelongsToTheStricterSide) {
  // Automatic threshold 10,000, second review from 100,000.
  struct Case {
    int64_t amount;
    Route expected;
  };
  // Each bound is tried one below, on and one above it: 10,000 is still automatic while 10,001
  // needs an approval, and 99,999 needs one approval while 100,000 already needs the second.
  const Case cases[] = {{1, Route::kAutomatic},           {9'999, Route::kAutomatic},
                        {10'000, Route::kAutomatic},      {10'001, Route::kSingleApproval},
                        {99'999, Route::kSingleApproval}, {100'000, Route::kSecondApproval},
                        {100'001, Route::kSecondApproval}};
  for (const auto& c : cases)
    EXPECT_EQ(route_for(c.amount, 10'000, 100'000), c.expected) << c.amount;
}

TEST(WithdrawalIdentity, OnlyTheEndsOfTheIdentityShow) {
  struct Case {
    std::string identity;
    std::string masked;
  };
  // An address with nothing before its "@" takes the fallback, its first character and "***". 张三丰
  // keeps one whole character of three UTF-8 bytes, so a mask cut after one byte would fail here.
  // An empty identity still gives "***".
  const Case cases[] = {{"13812345678", "138****5678"},
                        {"payee7@example.com", "p***@example.com"},
                        {"@example.com", "@***"},
                        {"张三丰", "张***"},
                        {"ab", "a***"},
                        {"", "***"}};
  for (const auto& c : cases)
    EXPECT_EQ(mask_payout_identity(c.identity), c.masked) << c.identity;
}

TEST(PlanCode, UpperCaseLetterFirstThenUpTo49More) {
  struct Case {
    std::string code;
    bool ok;
  };
  // Codes of 50 and 51 letters pin the upper length, "A1" and "A" the lower one. "ABÇ" shows that
  // letters outside ASCII are refused, whatever their case.
  const Case cases[] = {{"STANDARD_2026", true},
                        {"A1", true},
                        {"A-B_C", true},
                        {std::string(50, 'A'), true},
                        {std::string(51, 'A'), false},
                        {"A", false},
                        {"1ABC", false},
                        {"standard", false},
                        {"_ABC", false},
                        {"AB C", false},
                        {"ABÇ", false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_plan_code(c.code), c.ok) << c.code;
}

class WithdrawalFunctionsTest : public ::testing::Test {
 protected:
  // The wallet row is inserted at 0/0 and its 500,000 arrives through post, so the balance comes
  // from a ledger posting and not from the INSERT. The tests below all count from 500000/0.
  void SetUp() override {
    ASSERT_TRUE(create_schema(db()));
    ASSERT_TRUE(configuration::create_store_schema(db()));
    ASSERT_TRUE(configuration::bring_domains_up_to_date(db()));
    ASSERT_TRUE(create_withdrawal_schema(db()));
    ASSERT_TRUE(
        db().exec("INSERT INTO wallet_accounts(id, document_id, account_no, holder_type, "
                  "holder_document_id, available_minor, frozen_minor, created_at, updated_at) "
                  "VALUES(1, 'w1', 'W1', 'OWNER', 'owner-1', '0', '0', 0, 0)"));
    Transaction tx(db());
    ASSERT_TRUE(post(db(), {1, "RECHARGE", "充值", 500'000, 0, "PAYMENT_ORDER", "P1", 1}));
    ASSERT_TRUE(tx.commit());
  }
  Database& db() { return temp_.db(); }
  // Commits only what succeeded. On a refusal the transaction goes out of scope uncommitted, and
  // the error is returned for the test to read.
  ApiResult<WithdrawalCreated> request(int64_t amount) {
    Transaction tx(db());
    auto made = request_withdrawal(db(), {"OWNER", "owner-1", amount, "13812345678", 10});
    if (made) {
      EXPECT_TRUE(tx.commit());
    }
    return made;
  }
  // Fills the paid and the failed fields alike, so `paid` alone tells the two outcomes apart.
  ApiResult<void> finish(const std::string& id, bool paid) {
    Transaction tx(db());
    auto done = finish_payout(db(), id,
                              {.paid = paid,
                               .channel_transfer_no = "ALI1",
                               .failure_code = "CHANNEL_TIMEOUT",
                               .failure_message = "渠道超时",
                               .now = 20});
    if (done) {
      EXPECT_TRUE(tx.commit());
    }
    return done;
  }
  // First column of the first row. A statement that fails to prepare or finds no row gives "", so
  // it shows up as a mismatch against the expected text instead of a crash.
  std::string text(const std::string& sql) {
    auto row = db().prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // Both halves of the wallet in one string, available before frozen, so one comparison catches
  // money that left one side without reaching the other.
  std::string balances() {
    return text(
        "SELECT available_minor || '/' || frozen_minor FROM "
        "wallet_accounts WHERE id = 1");
  }
  // googletest builds a new fixture for each test, so every test starts with a database of its
  // own.
  testing::TempDatabase temp_;
};

TEST_F(WithdrawalFunctionsTest, TheFeeIsFlooredAndFeePlusNetIsTheAmount) {
  // The default fee rate is 100 bp: 1 % of 10,099 is 100.99, floored to 100.
  struct Case {
    int64_t amount;
    std::string fee_and_net;
  };
  // 1 % of 99 is 0.99, so the fee floors to 0 and the net is the whole 99; 200,000 divides evenly
  // into 2,000 and 198,000. That last amount lies above the second-review threshold, so the fee is
  // recorded at the request, before any approval. Together the three stay within the 500,000
  // available.
  const Case cases[] = {{10'099, "100/9999/100"}, {99, "0/99/100"}, {200'000, "2000/198000/100"}};
  for (const auto& c : cases) {
    auto made = request(c.amount);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(text("SELECT fee_amount_minor || '/' || net_amount_minor || '/' || "
                   "fee_rate_bps_snapshot FROM withdrawals WHERE id = " +
                   std::to_string(made->id)),
              c.fee_and_net)
        << c.amount;
  }
  auto breaches = ledger_breaches(db());
  // Two separate checks: that the examination itself ran, then that it had nothing to report.
  ASSERT_TRUE(breaches);
  EXPECT_EQ(*breaches, "");
}

TEST_F(WithdrawalFunctionsTest, TheRequestHoldsAndThePayoutDebitsOrReleasesOnce) {
  auto paid = request(5'000);  // AUTO: straight to payout
  auto failed = request(8'000);
  ASSERT_TRUE(paid && failed);
  EXPECT_EQ(text("SELECT status || ' ' || approval_mode || ' ' || approval_stage FROM "
                 "withdrawals WHERE id = " +
                 std::to_string(paid->id)),
            "PAYOUT_PENDING AUTO NOT_REQUIRED");
  // 5,000 and 8,000 are both held: 500,000 - 13,000 = 487,000 stays available.
  EXPECT_EQ(balances(), "487000/13000");
  // Paying takes the full 5,000, fee included, from the 13,000 frozen and leaves the available
  // part alone.
  ASSERT_TRUE(finish(paid->document_id, true));
  EXPECT_EQ(balances(), "487000/8000") << "paid: out of the frozen part";
  // The failed 8,000 returns to available, 487,000 + 8,000 = 495,000, so only the paid 5,000 has
  // left the wallet.
  ASSERT_TRUE(finish(failed->document_id, false));
  EXPECT_EQ(balances(), "495000/0") << "failed: back to available";
  // A finished payout cannot be finished again either way.
  for (bool again : {true, false}) {
    // Both a repeated success and a late failure must be refused: the one would debit twice, the
    // other would give back money already paid out.
    auto twice = finish(paid->document_id, again);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().code, "WITHDRAWAL_STATE_CONFLICT");
  }
  EXPECT_EQ(balances(), "495000/0");
  // The inner ORDER BY hands the rows to group_concat by id; without it the order of the joined
  // text would be left open.
  EXPECT_EQ(text("SELECT group_concat(status, ',') FROM (SELECT status FROM withdrawals ORDER "
                 "BY id)"),
            "PAID,FAILED");
  auto breaches = ledger_breaches(db());
  ASSERT_TRUE(breaches);
  EXPECT_EQ(*breaches, "");
}

TEST_F(WithdrawalFunctionsTest, ARefusedRequestLeavesNoRecordAndNoHold) {
  struct Case {
    int64_t amount;
    std::string holder;
    std::string code;
  };
  // One cause per case: 600,000 is more than the 500,000 available, 0 is not a positive amount,
  // and the last holder has no wallet.
  const Case cases[] = {{600'000, "owner-1", "INSUFFICIENT_BALANCE"},
                        {0, "owner-1", "VALIDATION_ERROR"},
                        {100, "nobody", "WALLET_NOT_FOUND"}};
  for (const auto& c : cases) {
    Transaction tx(db());
    auto made = request_withdrawal(db(), {"OWNER", c.holder, c.amount, "13812345678", 10});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, c.code);
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM withdrawals"), "0");
  EXPECT_EQ(balances(), "500000/0");
}

TEST_F(WithdrawalFunctionsTest, AManualWithdrawalWaitsForItsFirstDecision) {
  // The default thresholds: automatic up to 10,000, second review from 100,000.
  auto manual = request(10'001);
  auto large = request(100'000);
  ASSERT_TRUE(manual && large);
  EXPECT_EQ(text("SELECT group_concat(status || ' ' || approval_mode || ' ' || approval_stage, "
                 "',') FROM (SELECT * FROM withdrawals ORDER BY id)"),
            "PENDING_APPROVAL MANUAL PENDING_FIRST,PENDING_APPROVAL MANUAL PENDING_FIRST");
  // A payout result that arrives before the approval must not move money: only a withdrawal in
  // PAYOUT_PENDING can be finished.
  auto early = finish(manual->document_id, true);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code, "WITHDRAWAL_STATE_CONFLICT");
}

}  // namespace
}  // namespace quvo::server::money
