/*
 * Checks that administrator 7 passes when the earlier steps are unknown, taken by others or
 * absent, and is refused when 7 stands alone, after another id or after an unknown step.
 */
#include "duties.h"

#include <gtest/gtest.h>

namespace quvo::server {
namespace {

TEST(DutiesTest, TheSameAdministratorMayNotTakeTwoSteps) {
  EXPECT_TRUE(ensure_separate_duties(7, {std::nullopt, 3, 4}));
  EXPECT_TRUE(ensure_separate_duties(7, {}));
  for (auto earlier : {std::initializer_list<std::optional<int64_t>>{7},
                       std::initializer_list<std::optional<int64_t>>{3, 7},
                       std::initializer_list<std::optional<int64_t>>{std::nullopt, 7}}) {
    auto refused = ensure_separate_duties(7, earlier);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 403);
    EXPECT_EQ(refused.error().code, "ADMIN_DUTY_CONFLICT");
  }
}

}  // namespace
}  // namespace quvo::server
