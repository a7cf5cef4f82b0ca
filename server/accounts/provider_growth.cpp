// The providers' growth ledger, its rules and its four operations.
#include "accounts/provider_growth.h"

#include <algorithm>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "demo_world.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "system/added_columns.h"
#include "versions.h"

namespace quvo::server::accounts {
namespace {

// Keeps the points and level stored on a provider in step with an append-only table of entries,
// and answers the list, adjust, preview and rebuild requests. The two writing routes open a
// transaction, load the provider and the live rules, and hand the change to book_growth, which
// cuts the points, settles the level, raises the profile version and inserts the entry;
// committed() then takes the audit entry and the reply. Preview and rebuild share plan_rebuild,
// which replays the ledger under the current rules, and a rebuild must name the profile and
// configuration versions that the preview returned.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kMaxAdjustment = 1'000'000;
constexpr const char* kDomain = "SERVICE_PROVIDER_REVIEW";
// book_growth passes this to bump_version, so a stale profile version and a missing provider are
// answered with these codes.
constexpr VersionedTable kProvidersById{"service_providers", "id", kOrderVersionConflict,
                                        "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"};

ApiError not_found() {
  return make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在");
}

// Gives a level's position in the rising thresholds so that next_level can compare two levels as
// numbers: with BRONZE, SILVER and GOLD configured, GOLD is 2. A level the thresholds do not name
// is -1 and so ranks below the configured ones.
int rank_of(const GrowthRules& rules, std::string_view level) {
  for (size_t i = 0; i < rules.thresholds.size(); ++i) {
    if (rules.thresholds[i].level == level)
      return static_cast<int>(i);
  }
  return -1;
}

nlohmann::json time_or_null(const std::optional<int64_t>& at) {
  return at ? nlohmann::json(iso_time(*at)) : nlohmann::json(nullptr);
}

// The provider as the growth operations see him.
struct GrowthHolder {
  int64_t id = 0;
  std::string document_id;
  std::string provider_no;
  std::string display_name;
  std::string level;
  int64_t growth_points = 0;
  std::optional<int64_t> protected_until;
  // The version as loaded: it goes into the audit entry's before state, the preview's answer and
  // the rebuild's version check.
  int64_t version = 0;
};

ApiResult<GrowthHolder> load_holder(Database& db, const std::string& document_id) {
  auto row = db.prepare(
      "SELECT id, document_id, provider_no, display_name, level, growth_points, "
      "level_protected_until, version FROM service_providers WHERE document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  // step() is false both when no row matches and when the read fails. The error text tells them
  // apart, so a database failure is not answered as a 404.
  if (!row->bind(1, document_id).step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::unexpected(not_found());
  }
  GrowthHolder out{row->int_at(0),  row->text_at(1), row->text_at(2), row->text_at(3),
                   row->text_at(4), row->int_at(5),  std::nullopt,    row->int_at(7)};
  // NULL stays nullopt, so time_or_null answers null instead of a date.
  if (!row->is_null(6))
    out.protected_until = row->int_at(6);
  return out;
}

// entry_json and entry_record depend on this list by position: a column added, removed or moved
// here shifts the indexes read there. Column 0, the row id, is selected but not shown to the
// client. The prefix requires the queries to alias the table as e.
constexpr const char* kEntryColumns =
    "e.id, e.document_id, e.event_no, e.event_type, e.occurred_at, e.points, e.balance_after, "
    "e.level_before, e.level_after, e.actor_name, e.actor_type, e.reason";

nlohmann::json entry_json(const Statement& row) {
  // The table declares reason and actor_name NOT NULL, so an absent one is stored as an empty text
  // and turned into JSON null here.
  std::string reason = row.text_at(11);
  std::string actor = row.text_at(9);
  return {{"documentId", row.text_at(1)},
          {"eventNo", row.text_at(2)},
          {"eventType", row.text_at(3)},
          {"occurredAt", iso_time(row.int_at(4))},
          {"points", row.int_at(5)},
          {"balanceAfter", row.int_at(6)},
          {"levelBefore", row.text_at(7)},
          {"levelAfter", row.text_at(8)},
          {"actorNameSnapshot", actor.empty() ? nlohmann::json(nullptr) : nlohmann::json(actor)},
          {"actorType", row.text_at(10)},
          {"reason", reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason)}};
}

// Reads a booked entry back so that an adjustment is answered in the same shape as a list item. It
// runs after the insert in the same transaction, so a row that cannot be read is an internal
// failure and not a 404.
ApiResult<nlohmann::json> entry_record(Database& db, int64_t id) {
  auto row = db.prepare(std::string("SELECT ") + kEntryColumns +
                        " FROM service_provider_growth_events e WHERE e.id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, id).step())
    return std::unexpected(internal_failure("reading the growth entry back"));
  return entry_json(*row);
}

// Loads one provider's entries in id order, which replay_points takes as booking order. The order
// matters twice: deductions are cut against the running balance, and a reversal must come after
// the entry it names.
ApiResult<std::vector<LedgerEvent>> ledger_of(Database& db, int64_t provider_id) {
  auto rows = db.prepare(
      "SELECT id, event_type, points, reverses_id FROM service_provider_growth_events WHERE "
      "provider_id = ?1 ORDER BY id");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, provider_id);
  std::vector<LedgerEvent> events;
  while (rows->step()) {
    LedgerEvent event{rows->int_at(0), rows->text_at(1), rows->int_at(2), std::nullopt};
    if (!rows->is_null(3))
      event.reverses = rows->int_at(3);
    events.push_back(std::move(event));
  }
  // The loop ends the same way after the last row and on a failed read. Without this check a
  // partial ledger would be replayed as if complete and yield a wrong target.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return events;
}

// What a rebuild would change, worked out without writing: the stored balance, the replayed
// balance, and the level that follows from the latter. The difference of the two balances becomes
// the points of the booked entry.
struct RebuildPlan {
  int64_t current = 0;
  int64_t target = 0;
  std::string target_level;
};

ApiResult<RebuildPlan> plan_rebuild(Database& db, const GrowthRules& rules,
                                    const GrowthHolder& holder, int64_t now) {
  auto events = ledger_of(db, holder.id);
  if (!events)
    return std::unexpected(events.error());
  int64_t target = replay_points(rules, *events);
  // The level starts from the stored level and protection, just as in book_growth, so a target
  // below the current threshold still shows the kept level while the protection runs.
  LevelState level = next_level(rules, {holder.level, holder.protected_until}, target, now);
  return RebuildPlan{holder.growth_points, target, level.level};
}

// A JSON integer, not zero, of at most a million either way; fractions and texts are refused.
std::optional<int64_t> adjustment_points(const nlohmann::json& value) {
  if (!value.is_number_integer())
    return std::nullopt;
  // The JSON library stores large positive integers as unsigned, and converting one beyond the
  // signed range wraps: 18446744073709551615 would become -1 and pass the range check below. It is
  // therefore refused before the conversion.
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{kMaxAdjustment})
    return std::nullopt;
  int64_t points = value.get<int64_t>();
  if (points == 0 || points < -kMaxAdjustment || points > kMaxAdjustment)
    return std::nullopt;
  return points;
}

// Expects the holder as loaded before the booking, so that the before state shows the old points,
// level and version. The caller fills in after once the entry exists.
AuditEntry growth_audit(const GrowthHolder& holder, std::string action, std::string label,
                        std::string reason) {
  return AuditEntry{
      .module = "SERVICE_PROVIDER",
      .action = std::move(action),
      .action_label = std::move(label),
      .target = {"SERVICE_PROVIDER", holder.display_name, holder.provider_no, holder.document_id},
      .reason = std::move(reason),
      .before = {{"growthPoints", holder.growth_points},
                 {"level", holder.level},
                 {"profileVersion", holder.version}},
      .after = nullptr};
}

}  // namespace

