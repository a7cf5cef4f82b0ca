// The after-sale rules without HTTP: where a record may take a case, the rounding of a rate's
// share, the bounds of a plan's reversals and the routing of a decided refund.
#include <gtest/gtest.h>

#include "after_sales/after_sales_rules.h"

namespace quvo::server::after_sales {
namespace {

// Each row passes one move to record_refusal, where an empty optional means the record may be
// written. Keeping the status passes for SUBMITTED and AWAITING_SECOND_APPROVAL but is refused for
// RESOLVED, so an unchanged status alone does not earn acceptance.
TEST(AfterSalesRulesTest, RecordsMoveCasesOnlyAmongTheInvestigationStatuses) {
  struct Case {
    std::string_view from, to;
    bool allowed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"SUBMITTED", "SUBMITTED", true},
           {"SUBMITTED", "ACCEPTED", false},  // acceptance names the responsible operator
           {"ACCEPTED", "AWAITING_OWNER_EVIDENCE", true},
           {"AWAITING_OWNER_EVIDENCE", "AWAITING_SERVICE_PROVIDER_EVIDENCE", true},
           {"AWAITING_SERVICE_PROVIDER_EVIDENCE", "INVESTIGATING", true},
           {"INVESTIGATING", "ACCEPTED", true},
           // Only a fixed plan can lead here: a record would leave a case nothing settles.
           {"INVESTIGATING", "DECIDED", false},
           {"INVESTIGATING", "AWAITING_SECOND_APPROVAL", false},
           {"ACCEPTED", "AWAITING_EXTERNAL_REFUND", false},
           {"INVESTIGATING", "RESOLVED", false},
           {"INVESTIGATING", "CLOSED", false},
           // A plan waiting for approval or payment keeps its status against records.
           {"AWAITING_SECOND_APPROVAL", "AWAITING_SECOND_APPROVAL", true},
           {"AWAITING_SECOND_APPROVAL", "INVESTIGATING", false},
           {"AWAITING_EXTERNAL_REFUND", "INVESTIGATING", false},
           {"RESOLVED", "RESOLVED", false},
           {"REJECTED", "INVESTIGATING", false},
       }) {
    auto refusal = record_refusal(c.from, c.to);
    // A failed EXPECT lets the loop go on, so the streamed pair is what names the row that broke.
    EXPECT_EQ(!refusal, c.allowed) << c.from << " -> " << c.to;
    if (refusal) {
      EXPECT_EQ(refusal->status, 409) << c.from << " -> " << c.to;
    }
  }
}

