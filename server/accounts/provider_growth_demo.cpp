// The growth ledgers of the demo providers: every provider's points come from entries booked
// through the ledger, so balances and levels follow the thresholds. The first providers carry
// every event type; one was recalculated after a rule change, one still differs from the
// current rules (his recalculation preview shows a change), and one fell below his level's
// threshold while his level is protected.
#include <array>

#include "accounts/accounts.h"
#include "accounts/provider_growth.h"
#include "demo_world.h"

namespace quvo::server::accounts {
namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

// Points bands per level, far enough from the thresholds that the events booked after the
// opening balance never cross one (a crossing would start a protection period).
struct Band {
  int64_t low, high;
};
constexpr std::array<Band, 5> kBands = {
    {{30, 38}, {140, 230}, {350, 630}, {760, 1430}, {1600, 4000}}};

constexpr std::array<std::string_view, 16> kEveryEvent = {"ORDER_COMPLETED",
                                                          "ORDER_COMPLETED_ON_TIME",
                                                          "ASSIGNMENT_ACCEPTED_ON_TIME",
                                                          "REVIEW_5_STAR",
                                                          "REVIEW_4_STAR",
                                                          "REVIEW_3_STAR",
                                                          "REVIEW_2_STAR",
                                                          "REVIEW_1_STAR",
                                                          "ASSIGNMENT_REJECTED",
                                                          "ASSIGNMENT_ACCEPTANCE_TIMEOUT",
                                                          "OWNER_ACCEPTANCE_REJECTED",
                                                          "PROGRESS_OVERDUE_5_MINUTES",
                                                          "PROGRESS_OVERDUE_30_MINUTES",
                                                          "PROGRESS_OVERDUE_60_MINUTES",
                                                          "AFTER_SALE_PROVIDER_LIABILITY",
                                                          "AFTER_SALE_SHARED_LIABILITY"};
constexpr std::array<std::string_view, 3> kSlips = {
    "ASSIGNMENT_REJECTED", "ASSIGNMENT_ACCEPTANCE_TIMEOUT", "PROGRESS_OVERDUE_5_MINUTES"};

struct Planned {
  std::string type;
  int64_t points;
  const char* reason;
};

DemoStep fail(const ApiError& error) {
  return std::unexpected(error.code + ": " + error.message);
}

}  // namespace

DemoStep seed_growth_ledgers(Database& db, int count, int64_t protected_until) {
  auto rules = load_growth_rules(db);
  if (!rules)
    return fail(rules.error());
  auto ids = db.prepare("SELECT id FROM service_providers ORDER BY id LIMIT ?1");
  if (!ids)
    return std::unexpected(ids.error());
  ids->bind(1, int64_t{count});
  std::vector<int64_t> providers;
  while (ids->step())
    providers.push_back(ids->int_at(0));
  ids->reset();
  // A source of its own, so the records seeded after the ledgers keep their values.
  DemoRandom random{DemoWorld::kSeed ^ 0x6A0E7ULL};
  auto protect =
      db.prepare("UPDATE service_providers SET level_protected_until = ?2 WHERE id = ?1");
  for (size_t i = 0; i < providers.size(); ++i) {
    const Band& band = kBands[i % kBands.size()];
    int64_t target = band.low + random.below(static_cast<int>(band.high - band.low));
    std::vector<Planned> events;
    if (i < 4) {
      for (auto type : kEveryEvent)
        events.push_back({std::string(type), rules->points_for(type), ""});
    } else {
      for (auto type :
           {"ORDER_COMPLETED", "ORDER_COMPLETED_ON_TIME", "ASSIGNMENT_ACCEPTED_ON_TIME"})
        events.push_back({type, rules->points_for(type), ""});
      std::string slip(random.pick(kSlips));
      events.push_back({slip, rules->points_for(slip), ""});
    }
    // Booked under an older rule that gave a completed order 8 points.
    if (i == 0 || i == 1)
      events.push_back({"ORDER_COMPLETED", 8, "旧规则下完成订单"});
    if (i == 0) {
      events.push_back({std::string(kRecalculation), rules->points_for("ORDER_COMPLETED") - 8,
                        "成长规则调整后按新规则重算"});
    }
    int64_t sum = 0;
    for (const auto& event : events)
      sum += event.points;
    events.insert(events.begin(),
                  {std::string(kManualAdjustment), target - sum, "历史成长值迁移入账"});
    int64_t at = DemoWorld::kBaseMs - 400 * kDayMs + static_cast<int64_t>(i % 50) * 3'600'000;
    for (const auto& event : events) {
      GrowthBooking booking{
          .provider_id = providers[i],
          .event_type = event.type,
          .points = event.points,
          .reason = event.reason,
          .actor_name =
              event.type == kManualAdjustment || event.type == kRecalculation ? "陈运营" : "",
          .actor_type =
              event.type == kManualAdjustment || event.type == kRecalculation ? "ADMIN" : "SYSTEM",
          .at = at};
      if (auto r = book_growth(db, *rules, booking); !r)
        return fail(r.error());
      at += 9 * kDayMs;
    }
    // Every seventh provider keeps his level under protection well past the demo's day; the
    // first of them has since fallen below its threshold.
    if (i % 7 == 3) {
      if (!protect)
        return std::unexpected(protect.error());
      protect->bind(1, providers[i]).bind(2, protected_until);
      if (auto r = run_and_reset(protect); !r)
        return r;
      if (i == 3 && rules->thresholds.size() > 3) {
        int64_t below = rules->thresholds[3].min_points - 10;
        GrowthBooking slip{.provider_id = providers[i],
                           .event_type = std::string(kManualAdjustment),
                           .points = below - target,
                           .reason = "售后责任核减成长值",
                           .actor_name = "陈运营",
                           .actor_type = "ADMIN",
                           .at = at};
        if (auto r = book_growth(db, *rules, slip); !r)
          return fail(r.error());
      }
    }
  }
  return {};
}

}  // namespace quvo::server::accounts