int64_t GrowthRules::points_for(std::string_view event_type) const {
  // The map's transparent comparator lets a string_view be looked up without building a string.
  auto found = event_points.find(event_type);
  return found == event_points.end() ? 0 : found->second;
}

ApiResult<GrowthRules> load_growth_rules(Database& db) {
  auto failed = [](const std::string& what) {
    return std::unexpected(internal_failure("reading the growth rules: " + what));
  };
  auto automatic = configuration::live_boolean(db, kDomain, "growthAutoLevelEnabled");
  auto manual = configuration::live_boolean(db, kDomain, "serviceProviderLevelManualOnly");
  auto minimum = configuration::live_integer(db, kDomain, "growthMinimumPoints");
  auto days = configuration::live_integer(db, kDomain, "levelProtectionDays");
  auto thresholds = configuration::live_value(db, kDomain, "levelThresholds");
  auto events = configuration::live_value(db, kDomain, "growthEventRules");
  auto version = configuration::live_version(db, kDomain);
  // Gathers the errors of the seven reads, with null for a success, and reports the first in this
  // order. It has to come before the dereferences below, because a failed expected holds no value.
  for (const auto* error :
       {automatic ? nullptr : &automatic.error(), manual ? nullptr : &manual.error(),
        minimum ? nullptr : &minimum.error(), days ? nullptr : &days.error(),
        thresholds ? nullptr : &thresholds.error(), events ? nullptr : &events.error(),
        version ? nullptr : &version.error()}) {
    if (error != nullptr)
      return failed(*error);
  }
  GrowthRules rules;
  rules.automatic_levels = *automatic && !*manual;
  rules.minimum_points = *minimum;
  rules.protection_days = *days;
  rules.configuration_version = *version;
  if (thresholds->is_array()) {
    for (const auto& row : *thresholds) {
      // A row without a text level or an integer minPoints is skipped, not reported; the read
      // fails only when no usable threshold is left.
      if (row.is_object() && row.contains("level") && row["level"].is_string() &&
          row.contains("minPoints") && row["minPoints"].is_number_integer())
        rules.thresholds.push_back(
            {row["level"].get<std::string>(), row["minPoints"].get<int64_t>()});
    }
  }
  // level_for_points and rank_of rely on rising order, whatever order the configuration lists.
  // Being stable, the sort keeps levels with equal minPoints in configured order, and the later of
  // them wins in level_for_points.
  std::ranges::stable_sort(rules.thresholds, {}, &LevelThreshold::min_points);
  if (rules.thresholds.empty())
    return failed("no level thresholds");
  if (events->is_array()) {
    for (const auto& row : *events) {
      if (!row.is_object() || !row.contains("eventType") || !row["eventType"].is_string())
        continue;
      bool enabled =
          row.contains("enabled") && row["enabled"].is_boolean() && row["enabled"].get<bool>();
      int64_t points = row.contains("points") && row["points"].is_number_integer()
                           ? row["points"].get<int64_t>()
                           : 0;
      // Just enabled rows enter the map, so a disabled type earns 0 through points_for. An enabled
      // row whose points are missing or not an integer is kept with 0, and a later enabled row of
      // the same type replaces an earlier one.
      if (enabled)
        rules.event_points[row["eventType"].get<std::string>()] = points;
    }
  }
  return rules;
}

