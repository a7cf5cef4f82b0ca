// The growth ledger's rules as plain functions, and its booking on a bare database.
#include "accounts/provider_growth.h"

#include <gtest/gtest.h>

#include "file_store.h"
#include "request_context.h"
#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::accounts {
namespace {

// Milliseconds, the unit of the test times. The LL factor keeps products 64-bit: 1'000 days are
// already 86'400'000'000 ms, beyond a 32-bit int.
constexpr int64_t kDay = 24LL * 3600 * 1000;

// Sets only thresholds and event points; the minimum, protection days and automatic switch stay at
// the defaults of GrowthRules. The ledger tests below depend on those: a minimum of 0, seven days
// of protection and automatic levels.
GrowthRules default_rules() {
  GrowthRules rules;
  rules.thresholds = {
      {"BRONZE", 0}, {"SILVER", 100}, {"GOLD", 300}, {"PLATINUM", 700}, {"DIAMOND", 1500}};
  rules.event_points = {{"ORDER_COMPLETED", 10}, {"REVIEW_5_STAR", 5}, {"REVIEW_1_STAR", -10}};
  return rules;
}

TEST(ProviderGrowthRulesTest, LevelsFollowTheThresholdsAndDeductionsStopAtTheMinimum) {
  GrowthRules rules = default_rules();
  // Each threshold belongs to the level it opens, so 99 is still BRONZE and 100 is SILVER. A
  // balance under the lowest threshold, such as -5, still gets the lowest level.
  const std::pair<int64_t, const char*> levels[] = {
      {-5, "BRONZE"},  {0, "BRONZE"}, {99, "BRONZE"},     {100, "SILVER"},
      {299, "SILVER"}, {300, "GOLD"}, {1499, "PLATINUM"}, {1500, "DIAMOND"}};
  for (const auto& [points, level] : levels)
    EXPECT_EQ(level_for_points(rules, points), level) << points;

  struct Case {
    int64_t balance, points, minimum, applied;
  };
  // A deduction can take at most balance minus minimum: with 50 points and a minimum of 20, a
  // million-point deduction books -30. When that room is negative the result is 0, because raising
  // the balance to the minimum would turn a deduction into a credit.
  const Case cases[] = {
      {50, -30, 0, -30},
      {50, -100, 0, -50},         // cut at the minimum
      {50, -1'000'000, 20, -30},  // the largest deduction, a raised minimum
      {10, -5, 20, 0},            // already below the minimum: no credit either
      {10, 5, 20, 5},             // credits are booked whole
      {0, 1'000'000, 0, 1'000'000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applied_points(c.balance, c.points, c.minimum), c.applied)
        << c.balance << " " << c.points << " " << c.minimum;
  }
}

TEST(ProviderGrowthRulesTest, ARiseStartsTheProtectionAndNoFallHappensWhileItRuns) {
  GrowthRules rules = default_rules();
  const int64_t now = 1'000 * kDay;
  struct Case {
    const char* name;
    bool automatic;
    int64_t protection_days;
    LevelState before;
    int64_t balance;
    LevelState after;
  };
  // The end of the protection is exclusive: with an end of now + 1 the fall to 50 points is held
  // back, with an end of exactly now it goes through and clears the end. A level missing from the
  // thresholds counts as a rise, so even BRONZE at 0 points starts a new period.
  const Case cases[] = {
      {"rise", true, 7, {"BRONZE", std::nullopt}, 120, {"SILVER", now + 7 * kDay}},
      {"rise without protection days", true, 0, {"BRONZE", std::nullopt}, 320, {"GOLD", {}}},
      {"fall while protected", true, 7, {"GOLD", now + 1}, 50, {"GOLD", now + 1}},
      {"fall once the protection ended", true, 7, {"GOLD", now}, 50, {"BRONZE", {}}},
      {"same level keeps the protection", true, 7, {"GOLD", now + kDay}, 310, {"GOLD", now + kDay}},
      {"manual levels never move", false, 7, {"GOLD", std::nullopt}, 5000, {"GOLD", {}}},
      {"an unknown level is replaced",
       true,
       7,
       {"LEGEND", std::nullopt},
       0,
       {"BRONZE", now + 7 * kDay}},
  };
  for (const auto& c : cases) {
    // Both settings are assigned for every case because the cases share one rules object; a case
    // that skipped one would inherit it from the case before.
    rules.automatic_levels = c.automatic;
    rules.protection_days = c.protection_days;
    LevelState got = next_level(rules, c.before, c.balance, now);
    EXPECT_EQ(got.level, c.after.level) << c.name;
    EXPECT_EQ(got.protected_until, c.after.protected_until) << c.name;
  }
}

TEST(ProviderGrowthRulesTest, TheReplayAppliesTodaysRulesToEventsAndKeepsAdjustments) {
  GrowthRules rules = default_rules();
  rules.minimum_points = 0;
  // Fields are entry id, event type, booked points and the id of the entry it reverses. The
  // running sum is 10, 50, 55, 50 and then stays, since the last two entries add nothing.
  std::vector<LedgerEvent> events = {
      {1, "ORDER_COMPLETED", 8, std::nullopt},     // booked under an older rule: now 10
      {2, "MANUAL_ADJUSTMENT", 40, std::nullopt},  // kept as booked
      {3, "REVIEW_5_STAR", 5, std::nullopt},       // 5
      {4, "REVIEW_5_STAR", -5, 3},                 // takes back entry 3
      {5, "REBUILD", 2, std::nullopt},             // left out
      {6, "UNKNOWN_EVENT", 99, std::nullopt},      // no rule: nothing
  };
  EXPECT_EQ(replay_points(rules, events), 50);

  // A deduction the minimum cut is taken back only as far as it was booked in the replay.
  std::vector<LedgerEvent> clamped = {
      {1, "ORDER_COMPLETED", 10, std::nullopt},  // 10
      {2, "REVIEW_1_STAR", -10, std::nullopt},   // 10 → 0
      {3, "REVIEW_1_STAR", -10, std::nullopt},   // cut to 0
      {4, "REVIEW_1_STAR", 0, 3},                // takes back nothing
      {5, "REVIEW_1_STAR", 10, 2},               // takes back 10
  };
  // The sum runs 10, 0, 0, 0, 10. If entry 4 gave back the rule's full 10 points instead of the 0
  // that entry 3 could take, the result would be 20.
  EXPECT_EQ(replay_points(rules, clamped), 10);
  // The result is never below the minimum, even without events.
  rules.minimum_points = 30;
  EXPECT_EQ(replay_points(rules, {}), 30);
}

class ProviderLedgerTest : public ::testing::Test {
 protected:
  // A fatal assertion here ends the setup and keeps the test body from running, so no test works
  // on half a schema. Modules without tables have a null create_schema and are skipped.
  void SetUp() override {
    ASSERT_TRUE(server::create_schema(temp_.db()));
    ASSERT_TRUE(FileStore::create_schema(temp_.db()));
    for (const auto& module : domain_modules()) {
      if (module.create_schema != nullptr) {
        ASSERT_TRUE(module.create_schema(temp_.db())) << module.name;
      }
    }
    // Inserted directly, so the provider starts with 150 points but an empty ledger, and the entry
    // counts below include only what a test books. The version is left to the column default,
    // which the first booking expects to be 1.
    ASSERT_TRUE(temp_.db().exec(
        "INSERT INTO service_providers(id, document_id, provider_no, username, display_name, "
        "level, growth_points, work_status, display_status, created_at) VALUES(7, 'sp-7', "
        "'D700007', 'sp7', '测试打手', 'SILVER', 150, 'AVAILABLE', 'VISIBLE', 0)"));
    rules_ = default_rules();
  }
  // First column of the first row as text. A statement that fails to prepare or finds no row gives
  // an empty string, so it shows up as a mismatch in the comparison, not as a crash.
  std::string scalar(const std::string& sql) {
    auto row = temp_.db().prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // Without an expected version the booking goes ahead whatever version the profile has; the time
  // matters only for the level protection.
  ApiResult<GrowthEntry> book(int64_t points, std::optional<int64_t> expected = std::nullopt,
                              int64_t at = 1'000 * kDay) {
    return book_growth(temp_.db(), rules_,
                       {.provider_id = 7,
                        .event_type = "MANUAL_ADJUSTMENT",
                        .points = points,
                        .reason = "测试调整成长值",
                        .actor_name = "测试员",
                        .actor_type = "ADMIN",
                        .expected_version = expected,
                        .at = at});
  }

  testing::TempDatabase temp_;
  GrowthRules rules_;
};

TEST_F(ProviderLedgerTest, EveryEntryBooksBalanceLevelAndOneVersion) {
  rules_.minimum_points = 20;
  // The largest deduction is cut at the minimum, and the entry records what was booked.
  auto cut = book(-1'000'000, 1);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->points, -130);
  EXPECT_EQ(cut->balance_after, 20);
  EXPECT_EQ(cut->level_before, "SILVER");
  EXPECT_EQ(cut->level_after, "BRONZE");
  EXPECT_EQ(cut->profile_version, 2);
  // The protection end is tested with IS NULL because joining a NULL with || would make the whole
  // string NULL.
  EXPECT_EQ(scalar("SELECT growth_points || ' ' || level || ' ' || version || ' ' || "
                   "(level_protected_until IS NULL) FROM service_providers WHERE id = 7"),
            "20 BRONZE 2 1");
  EXPECT_EQ(scalar("SELECT points || ' ' || balance_after || ' ' || event_no FROM "
                   "service_provider_growth_events WHERE id = " +
                   std::to_string(cut->id)),
            "-130 20 " + cut->event_no);

