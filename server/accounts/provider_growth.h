// The providers' growth ledger: one append-only book for every kind of entry (business
// events such as reviews, operators' adjustments, recalculations). Every entry goes one way:
// the balance after it, a deduction cut at the minimum, the level before and after from the
// thresholds, level protection, and the provider's profile version raised.
//
// The rules are the live growth fields of SERVICE_PROVIDER_REVIEW, read per command.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts_routes.h"
#include "api_error.h"
#include "database.h"
#include "demo_world.h"

namespace quvo::server::accounts {

// Entry types beside the business events of the rules.
inline constexpr std::string_view kManualAdjustment = "MANUAL_ADJUSTMENT";
inline constexpr std::string_view kRecalculation = "REBUILD";

struct LevelThreshold {
  std::string level;
  int64_t min_points = 0;
};

struct GrowthRules {
  // growthAutoLevelEnabled and not serviceProviderLevelManualOnly.
  bool automatic_levels = true;
  int64_t minimum_points = 0;
  int64_t protection_days = 7;
  std::vector<LevelThreshold> thresholds;  // in rising order
  // Points of the enabled event rules; a missing or disabled type earns nothing.
  std::map<std::string, int64_t, std::less<>> event_points;
  int64_t configuration_version = 1;

  int64_t points_for(std::string_view event_type) const;
};

ApiResult<GrowthRules> load_growth_rules(Database& db);

// ---- rules ----

// The highest level whose threshold `points` reaches (the first level below every threshold).
std::string level_for_points(const GrowthRules& rules, int64_t points);
// What an entry of `points` books on `balance`: a deduction stops at `minimum` (never turning
// into a credit when the balance is already below it); credits are booked whole.
int64_t applied_points(int64_t balance, int64_t points, int64_t minimum);

struct LevelState {
  std::string level;
  std::optional<int64_t> protected_until;
};
// The level after the balance became `balance` at `now`: with automatic levels it follows the
// thresholds; a rise starts the protection period, and no fall happens while it runs.
LevelState next_level(const GrowthRules& rules, const LevelState& before, int64_t balance,
                      int64_t now);

// One ledger entry as the recalculation replays it.
struct LedgerEvent {
  int64_t id = 0;
  std::string event_type;
  int64_t points = 0;               // as booked
  std::optional<int64_t> reverses;  // the entry it takes back
};
// The balance the current rules give `events` (in booking order): each business event earns
// its rule's points, a reversal takes back what its entry earned in the replay, manual
// adjustments keep their points, recalculations are left out; deductions stop at the minimum,
// and the result is at least the minimum.
int64_t replay_points(const GrowthRules& rules, std::span<const LedgerEvent> events);

// ---- the ledger ----

std::expected<void, std::string> create_growth_schema(Database& db);

struct GrowthBooking {
  int64_t provider_id = 0;
  std::string event_type = {};  // taken from the reversed entry when empty
  int64_t points = 0;           // asked; ignored for a reversal, which takes back what was booked
  std::string reason = {};
  std::string actor_name = {};
  std::string actor_type = {};  // ACTOR_TYPE
  std::optional<int64_t> review_id = {};
  std::optional<int64_t> reverses = {};
  // The profile version the command was decided on; a stale one is 409 ORDER_VERSION_CONFLICT.
  std::optional<int64_t> expected_version = {};
  int64_t at = 0;
};

struct GrowthEntry {
  int64_t id = 0;
  std::string document_id;
  std::string event_no;
  std::string event_type;
  int64_t points = 0;  // as booked
  int64_t balance_after = 0;
  std::string level_before;
  std::string level_after;
  int64_t profile_version = 0;
};

// Books one entry inside the caller's transaction.
ApiResult<GrowthEntry> book_growth(Database& db, const GrowthRules& rules,
                                   const GrowthBooking& booking);
// The review's entry that stands (booked and not yet taken back), if any.
ApiResult<std::optional<int64_t>> standing_review_entry(Database& db, int64_t review_id);

// The demo providers' ledgers (the first `count` providers, whose seeded levels are
// BRONZE to DIAMOND in turn); every seventh keeps his level protected until `protected_until`.
DemoStep seed_growth_ledgers(Database& db, int count, int64_t protected_until);

// ---- routes (registered with the provider routes) ----

ApiResult<ApiReply> list_growth_events(RequestContext& ctx, ModuleServices& services);
ApiResult<ApiReply> adjust_growth(RequestContext& ctx, ModuleServices& services);
ApiResult<ApiReply> preview_growth_rebuild(RequestContext& ctx, ModuleServices& services);
ApiResult<ApiReply> rebuild_growth(RequestContext& ctx, ModuleServices& services);

}  // namespace quvo::server::accounts