std::string level_for_points(const GrowthRules& rules, int64_t points) {
  std::string level = rules.thresholds.empty() ? "" : rules.thresholds.front().level;
  // The last threshold reached wins, which is why the list must rise. With thresholds 0, 100 and
  // 300, 220 points reach the first two and give the second level; -5 points reach none and keep
  // the first level set above.
  for (const auto& threshold : rules.thresholds) {
    if (points >= threshold.min_points)
      level = threshold.level;
  }
  return level;
}

int64_t applied_points(int64_t balance, int64_t points, int64_t minimum) {
  if (points >= 0)
    return points;
  // The inner minimum is the room left for a deduction, never above zero. Balance 3, points -5,
  // minimum 0: the room is -3, so -3 is booked. Balance 50, points -5, minimum 100: the room is 0,
  // so nothing is booked and the balance stays at 50.
  return std::max(points, std::min<int64_t>(0, minimum - balance));
}

LevelState next_level(const GrowthRules& rules, const LevelState& before, int64_t balance,
                      int64_t now) {
  // With levels managed by hand, points still move but the level and its protection pass through
  // untouched.
  if (!rules.automatic_levels)
    return before;
  std::string target = level_for_points(rules, balance);
  int to = rank_of(rules, target), from = rank_of(rules, before.level);
  // A rise takes effect at once and starts a new protection period, replacing an earlier one. With
  // 7 protection days the end is now plus 604,800,000 ms; with 0 days no end is set and the next
  // fall applies immediately.
  if (to > from) {
    std::optional<int64_t> until;
    if (rules.protection_days > 0)
      until = now + rules.protection_days * kDayMs;
    return {target, until};
  }
  if (to < from) {
    // The end itself is exclusive: at exactly protected_until the fall goes through. Keeping the
    // state as it is leaves the end in place, so further entries do not lengthen the protection.
    if (before.protected_until && now < *before.protected_until)
      return before;
    return {target, std::nullopt};
  }
  // An unchanged level keeps its protection end, even one already past; a later fall clears it.
  return before;
}

