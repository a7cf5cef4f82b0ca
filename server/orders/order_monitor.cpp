/*
 * Builds the SQL and the Chinese texts that say which orders are overdue, near their deadline or
 * without progress. `monitor_rules` turns the configured hours into milliseconds; those thresholds
 * and one `now_ms` are then written as numbers into a type expression per order or into index
 * range queries. Both forms encode the same precedence, overdue, then warning, then stale, so a
 * change to one needs the same change in the other. A type and its reason should be worked out
 * from the same rules and time.
 */
#include "orders/order_monitor.h"

#include <algorithm>

#include "configuration/configuration_store.h"

namespace quvo::server::orders {

namespace {
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kMinuteMs = 60'000;
}  // namespace

std::expected<MonitorRules, std::string> monitor_rules(Database& db) {
  MonitorRules rules;
  struct Setting {
    const char* key;
    int64_t MonitorRules::*field;
  };
  // 12 hours become 43,200,000 ms. The first setting that cannot be read ends the call with its
  // error, so a default never stands in for a failed read.
  for (const Setting& setting :
       {Setting{"deadlineWarningHours", &MonitorRules::deadline_warning_ms},
        Setting{"standardProgressStaleHours", &MonitorRules::standard_stale_ms},
        Setting{"customProgressStaleHours", &MonitorRules::custom_stale_ms}}) {
    auto hours = configuration::live_integer(db, "ORDER_FULFILLMENT", setting.key);
    if (!hours)
      return std::unexpected(hours.error());
    rules.*setting.field = *hours * kHourMs;
  }
  return rules;
}

std::string last_progress_sql() {
  return "COALESCE(o.progress_at, o.updated_at, o.created_at)";
}

std::string stale_limit_sql(const MonitorRules& rules) {
  return "(CASE WHEN o.order_type = 'CUSTOM' THEN " + std::to_string(rules.custom_stale_ms) +
         " ELSE " + std::to_string(rules.standard_stale_ms) + " END)";
}

// The arms are tested in turn. At now = 100 h with a 12 h warning, a deadline of 100 h is OVERDUE
// and 112 h is DEADLINE_WARNING; a later or NULL deadline falls through to the progress test. With
// no ELSE, the rest is NULL.
std::string anomaly_type_sql(const MonitorRules& rules, int64_t now_ms) {
  const std::string now = std::to_string(now_ms);
  const std::string deadline = kMonitoredDeadlineSql;
  return std::string("(CASE WHEN NOT (") + kMonitoredStatusesSql + ") THEN NULL WHEN " + deadline +
         " <= " + now + " THEN 'OVERDUE' WHEN " + deadline + " <= " + now + " + " +
         std::to_string(rules.deadline_warning_ms) +
         " THEN 'DEADLINE_WARNING' WHEN o.status = 'IN_PROGRESS' AND " + last_progress_sql() +
         " <= " + now + " - " + stale_limit_sql(rules) + " THEN 'NO_PROGRESS' END)";
}

AnomalyMatches anomaly_matches_sql(const MonitorRules& rules, int64_t now_ms,
                                   std::optional<std::string_view> type, std::string_view filter) {
  const std::string now = std::to_string(now_ms);
  const std::string deadline = kMonitoredDeadlineSql;
  const std::string warned = std::to_string(now_ms + rules.deadline_warning_ms);
  // The parentheses keep an OR inside the filter from undoing the conditions before it.
  const std::string narrowed = filter.empty() ? "" : " AND (" + std::string(filter) + ")";
  // INDEXED BY makes SQLite reject the statement if the named index cannot serve it, so the
  // conditions here must keep fitting that index.
  auto by_deadline = [&](const std::string& range) {
    return "SELECT o.id AS mid, " + deadline +
           " AS md FROM orders o INDEXED BY orders_monitor_deadline WHERE " +
           kMonitoredStatusesSql + " AND " + range + narrowed;
  };
  // Progress is missed only where no deadline comes first; the plain threshold lets the
  // index stop early, the type's own one decides.
  const std::string stale =
      "SELECT o.id AS mid, " + deadline +
      " AS md FROM orders o INDEXED BY orders_monitor_progress WHERE o.status = 'IN_PROGRESS' "
      "AND " +
      last_progress_sql() +
      " <= " + std::to_string(now_ms - std::min(rules.custom_stale_ms, rules.standard_stale_ms)) +
      " AND " + last_progress_sql() + " <= " + now + " - " + stale_limit_sql(rules) + " AND (" +
      deadline + " IS NULL OR " + deadline + " > " + warned + ")" + narrowed;
  // Without a type, one deadline range covers overdue and warning together. The stale part takes
  // only deadlines that are NULL or later than `warned`, so UNION ALL gives no duplicates. Filter
  // values are bound twice.
  if (!type)
    return {by_deadline(deadline + " <= " + warned) + " UNION ALL " + stale, 2};
  if (*type == "OVERDUE")
    return {by_deadline(deadline + " <= " + now), 1};
  if (*type == "DEADLINE_WARNING")
    return {by_deadline(deadline + " > " + now + " AND " + deadline + " <= " + warned), 1};
  // Any other text ends here as NO_PROGRESS, so callers must check the type first.
  return {stale, 1};
}

// Rounds down to whole minutes: 11,100,000 ms is 3 hours with 300,000 ms left, hence 5 minutes.
std::string duration_text(int64_t ms) {
  if (ms < kMinuteMs)
    return "不足 1 分钟";
  int64_t hours = ms / kHourMs;
  int64_t minutes = (ms % kHourMs) / kMinuteMs;
  if (hours == 0)
    return std::to_string(minutes) + " 分钟";
  if (minutes == 0)
    return std::to_string(hours) + " 小时";
  return std::to_string(hours) + " 小时 " + std::to_string(minutes) + " 分钟";
}

std::string anomaly_reason(std::string_view type, const MonitorRules& rules, int64_t now_ms,
                           std::optional<int64_t> deadline_ms,
                           std::optional<int64_t> last_progress_ms, bool custom_order) {
  if (type == "OVERDUE" && deadline_ms)
    return "已超过截止时间 " + duration_text(now_ms - *deadline_ms) + "，仍未完成";
  if (type == "DEADLINE_WARNING" && deadline_ms) {
    return "距截止时间仅剩 " + duration_text(*deadline_ms - now_ms) + "（预警阈值 " +
           duration_text(rules.deadline_warning_ms) + "）";
  }
  if (type == "NO_PROGRESS" && last_progress_ms) {
    int64_t limit = custom_order ? rules.custom_stale_ms : rules.standard_stale_ms;
    return "已 " + duration_text(now_ms - *last_progress_ms) + " 未更新进度（阈值 " +
           duration_text(limit) + "）";
  }
  return {};
}

// Returns the query, not the number. The time is fixed in its text and there are no parameters to
// bind.
std::expected<std::string, std::string> anomaly_count_sql(Database& db, int64_t now_ms) {
  auto rules = monitor_rules(db);
  if (!rules)
    return std::unexpected(rules.error());
  // The types are disjoint, so the count is the sum of one index range each; a count over
  // their union would materialise every match first.
  auto range = [&](std::string_view type) { return anomaly_matches_sql(*rules, now_ms, type).sql; };
  return "SELECT COUNT(*) + (SELECT COUNT(*) FROM (" + range("DEADLINE_WARNING") +
         ")) + (SELECT COUNT(*) FROM (" + range("NO_PROGRESS") + ")) FROM (" + range("OVERDUE") +
         ")";
}

}  // namespace quvo::server::orders
