// The settlement rules on their own: which adjustments, extensions and batch members pass.
#include "money/settlement_rules.h"

#include <gtest/gtest.h>

namespace quvo::server::money {
namespace {

// Flattens a result into one string, so a table row can state either the new amount or an error
// code in the same column: 1000 plus 250 reads "1250", a refusal reads "VALIDATION_ERROR".
std::string outcome(const ApiResult<int64_t>& result) {
  if (result)
    return std::to_string(*result);
  return result.error().code;
}

TEST(SettlementRules, AdjustmentsAreCheckedAgainstTheStoredRecord) {
  struct Case {
    const char* what;
    // Filled by position: the status, the stored final amount, and whether an approval is waiting.
    AdjustmentTarget target;
    // The caller's idea of the current amount; it has to equal the stored one, or the adjustment
    // is refused as stale.
    int64_t before, delta;
    const char* expected;
  };
  // The rows probe both sides of each limit: -1000 on 1000 passes and leaves "0", while -1001 is
  // refused. INT64_MAX plus 1 has to come back as an error, because signed overflow is undefined
  // behaviour in C++.
  const Case cases[] = {
      {"a plain increase", {"PENDING", 1000, false}, 1000, 250, "1250"},
      {"down to exactly zero", {"FROZEN", 1000, false}, 1000, -1000, "0"},
      {"below zero", {"FROZEN", 1000, false}, 1000, -1001, "VALIDATION_ERROR"},
      {"a zero delta", {"PENDING", 1000, false}, 1000, 0, "VALIDATION_ERROR"},
      // A retry of an adjustment already applied names the old amount.
      {"a stale before amount", {"PENDING", 1250, false}, 1000, 250, "SETTLEMENT_AMOUNT_CHANGED"},
      {"another while one waits",
       {"PENDING", 1000, true},
       1000,
       5,
       "SETTLEMENT_ADJUSTMENT_PENDING"},
      {"a settled record", {"SETTLED", 1000, false}, 1000, 5, "SETTLEMENT_STATE_CONFLICT"},
      {"a cancelled record", {"CANCELLED", 1000, false}, 1000, 5, "SETTLEMENT_STATE_CONFLICT"},
      {"a result past int64", {"PENDING", INT64_MAX, false}, INT64_MAX, 1, "VALIDATION_ERROR"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(check_adjustment(c.target, c.before, c.delta)), c.expected) << c.what;
}

TEST(SettlementRules, TheThresholdIsReachedBySizeInEitherDirection) {
  struct Case {
    int64_t delta;
    bool second;
  };
  // The threshold is inclusive, so 100'000 needs a second approval and 99'999 does not. INT64_MIN
  // is here because its magnitude does not fit in int64_t, so a plain negation would overflow.
  const Case cases[] = {{99'999, false},  {100'000, true},   {-99'999, false},
                        {-100'000, true}, {INT64_MIN, true}, {INT64_MAX, true}};
  for (const auto& c : cases)
    EXPECT_EQ(needs_second_approval(c.delta, 100'000), c.second) << c.delta;
}

TEST(SettlementRules, AnExtensionMustLieAfterNowAndTheReleaseInForce) {
  const int64_t now = 10'000;
  struct Case {
    const char* what;
    const char* status;
    std::optional<int64_t> automatic, manual;
    int64_t until;
    bool allowed;
  };
  // Both bounds are exclusive: a time equal to now, or equal to the release in force, is refused.
  // With releases at 20'000 and 30'000 the later one counts, so 25'000 fails and 30'001 passes.
  const Case cases[] = {
      {"no release time, a future time", "FROZEN", std::nullopt, std::nullopt, now + 1, true},
      {"no release time, a past time", "FROZEN", std::nullopt, std::nullopt, now - 1, false},
      {"no release time, exactly now", "FROZEN", std::nullopt, std::nullopt, now, false},
      {"after the later of the two", "FROZEN", 20'000, 30'000, 30'001, true},
      {"between the two", "FROZEN", 20'000, 30'000, 25'000, false},
      {"equal to the release in force", "FROZEN", 30'000, std::nullopt, 30'000, false},
      // A past release time still in force: the new time must be after now too.
      {"past release, before now", "FROZEN", 5'000, std::nullopt, 8'000, false},
      {"past release, after now", "FROZEN", 5'000, std::nullopt, now + 1, true},
      {"a pending record", "PENDING", std::nullopt, std::nullopt, now + 1, false},
  };
  for (const auto& c : cases) {
    // The release in force is derived here rather than written in the table, so these rows
    // exercise both functions together.
    auto effective = effective_freeze(c.automatic, c.manual);
    EXPECT_EQ(check_extension(c.status, effective, c.until, now).has_value(), c.allowed) << c.what;
  }
  // The later time wins whichever side it is on, a missing one is ignored, and two missing ones
  // give no release time at all.
  EXPECT_EQ(effective_freeze(20'000, 30'000), 30'000);
  EXPECT_EQ(effective_freeze(40'000, 30'000), 40'000);
  EXPECT_EQ(effective_freeze(std::nullopt, 30'000), 30'000);
  EXPECT_EQ(effective_freeze(std::nullopt, std::nullopt), std::nullopt);
}

TEST(SettlementRules, BatchMembersArePendingPositiveUndecidedAndFree) {
  struct Case {
    CandidateFacts facts;
    bool allowed;
  };
  // Each refused row breaks a single condition, so a failure points at one rule. The passing row
  // uses 1, the smallest amount allowed.
  const Case cases[] = {
      {{"PENDING", 1, false, false}, true},    {{"FROZEN", 100, false, false}, false},
      {{"SETTLED", 100, false, false}, false}, {{"PENDING", 0, false, false}, false},
      {{"PENDING", 100, true, false}, false},  {{"PENDING", 100, false, true}, false},
  };
  for (const auto& c : cases) {
    // batch_refusal returns a value only when it refuses, so an empty result is the pass.
    EXPECT_EQ(!batch_refusal(c.facts).has_value(), c.allowed)
        << c.facts.status << " " << c.facts.final_amount << " " << c.facts.approval_pending
        << c.facts.in_other_batch;
  }
}

}  // namespace
}  // namespace quvo::server::money