  // A command decided on an older profile changes nothing.
  auto stale = book(50, 1);
  // The cut raised the version to 2, so a command expecting 1 is refused, and the entry count
  // stays at 1.
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().status, 409);
  EXPECT_EQ(stale.error().code, "ORDER_VERSION_CONFLICT");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_provider_growth_events"), "1");

  // A rise protects the new level; a fall inside the period keeps it, one after it does not.
  auto rise = book(300, std::nullopt, 2'000 * kDay);
  // 20 + 300 = 320 points reach GOLD. Version 3 also shows that the refused command used up no
  // version.
  ASSERT_TRUE(rise);
  EXPECT_EQ(rise->level_after, "GOLD");
  EXPECT_EQ(rise->profile_version, 3);
  EXPECT_EQ(scalar("SELECT level_protected_until FROM service_providers WHERE id = 7"),
            std::to_string(2'007 * kDay));
  auto kept = book(-200, std::nullopt, 2'006 * kDay);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->balance_after, 120);
  EXPECT_EQ(kept->level_after, "GOLD");
  // The balance of 120 was already below GOLD, so a single point is enough: every booking works
  // out the level again, and at day 2'007 the protection has just ended.
  auto fell = book(-1, std::nullopt, 2'007 * kDay);
  ASSERT_TRUE(fell);
  EXPECT_EQ(fell->level_after, "SILVER");
  EXPECT_EQ(scalar("SELECT level_protected_until IS NULL FROM service_providers WHERE id = 7"),
            "1");
}

TEST_F(ProviderLedgerTest, AReversalTakesBackWhatItsEntryBooked) {
  auto credit = book_growth(temp_.db(), rules_,
                            {.provider_id = 7,
                             .event_type = "REVIEW_1_STAR",
                             .points = -200,  // cut to -150 by the minimum 0
                             .actor_type = "OWNER",
                             .at = 1'000 * kDay});
  ASSERT_TRUE(credit);
  EXPECT_EQ(credit->points, -150);
  // Only the entry id is given; type and points come from the reversed entry. It returns the 150
  // points booked, not the 200 requested, so the balance goes from 150 to 0 and back to 150.
  auto back = book_growth(
      temp_.db(), rules_,
      {.provider_id = 7, .actor_type = "ADMIN", .reverses = credit->id, .at = 1'001 * kDay});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->event_type, "REVIEW_1_STAR");
  EXPECT_EQ(back->points, 150);
  EXPECT_EQ(back->balance_after, 150);
  EXPECT_EQ(scalar("SELECT reverses_id FROM service_provider_growth_events WHERE id = " +
                   std::to_string(back->id)),
            std::to_string(credit->id));
}

}  // namespace
}  // namespace quvo::server::accounts