int64_t replay_points(const GrowthRules& rules, std::span<const LedgerEvent> events) {
  int64_t balance = 0;
  // What each replayed entry really moved the balance by, after cutting, keyed by entry id.
  // Reversals look up their amount here and not in the booked points.
  std::map<int64_t, int64_t> earned;
  for (const auto& event : events) {
    int64_t points = 0;
    // A recalculation only records the difference to an earlier replay. Counting it again would
    // add that correction on top of points already revalued under the current rules.
    if (event.event_type == kRecalculation)
      continue;
    // This must be asked before the type, because a reversal booked without a type carries that of
    // the entry it takes back. An entry booked at 5 whose rule now gives 8 replays as +8, then -8;
    // judged by its type, the reversal would earn another +8. A reversed id not met earlier in the
    // replay counts 0.
    if (event.reverses) {
      auto found = earned.find(*event.reverses);
      points = found == earned.end() ? 0 : -found->second;
    } else if (event.event_type == kManualAdjustment) {
      points = event.points;
    } else {
      points = rules.points_for(event.event_type);
    }
    int64_t applied = applied_points(balance, points, rules.minimum_points);
    balance += applied;
    earned[event.id] = applied;
  }
  // The balance starts at 0 and deductions only stop at the minimum, they never lift it. With a
  // minimum of 100 and 5 points earned the loop ends at 5, and the result is raised to 100.
  return std::max(balance, rules.minimum_points);
}

