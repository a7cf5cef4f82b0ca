/*
 * Checks the review rules through tables of cases: the rounded average, the allowed moderation
 * moves and the values an appeal action asks for. The functions take plain values and need no
 * database, so each test loops over its cases and calls one function per case.
 */
#include <gtest/gtest.h>

#include "reviews/reviews.h"

namespace quvo::server::reviews {
namespace {

TEST(ReviewRules, AverageIsExactHundredthsRoundedHalfUp) {
  struct Case {
    std::vector<int64_t> ratings;
    std::optional<int64_t> hundredths;
  };
  // For ratings 5, 4 and 4 the sum is 13, and (200 · 13 + 3) / 6 gives 433; the empty list has
  // count 0 and no average.
  const Case cases[] = {
      {{5, 4, 4}, 433},                 // 4.333…
      {{2, 2, 1}, 167},                 // 1.666… rounds up
      {{1, 1, 1, 1, 1, 1, 1, 2}, 113},  // 1.125 is a half: up
      {{5}, 500},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    int64_t sum = 0;
    for (int64_t r : c.ratings)
      sum += r;
    EXPECT_EQ(average_hundredths(sum, static_cast<int64_t>(c.ratings.size())), c.hundredths)
        << "sum " << sum << " of " << c.ratings.size();
  }
}

TEST(ReviewRules, ModerationMovesVisibleAndHiddenButNothingLeavesDeleted) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  // All nine pairs of the three statuses are listed, and a pair is allowed when moderation_refusal
  // returns no message.
  const Case cases[] = {
      {"VISIBLE", "HIDDEN", true},   {"HIDDEN", "VISIBLE", true},   {"VISIBLE", "DELETED", true},
      {"HIDDEN", "DELETED", true},   {"VISIBLE", "VISIBLE", false}, {"HIDDEN", "HIDDEN", false},
      {"DELETED", "VISIBLE", false}, {"DELETED", "HIDDEN", false},  {"DELETED", "DELETED", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!moderation_refusal(c.from, c.to), c.allowed) << c.from << " → " << c.to;
}

TEST(ReviewRules, AppealActionsNameTheValuesTheyNeed) {
  struct Case {
    const char* code;
    bool known, deletes, rating, content;
  };
  const Case cases[] = {
      {"DELETE", true, true, false, false},         {"MODIFY_RATING", true, false, true, false},
      {"MODIFY_CONTENT", true, false, false, true}, {"MODIFY_BOTH", true, false, true, true},
      {"NONE", false, false, false, false},
  };
  for (const auto& c : cases) {
    auto action = appeal_action(c.code);
    // NONE must give no action at all, not one with every flag false.
    ASSERT_EQ(action.has_value(), c.known) << c.code;
    if (action) {
      EXPECT_EQ(action->deletes, c.deletes) << c.code;
      EXPECT_EQ(action->needs_rating, c.rating) << c.code;
      EXPECT_EQ(action->needs_content, c.content) << c.code;
    }
  }
}

}  // namespace
}  // namespace quvo::server::reviews