// The share is amount × bps / 10,000 with halves going up: 115 × 5,000 / 10,000 is 57.5 and gives
// 58, while 1 × 4,999 / 10,000 is 0.4999 and gives 0. The INT64_MAX row has a result that fits in
// 64 bits but a product that does not, so it fails if the multiplication is done in int64.
TEST(AfterSalesRulesTest, SharesAreExactCentsRoundedHalfUp) {
  struct Case {
    int64_t amount, bps, cents;
  };
  for (const Case& c : std::initializer_list<Case>{
           {115, 5'000, 58},       // 57.5: binary floats give 57
           {5'000, 3'333, 1'667},  // 1666.5
           {5'000, 10'000, 5'000},
           {5'000, 0, 0},
           {1, 4'999, 0},
           {1, 5'000, 1},
           {INT64_MAX, 10'000, INT64_MAX},
       }) {
    EXPECT_EQ(share_of(c.amount, c.bps), c.cents) << c.amount << " x " << c.bps;
  }
  // This tests for an absent value, not for zero: a share of 0 would be a filled optional and fail
  // the check.
  EXPECT_FALSE(share_of(-1, 5'000));
  // One basis point above 100 % takes the result past INT64_MAX, which has to come back as nullopt
  // and not as a wrapped number.
  EXPECT_FALSE(share_of(INT64_MAX, 10'001));
}

// In the row where both rates are 100 % of 5,000, D00001 asks for 5,000 but holds 3,000 and books
// that; D00002 then finds 2,000 of the refund left and books 2,000. The first row lists its rates
// out of order to show that booking follows the provider number.
TEST(AfterSalesRulesTest, ReversalsStayWithinTheRefundAndEachSettlement) {
  std::vector<ProviderCapacity> capacity = {{"D00001", 3'000}, {"D00002", 10'000}};
  struct Case {
    const char* name;
    int64_t refund;
    std::vector<RefundRate> rates;
    std::vector<int64_t> booked;  // by provider number
  };
  for (const Case& c : std::initializer_list<Case>{
           {"independent shares", 4'000, {{"D00002", 5'000}, {"D00001", 2'500}}, {1'000, 2'000}},
           {"a settlement gives no more than it holds",
            10'000,
            {{"D00001", 10'000}, {"D00002", 0}},
            {3'000, 0}},
           {"all at 100 % take the refund once",
            5'000,
            {{"D00001", 10'000}, {"D00002", 10'000}},
            {3'000, 2'000}},
           {"a provider without settlement bears nothing",
            5'000,
            {{"D00003", 10'000}, {"D00001", 0}},
            {0, 0}},
       }) {
    SCOPED_TRACE(c.name);
    RefundPlan plan = compute_plan(c.refund, c.rates, capacity, 13'000);
    // Each rate keeps a row in the plan even when it reverses nothing. The loops below index the
    // reversals by position, so a shorter plan must stop the test here.
    ASSERT_EQ(plan.reversals.size(), c.rates.size());
    int64_t total = 0;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty plan. The strict
    // comparison also rules out a provider appearing twice.
    for (size_t i = 0; i + 1 < plan.reversals.size(); ++i)
      EXPECT_LT(plan.reversals[i].provider_no, plan.reversals[i + 1].provider_no);
    for (size_t i = 0; i < c.booked.size(); ++i)
      EXPECT_EQ(plan.reversals[i].amount_minor, c.booked[i]) << plan.reversals[i].provider_no;
    for (const auto& r : plan.reversals)
      total += r.amount_minor;
    EXPECT_LE(total, c.refund);
    // 13,000 is the sum of the two capacities, 3,000 and 10,000; with 5,000 reversed the pool must
    // end at 8,000.
    EXPECT_EQ(plan.pool_after_minor, 13'000 - total);
  }
}

TEST(AfterSalesRulesTest, RatesNameExactlyTheOrdersProviders) {
  const std::set<std::string> providers = {"D00001", "D00002"};
  // The order of the rates does not matter, and a rate of 0 still counts as naming its provider.
  EXPECT_FALSE(rates_refusal({{"D00002", 0}, {"D00001", 10'000}}, providers));
  auto missing = rates_refusal({{"D00001", 10'000}}, providers);
  // ASSERT and not EXPECT, since the next lines dereference the optional.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, "AFTER_SALE_REFUND_RATES_MISMATCH");
  EXPECT_EQ(missing->details["missing"], nlohmann::json::array({"D00002"}));
  auto stranger = rates_refusal({{"D00001", 1}, {"D00002", 1}, {"D00009", 1}}, providers);
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->details["unexpected"], nlohmann::json::array({"D00009"}));
  // Both providers are named here, so the repeated D00001 is the sole reason to refuse, and it has
  // a code of its own.
  auto twice = rates_refusal({{"D00001", 1}, {"D00001", 2}, {"D00002", 1}}, providers);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->code, "AFTER_SALE_REFUND_RATE_DUPLICATE");
  EXPECT_TRUE(rates_refusal({}, providers));
}

// The threshold of 100,000 is itself still below the second approval: 100,000 goes straight to the
// refund and 100,001 waits. A full refund waits even at an amount of 1.
TEST(AfterSalesRulesTest, LargeAndFullRefundsWaitForASecondApprovalAboveTheThreshold) {
  struct Case {
    bool full;
    int64_t amount;
    std::string_view status;
  };
  for (const Case& c : std::initializer_list<Case>{
           {false, 99'999, "AWAITING_EXTERNAL_REFUND"},
           {false, 100'000, "AWAITING_EXTERNAL_REFUND"},
           {false, 100'001, "AWAITING_SECOND_APPROVAL"},
           {true, 1, "AWAITING_SECOND_APPROVAL"},
       }) {
    EXPECT_EQ(status_after_decision(c.full, c.amount, 100'000), c.status)
        << c.full << " " << c.amount;
  }
}

}  // namespace
}  // namespace quvo::server::after_sales
