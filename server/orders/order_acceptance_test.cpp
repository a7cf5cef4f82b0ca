// The separation of duties between dispatch, shares, first review and arbitration.
#include <gtest/gtest.h>

#include "orders/order_acceptance.h"

namespace quvo::server::orders {
namespace {

TEST(AcceptanceDutyTest, EachDecisionRefusesTheDutiesItMustBeSeparateFrom) {
  // Administrator 1 dispatched the order, 2 set its shares, 3 reviewed it; 4 did nothing.
  const OrderDuties duties{{1}, {2}, {3}};
  struct Case {
    AcceptanceDuty duty;
    int64_t actor;
    bool allowed;
  };
  const Case cases[] = {
      {AcceptanceDuty::kReview, 1, false},    {AcceptanceDuty::kReview, 2, false},
      {AcceptanceDuty::kReview, 3, true},     {AcceptanceDuty::kReview, 4, true},
      {AcceptanceDuty::kArbitrate, 1, false}, {AcceptanceDuty::kArbitrate, 2, false},
      {AcceptanceDuty::kArbitrate, 3, false}, {AcceptanceDuty::kArbitrate, 4, true},
  };
  for (const auto& c : cases) {
    auto r = check_acceptance_duty(c.duty, c.actor, duties);
    bool review = c.duty == AcceptanceDuty::kReview;
    EXPECT_EQ(r.has_value(), c.allowed) << (review ? "review" : "arbitrate") << " by " << c.actor;
    if (!r) {
      EXPECT_EQ(r.error().status, 403);
      EXPECT_EQ(r.error().code, "ADMIN_DUTY_CONFLICT");
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

TEST(AcceptanceDutyTest, OneAdministratorInSeveralDutiesIsRefusedForEach) {
  // The dispatcher who also set the shares: removing one record must not free him.
  OrderDuties duties{{7}, {7}, {}};
  EXPECT_FALSE(check_acceptance_duty(AcceptanceDuty::kReview, 7, duties));
  duties.dispatchers.clear();
  EXPECT_FALSE(check_acceptance_duty(AcceptanceDuty::kReview, 7, duties));
  duties.share_setters.clear();
  EXPECT_TRUE(check_acceptance_duty(AcceptanceDuty::kReview, 7, duties));
}

}  // namespace
}  // namespace quvo::server::orders