std::expected<void, std::string> create_growth_schema(Database& db) {
  if (auto r = db.exec(R"sql(
-- The providers' growth ledger: append-only, each entry with the balance after it. An entry
-- that takes back another names it, so a recalculation can replay both.
CREATE TABLE IF NOT EXISTS service_provider_growth_events (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  event_no TEXT NOT NULL UNIQUE,
  provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  event_type TEXT NOT NULL,
  points INTEGER NOT NULL,
  balance_after INTEGER NOT NULL,
  level_before TEXT NOT NULL,
  level_after TEXT NOT NULL,
  actor_name TEXT NOT NULL,
  actor_type TEXT NOT NULL,
  reason TEXT NOT NULL,
  review_id INTEGER REFERENCES reviews(id),
  occurred_at INTEGER NOT NULL);
)sql");
      !r)
    return r;
  // reverses_id is absent from the CREATE above, so new and existing databases both get it here.
  // This has to run before the next statements, which fill and index the column.
  static constexpr system::AddedColumn kColumns[] = {
      {"service_provider_growth_events", "reverses_id", "INTEGER"}};
  if (auto r = system::add_missing_columns(db, kColumns); !r)
    return r;
  // The suffix in reason is the only mark of such older reversals, so it is matched literally.
  // Rows that already name an entry are left out, which lets the statement run again at a later
  // start without changing them.
  return db.exec(R"sql(
-- Reversals booked before entries named what they take back: the review's latest earlier
-- entry that is no reversal itself.
UPDATE service_provider_growth_events SET reverses_id = (SELECT MAX(p.id) FROM
  service_provider_growth_events p WHERE p.review_id = service_provider_growth_events.review_id
  AND p.id < service_provider_growth_events.id AND p.reason NOT LIKE '%：冲正原评价成长值')
  WHERE reverses_id IS NULL AND review_id IS NOT NULL AND reason LIKE '%：冲正原评价成长值';
CREATE INDEX IF NOT EXISTS service_provider_growth_events_provider
  ON service_provider_growth_events(provider_id, occurred_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS service_provider_growth_events_review
  ON service_provider_growth_events(review_id);
CREATE INDEX IF NOT EXISTS service_provider_growth_events_reverses
  ON service_provider_growth_events(reverses_id) WHERE reverses_id IS NOT NULL;
)sql");
}

// Books in a fixed order: read the provider, resolve a reversal, check the version, cut the
// points, settle the level, update the provider, then insert the entry and number it. The provider
// row and the entry are separate writes, so the caller's transaction is what keeps the stored
// balance equal to the newest entry's.
ApiResult<GrowthEntry> book_growth(Database& db, const GrowthRules& rules,
                                   const GrowthBooking& booking) {
  auto holder = db.prepare(
      "SELECT growth_points, level, level_protected_until, version FROM service_providers WHERE "
      "id = ?1");
  if (!holder)
    return std::unexpected(internal_failure(holder.error()));
  if (!holder->bind(1, booking.provider_id).step())
    return std::unexpected(not_found());
  int64_t balance = holder->int_at(0);
  LevelState before{holder->text_at(1), std::nullopt};
  if (!holder->is_null(2))
    before.protected_until = holder->int_at(2);
  holder->reset();

  std::string type = booking.event_type;
  int64_t points = booking.points;
  if (booking.reverses) {
    // Matching the provider as well keeps a reversal from taking back another provider's entry.
    auto taken = db.prepare(
        "SELECT event_type, points FROM service_provider_growth_events WHERE id = ?1 AND "
        "provider_id = ?2");
    if (!taken || !taken->bind(1, *booking.reverses).bind(2, booking.provider_id).step())
      return std::unexpected(internal_failure("reading the entry to take back"));
    if (type.empty())
      type = taken->text_at(0);
    // Takes back what was booked, not what was asked: a deduction of 5 that was cut to -3 returns
    // 3. The result still passes applied_points, so taking back a credit also stops at the
    // minimum.
    points = -taken->int_at(1);
  }
  int64_t version = 0;
  // Checked before any points are written, so a stale version returns the conflict with nothing
  // booked.
  if (booking.expected_version) {
    auto bumped = bump_version(db, kProvidersById, booking.provider_id, *booking.expected_version);
    if (!bumped)
      return std::unexpected(bumped.error());
    version = *bumped;
  }
  int64_t applied = applied_points(balance, points, rules.minimum_points);
  int64_t after = balance + applied;
  LevelState level = next_level(rules, before, after, booking.at);
  auto update = db.prepare(
      "UPDATE service_providers SET growth_points = ?2, level = ?3, level_protected_until = ?4, "
      "version = version + ?5 WHERE id = ?1 RETURNING version");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, booking.provider_id).bind(2, after).bind(3, level.level);
  if (level.protected_until)
    update->bind(4, *level.protected_until);
  else
    update->bind(4, nullptr);
  // bump_version has already raised the version when one was expected, so 0 is added then and 1
  // otherwise. Either way a booking raises the profile version once.
  if (!update->bind(5, int64_t{booking.expected_version ? 0 : 1}).step())
    return std::unexpected(internal_failure("booking the growth points: " + update->error()));
  version = update->int_at(0);
  update->reset();

  std::string document_id = crypto::uuid_v4();
  // event_no is NOT NULL and UNIQUE but derives from the row id, which exists only after the
  // insert. The document id stands in for it (?1 is used twice) until the UPDATE below.
  auto insert = db.prepare(
      "INSERT INTO service_provider_growth_events(document_id, event_no, provider_id, "
      "event_type, points, balance_after, level_before, level_after, actor_name, actor_type, "
      "reason, review_id, reverses_id, occurred_at) VALUES(?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "?9, ?10, ?11, ?12, ?13) RETURNING id");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, document_id).bind(2, booking.provider_id).bind(3, type).bind(4, applied);
  insert->bind(5, after).bind(6, before.level).bind(7, level.level);
  insert->bind(8, booking.actor_name).bind(9, booking.actor_type).bind(10, booking.reason);
  if (booking.review_id)
    insert->bind(11, *booking.review_id);
  else
    insert->bind(11, nullptr);
  if (booking.reverses)
    insert->bind(12, *booking.reverses);
  else
    insert->bind(12, nullptr);
  if (!insert->bind(13, booking.at).step())
    return std::unexpected(internal_failure("writing the growth entry: " + insert->error()));
  int64_t id = insert->int_at(0);
  insert->reset();
  // Row id 7 gives the number 100007 to format.
  std::string event_no = numbered("GE", 100'000 + id);
  auto number = db.prepare("UPDATE service_provider_growth_events SET event_no = ?2 WHERE id = ?1");
  if (!number || !number->bind(1, id).bind(2, event_no).run())
    return std::unexpected(internal_failure("numbering the growth entry"));
  return GrowthEntry{id,    document_id,  event_no,    type,   applied,
                     after, before.level, level.level, version};
}

ApiResult<std::optional<int64_t>> standing_review_entry(Database& db, int64_t review_id) {
  // An entry stands when it is no reversal itself and no other entry names it. With entry 1, entry
  // 2 taking back 1, and a new entry 3, the answer is 3; with just 1 and 2 there is none, which is
  // returned as an empty optional and not as an error.
  auto row = db.prepare(
      "SELECT e.id FROM service_provider_growth_events e WHERE e.review_id = ?1 AND "
      "e.reverses_id IS NULL AND NOT EXISTS (SELECT 1 FROM service_provider_growth_events r "
      "WHERE r.reverses_id = e.id) ORDER BY e.id DESC LIMIT 1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, review_id).step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::optional<int64_t>();
  }
  return std::optional<int64_t>(row->int_at(0));
}

// ---- routes ----

ApiResult<ApiReply> list_growth_events(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // The row id breaks ties, so entries booked in the same millisecond keep a steady order across
  // pages.
  static constexpr SortKey kSorts[] = {{"occurredAt", "e.occurred_at", "e.id"}};
  auto request = read_list_request(query, kSorts, "occurredAt:desc");
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  auto holder = load_holder(ctx.db, ctx.route.param("serviceProviderId"));
  if (!holder)
    return std::unexpected(holder.error());
  ListQuery list(kEntryColumns, "FROM service_provider_growth_events e");
  list.where("e.provider_id = ?", {holder->id});
  auto page = list.run(ctx.db, *request, entry_json);
  if (!page)
    return std::unexpected(page.error());
  ApiReply reply = list_reply(std::move(*page), *request, ListShape::kNamed, "items");
  // The paging figures are repeated inside data, next to the provider's current points and level,
  // so one answer fills the whole page.
  reply.data["meta"] = reply.meta;
  reply.data["growthPoints"] = holder->growth_points;
  reply.data["level"] = holder->level;
  reply.data["levelProtectedUntil"] = time_or_null(holder->protected_until);
  return reply;
}

ApiResult<ApiReply> adjust_growth(RequestContext& ctx, ModuleServices&) {
  static const std::string kPointsRule = "成长值必须为 -1000000 至 1000000 之间的非零整数";
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  std::optional<int64_t> points;
  // An absent field goes through integer(), which records the missing-field error. A present one
  // is judged by adjustment_points, since its rule also excludes zero.
  if (const nlohmann::json* raw = body.raw("points"); raw == nullptr) {
    points = body.integer("points", -kMaxAdjustment, kMaxAdjustment);  // reports it missing
  } else if (auto valid = adjustment_points(*raw)) {
    points = valid;
  } else {
    body.refuse("points", kPointsRule);
  }
  auto expected = body.version("expectedProfileVersion");
  auto reason = body.reason("reason");
  // Field errors are gathered first and answered together. The optionals dereferenced further down
  // are filled only once this check has passed.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Opened before the provider and the rules are read, so the before state in the audit entry, the
  // rules and the booking belong to one transaction. The early returns below leave it without
  // reaching committed().
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto holder = load_holder(ctx.db, ctx.route.param("serviceProviderId"));
  if (!holder)
    return std::unexpected(holder.error());
  auto rules = load_growth_rules(ctx.db);
  if (!rules)
    return std::unexpected(rules.error());
  AuditContext actor = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  auto entry = book_growth(ctx.db, *rules,
                           {.provider_id = holder->id,
                            .event_type = std::string(kManualAdjustment),
                            .points = *points,
                            .reason = *reason,
                            .actor_name = actor.actor_name,
                            .actor_type = "ADMIN",
                            .expected_version = *expected,
                            .at = now_millis()});
  if (!entry)
    return std::unexpected(entry.error());
  auto record = entry_record(ctx.db, entry->id);
  if (!record)
    return std::unexpected(record.error());
  (*record)["requestedPoints"] = *points;
  (*record)["profileVersion"] = entry->profile_version;
  AuditEntry audit_entry =
      growth_audit(*holder, "SERVICE_PROVIDER_GROWTH_ADJUST", "调整打手成长值", *reason);
  // Asked and booked points are both kept, because the minimum may cut a deduction: -1000000 on a
  // balance of 120 with minimum 0 is recorded as requested -1000000, booked -120.
  audit_entry.after = {{"requestedPoints", *points},
                       {"points", entry->points},
                       {"growthPoints", entry->balance_after},
                       {"level", entry->level_after},
                       {"eventNo", entry->event_no}};
  return committed(ctx, tx, audit_entry, std::move(*record));
}

// Writes nothing and opens no transaction. The two versions in the answer are what rebuild_growth
// expects back, so that the operator confirms the figures he was shown.
ApiResult<ApiReply> preview_growth_rebuild(RequestContext& ctx, ModuleServices&) {
  auto holder = load_holder(ctx.db, ctx.route.param("serviceProviderId"));
  if (!holder)
    return std::unexpected(holder.error());
  auto rules = load_growth_rules(ctx.db);
  if (!rules)
    return std::unexpected(rules.error());
  auto plan = plan_rebuild(ctx.db, *rules, *holder, now_millis());
  if (!plan)
    return std::unexpected(plan.error());
  ApiReply reply;
  reply.data = {{"configurationVersion", rules->configuration_version},
                {"profileVersion", holder->version},
                {"currentPoints", plan->current},
                {"targetPoints", plan->target},
                {"delta", plan->target - plan->current},
                {"targetLevel", plan->target_level}};
  return reply;
}

ApiResult<ApiReply> rebuild_growth(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected_profile = body.version("expectedProfileVersion");
  auto expected_configuration = body.version("expectedConfigurationVersion");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto holder = load_holder(ctx.db, ctx.route.param("serviceProviderId"));
  if (!holder)
    return std::unexpected(holder.error());
  // Compared before the replay, so the conflict can carry the current version and ask for a new
  // preview. book_growth checks the same version again when it raises it.
  if (holder->version != *expected_profile) {
    return std::unexpected(make_error(409, std::string(kOrderVersionConflict),
                                      "打手资料已变化，请重新预览后再重算",
                                      {{"currentVersion", holder->version}}));
  }
  auto rules = load_growth_rules(ctx.db);
  if (!rules)
    return std::unexpected(rules.error());
  // The target depends on the rules as well as on the profile, so a configuration change after the
  // preview also calls for a new one.
  if (rules->configuration_version != *expected_configuration) {
    return std::unexpected(
        make_error(409, std::string(kOrderVersionConflict), "成长规则已更新，请重新预览后再重算",
                   {{"currentConfigurationVersion", rules->configuration_version}}));
  }
  // One instant serves both the plan and the booking, so a level protection cannot end between the
  // two and give a different level.
  int64_t now = now_millis();
  auto plan = plan_rebuild(ctx.db, *rules, *holder, now);
  if (!plan)
    return std::unexpected(plan.error());
  // Equal points are refused, so the ledger gains no recalculation entry of 0 points.
  if (plan->target == plan->current) {
    return std::unexpected(
        make_error(409, std::string(kOrderStateConflict), "成长值已与当前规则一致，无需重算"));
  }
  AuditContext actor = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  // The difference is booked whole: the target is never below the minimum, so applied_points has
  // nothing to cut. From 120 to a target of 100 with minimum 100, the room is -20 and -20 is
  // booked, leaving the balance at the target.
  auto entry = book_growth(ctx.db, *rules,
                           {.provider_id = holder->id,
                            .event_type = std::string(kRecalculation),
                            .points = plan->target - plan->current,
                            .reason = *reason,
                            .actor_name = actor.actor_name,
                            .actor_type = "ADMIN",
                            .expected_version = *expected_profile,
                            .at = now});
  if (!entry)
    return std::unexpected(entry.error());
  AuditEntry audit_entry =
      growth_audit(*holder, "SERVICE_PROVIDER_GROWTH_REBUILD", "重算打手成长值", *reason);
  audit_entry.after = {{"growthPoints", entry->balance_after},
                       {"level", entry->level_after},
                       {"configurationVersion", rules->configuration_version},
                       {"eventNo", entry->event_no}};
  return committed(ctx, tx, audit_entry,
                   {{"currentPoints", plan->current},
                    {"targetPoints", entry->balance_after},
                    {"delta", entry->points},
                    {"level", entry->level_after},
                    {"profileVersion", entry->profile_version},
                    {"eventNo", entry->event_no}});
}

}  // namespace quvo::server::accounts
