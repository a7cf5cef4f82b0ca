// The anomaly monitor's rule set: which running orders are overdue, close to their deadline or
// without progress. The monitor list and the dashboard's `progressRisks` to-do both read the
// SQL built here from one set of thresholds, so they can never disagree.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "database.h"

namespace quvo::server::orders {

inline constexpr std::string_view kAnomalyTypes[] = {"NO_PROGRESS", "DEADLINE_WARNING", "OVERDUE"};

// Thresholds in milliseconds.
struct MonitorRules {
  int64_t deadline_warning_ms = 12 * 3'600'000LL;
  int64_t standard_stale_ms = 12 * 3'600'000LL;
  int64_t custom_stale_ms = 12 * 3'600'000LL;
};

// The current settings of the order fulfilment domain, read per request.
std::expected<MonitorRules, std::string> monitor_rules(Database& db);

// SQL of the anomaly type of the order aliased `o` at `now_ms` ('OVERDUE', 'DEADLINE_WARNING',
// 'NO_PROGRESS' or NULL), the most urgent first. Only numbers are written into it.
std::string anomaly_type_sql(const MonitorRules& rules, int64_t now_ms);
// SQL of the moment of the order's last progress (its last record, else its start), kept in
// a column by triggers.
std::string last_progress_sql();
// SQL of the deadline the monitor watches.
inline constexpr const char* kMonitoredDeadlineSql =
    "COALESCE(o.deadline_at, o.service_deadline_at)";
// The statuses the rules look at; anything else is never an anomaly.
inline constexpr const char* kMonitoredStatusesSql = "o.status IN ('WAITING_START', 'IN_PROGRESS')";

// The same rules as time thresholds: a SELECT of `mid` (the order's id) and `md` (its
// monitored deadline) for every order whose type is `type` (any type when empty), each part
// a range of one of the monitor's indexes. `filter` (trusted SQL on `o`, with "?" for values,
// or empty) narrows every part, so its values are bound once per part.
struct AnomalyMatches {
  std::string sql;
  int parts = 0;
};
AnomalyMatches anomaly_matches_sql(const MonitorRules& rules, int64_t now_ms,
                                   std::optional<std::string_view> type,
                                   std::string_view filter = {});

// The Chinese reason of one anomaly, from the same facts the type was decided on.
std::string anomaly_reason(std::string_view type, const MonitorRules& rules, int64_t now_ms,
                           std::optional<int64_t> deadline_ms,
                           std::optional<int64_t> last_progress_ms, bool custom_order);

// "3 小时 5 分钟", "45 分钟", "不足 1 分钟".
std::string duration_text(int64_t ms);

// The number of orders the monitor lists at `now_ms`: the `progressRisks` to-do.
std::expected<std::string, std::string> anomaly_count_sql(Database& db, int64_t now_ms);

}  // namespace quvo::server::orders
