// The anomaly monitor's rule set on a fixed clock, over a small fixture of orders.
#include "orders/order_monitor.h"

#include <gtest/gtest.h>

#include "request_context.h"
#include "test_support/temp_database.h"

namespace quvo::server::orders {
namespace {

// Runs the rule set's SQL against a temporary SQLite database and compares types, reasons, matches
// and counts with expectations written by hand. Fixtures hold offsets that `add` turns into stored
// times around `kNow`, and the SQL is built for `kNow` or a fixed step after it, so results do not
// depend on the clock. `add` writes the order first, then its start and progress record, from
// which the schema's triggers derive the last progress. Each database test has its own database,
// so rows and ids do not carry over.
constexpr int64_t kNow = 1'800'000'000'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kMinute = 60'000;

// Negative offsets lie in the past; an empty one leaves the column NULL or the extra row out. The
// expected fields are read by the first test only, and `add` ignores them.
struct Fixture {
  const char* name;
  const char* status;
  const char* order_type;
  std::optional<int64_t> deadline;          // from now
  std::optional<int64_t> service_deadline;  // from now
  std::optional<int64_t> last_progress;     // from now
  std::optional<int64_t> started;           // from now: when it entered IN_PROGRESS
  const char* expected_type;                // nullptr: no anomaly
  const char* expected_reason;
};

class OrderMonitorTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, and with it a new `temp_`. The whole schema
  // is created because the rules read stored settings and a column that triggers keep.
  void SetUp() override {
    auto created = create_every_schema(db());
    ASSERT_TRUE(created) << created.error();
  }
  Database& db() { return temp_.db(); }

  // The order is created and updated 100 hours before `kNow`, far past the thresholds, so a start
  // or a record that failed to count would make a fresh order look stale. The name fills the
  // number, the title and the document id, so names within a test should differ.
  void add(const Fixture& order, int64_t id) {
    auto insert = db().prepare(
        "INSERT INTO orders(id, order_no, status, owner_no, game_name, title, amount_minor, "
        "created_at, updated_at, document_id, order_type, deadline_at, service_deadline_at) "
        "VALUES(?1, ?2, ?3, 'V10001', '王者荣耀', ?2, '100', ?4, ?4, ?2, ?5, ?6, ?7)");
    ASSERT_TRUE(insert);
    insert->bind(1, id).bind(2, order.name).bind(3, order.status).bind(4, kNow - 100 * kHour);
    insert->bind(5, order.order_type);
    if (order.deadline)
      insert->bind(6, kNow + *order.deadline);
    if (order.service_deadline)
      insert->bind(7, kNow + *order.service_deadline);
    ASSERT_TRUE(insert->run());
    // `progress_at` is not set by hand: this row and the progress record below have to move it
    // through the triggers. Both refer to the order by id, so they follow its insert.
    if (order.started) {
      auto timeline = db().prepare(
          "INSERT INTO order_timeline(order_id, sequence, from_status, to_status, actor_name, "
          "created_at) VALUES(?1, 1, 'WAITING_START', 'IN_PROGRESS', '系统', ?2)");
      ASSERT_TRUE(timeline);
      timeline->bind(1, id).bind(2, kNow + *order.started);
      ASSERT_TRUE(timeline->run());
    }
    if (order.last_progress) {
      auto record = db().prepare(
          "INSERT INTO order_progress_records(order_id, record_type, previous_percent, percent, "
          "description, actor_name, created_at) VALUES(?1, 'SERVICE_PROVIDER_UPDATE', 0, 30, "
          "'推进中', '打手', ?2)");
      ASSERT_TRUE(record);
      record->bind(1, id).bind(2, kNow + *order.last_progress);
      ASSERT_TRUE(record->run());
    }
  }

  testing::TempDatabase temp_;
};

TEST_F(OrderMonitorTest, OneRuleSetDecidesTheTypeAndTheReason) {
  // Custom orders get 24 hours and standard ones 12, so a mix-up of the two limits shows: 13 idle
  // hours are stale for one and fresh for the other.
  const MonitorRules rules{.deadline_warning_ms = 12 * kHour,
                           .standard_stale_ms = 12 * kHour,
                           .custom_stale_ms = 24 * kHour};
  // The edges are inclusive: a deadline equal to now is overdue, one exactly 12 hours ahead is a
  // warning, and one a minute further is no anomaly. Deadlines 48 hours ahead keep the deadline
  // rules out of the way where progress is tested.
  const Fixture cases[] = {
      {"overdue",
       "IN_PROGRESS",
       "STANDARD",
       -kHour - 5 * kMinute,
       {},
       -kMinute,
       {},
       "OVERDUE",
       "已超过截止时间 1 小时 5 分钟，仍未完成"},
      {"due-now",
       "IN_PROGRESS",
       "STANDARD",
       0,
       {},
       -kMinute,
       {},
       "OVERDUE",
       "已超过截止时间 不足 1 分钟，仍未完成"},
      {"service-deadline-only",
       "WAITING_START",
       "STANDARD",
       {},
       -2 * kHour,
       {},
       {},
       "OVERDUE",
       "已超过截止时间 2 小时，仍未完成"},
      // Overdue wins over a stale progress: the most urgent type only.
      {"overdue-and-stale",
       "IN_PROGRESS",
       "STANDARD",
       -kHour,
       {},
       -30 * kHour,
       {},
       "OVERDUE",
       "已超过截止时间 1 小时，仍未完成"},
      {"warning-edge",
       "IN_PROGRESS",
       "STANDARD",
       12 * kHour,
       {},
       -kMinute,
       {},
       "DEADLINE_WARNING",
       "距截止时间仅剩 12 小时（预警阈值 12 小时）"},
      {"warning",
       "WAITING_START",
       "STANDARD",
       2 * kHour + 30 * kMinute,
       {},
       {},
       {},
       "DEADLINE_WARNING",
       "距截止时间仅剩 2 小时 30 分钟（预警阈值 12 小时）"},
      {"far-deadline",
       "IN_PROGRESS",
       "STANDARD",
       12 * kHour + kMinute,
       {},
       -kMinute,
       {},
       nullptr,
       ""},
      {"stale",
       "IN_PROGRESS",
       "STANDARD",
       48 * kHour,
       {},
       -13 * kHour,
       {},
       "NO_PROGRESS",
       "已 13 小时 未更新进度（阈值 12 小时）"},
      {"fresh", "IN_PROGRESS", "STANDARD", 48 * kHour, {}, -11 * kHour, {}, nullptr, ""},
      // Custom orders have their own threshold.
      {"custom-fresh", "IN_PROGRESS", "CUSTOM", 48 * kHour, {}, -13 * kHour, {}, nullptr, ""},
      {"custom-stale",
       "IN_PROGRESS",
       "CUSTOM",
       48 * kHour,
       {},
       -25 * kHour,
       {},
       "NO_PROGRESS",
       "已 25 小时 未更新进度（阈值 24 小时）"},
      // Without a progress record the start counts, not the order's creation.
      {"started-long-ago",
       "IN_PROGRESS",
       "STANDARD",
       {},
       {},
       {},
       -14 * kHour,
       "NO_PROGRESS",
       "已 14 小时 未更新进度（阈值 12 小时）"},
      {"started-recently", "IN_PROGRESS", "STANDARD", {}, {}, {}, -2 * kHour, nullptr, ""},
      // Waiting orders have no progress to miss; finished ones are never watched.
      {"waiting-no-progress", "WAITING_START", "STANDARD", 48 * kHour, {}, {}, {}, nullptr, ""},
      {"completed-late", "COMPLETED", "STANDARD", -5 * kHour, {}, -30 * kHour, {}, nullptr, ""},
      {"review-late", "PLATFORM_REVIEW", "STANDARD", -5 * kHour, {}, {}, {}, nullptr, ""},
  };
  // Ids rise in the order of the table, so ORDER BY id lets the loop below pair each row with its
  // case by position.
  int64_t id = 1;
  for (const auto& order : cases)
    add(order, id++);
  auto rows = db().prepare("SELECT o.order_no, " + anomaly_type_sql(rules, kNow) + ", " +
                           kMonitoredDeadlineSql + ", " + last_progress_sql() +
                           ", o.order_type FROM orders o ORDER BY o.id");
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& order : cases) {
    ASSERT_TRUE(rows->step());
    SCOPED_TRACE(order.name);
    ASSERT_EQ(rows->text_at(0), order.name);
    // SQL NULL, not an empty string, stands for no anomaly, and there is then no reason to build.
    if (order.expected_type == nullptr) {
      EXPECT_TRUE(rows->is_null(1)) << rows->text_at(1);
      continue;
    }
    ASSERT_FALSE(rows->is_null(1));
    std::string type = rows->text_at(1);
    EXPECT_EQ(type, order.expected_type);
    // An order with neither deadline gives NULL, which must reach `anomaly_reason` as an empty
    // optional and not as 0. The last progress needs no such step, since it falls back to the
    // creation time.
    std::optional<int64_t> deadline =
        rows->is_null(2) ? std::nullopt : std::optional(rows->int_at(2));
    EXPECT_EQ(
        anomaly_reason(type, rules, kNow, deadline, rows->int_at(3), rows->text_at(4) == "CUSTOM"),
        order.expected_reason);
  }
  // The statement still stands on its last row; resetting it ends that read before the next
  // queries run.
  rows->reset();
  // The thresholds the indexes read select exactly the orders of each type.
  for (std::optional<std::string_view> type :
       {std::optional<std::string_view>(), std::optional<std::string_view>("OVERDUE"),
        std::optional<std::string_view>("DEADLINE_WARNING"),
        std::optional<std::string_view>("NO_PROGRESS")}) {
    SCOPED_TRACE(type.value_or("any"));
    // Follows the order of the table, as the query does by id. With 4 overdue, 2 warning and 3
    // stale cases, the query without a type must give 9. An order matched by both parts of the
    // union would be listed twice and fail.
    std::vector<std::string> expected;
    for (const auto& order : cases) {
      if (order.expected_type != nullptr && (!type || *type == order.expected_type))
        expected.push_back(order.name);
    }
    auto matches =
        db().prepare("SELECT o.order_no FROM (" + anomaly_matches_sql(rules, kNow, type).sql +
                     ") m JOIN orders o ON o.id = m.mid ORDER BY o.id");
    ASSERT_TRUE(matches) << matches.error();
    std::vector<std::string> found;
    while (matches->step())
      found.push_back(matches->text_at(0));
    EXPECT_EQ(found, expected);
  }
}

TEST_F(OrderMonitorTest, TheLastProgressFollowsTheRecordsAndTheStart) {
  add({"watched", "IN_PROGRESS", "STANDARD", {}, {}, {}, -20 * kHour, nullptr, ""}, 1);
  // Prepares the query afresh on each call, so it reads the value the triggers have left at that
  // moment.
  auto last = [&] {
    auto row = db().prepare("SELECT " + last_progress_sql() + " FROM orders o WHERE o.id = 1");
    EXPECT_TRUE(row && row->step());
    return row ? row->int_at(0) : 0;
  };
  EXPECT_EQ(last(), kNow - 20 * kHour);
  // A record counts before the start, the latest one first, also when it is not the last row.
  for (int64_t at : {-3 * kHour, -5 * kHour}) {
    auto record = db().prepare(
        "INSERT INTO order_progress_records(order_id, record_type, previous_percent, percent, "
        "description, actor_name, created_at) VALUES(1, 'SYSTEM', 0, 10, '推进', '系统', ?1)");
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->bind(1, kNow + at).run());
  }
  EXPECT_EQ(last(), kNow - 3 * kHour);
  // Deleting must recompute the moment just as inserting does: first the remaining record at -5
  // hours counts, then, with no record left, the start at -20 hours.
  ASSERT_TRUE(db().exec("DELETE FROM order_progress_records WHERE created_at = " +
                        std::to_string(kNow - 3 * kHour)));
  EXPECT_EQ(last(), kNow - 5 * kHour);
  ASSERT_TRUE(db().exec("DELETE FROM order_progress_records"));
  EXPECT_EQ(last(), kNow - 20 * kHour);
  // Without a start either, the order's own times stand in.
  ASSERT_TRUE(db().exec("DELETE FROM order_timeline"));
  // -100 hours is the creation and update time that `add` stores.
  EXPECT_EQ(last(), kNow - 100 * kHour);
}

TEST_F(OrderMonitorTest, TheToDoCountsWhatTheMonitorListsUnderTheSettings) {
  auto rules = monitor_rules(db());
  ASSERT_TRUE(rules) << rules.error();
  // The settings' defaults, in milliseconds.
  EXPECT_EQ(rules->deadline_warning_ms, 12 * kHour);
  EXPECT_EQ(rules->standard_stale_ms, 12 * kHour);
  EXPECT_EQ(rules->custom_stale_ms, 12 * kHour);
  // Three of these count: the overdue one, the waiting one due in an hour and the custom one idle
  // for 13 hours. The first has had no progress for 100 hours either but counts once, and the
  // completed order is left out although it is late.
  const Fixture orders[] = {
      {"a", "IN_PROGRESS", "STANDARD", -kHour, {}, {}, {}, nullptr, ""},
      {"b", "WAITING_START", "STANDARD", kHour, {}, {}, {}, nullptr, ""},
      {"c", "IN_PROGRESS", "CUSTOM", 48 * kHour, {}, -13 * kHour, {}, nullptr, ""},
      {"d", "IN_PROGRESS", "STANDARD", 48 * kHour, {}, -kHour, {}, nullptr, ""},
      {"e", "COMPLETED", "STANDARD", -kHour, {}, {}, {}, nullptr, ""},
  };
  int64_t id = 1;
  for (const auto& order : orders)
    add(order, id++);
  auto sql = anomaly_count_sql(db(), kNow);
  ASSERT_TRUE(sql) << sql.error();
  auto count = db().prepare(*sql);
  ASSERT_TRUE(count && count->step());
  EXPECT_EQ(count->int_at(0), 3);
  // An hour later the fresh one is still fresh; thirteen hours later it is stale too.
  auto later = db().prepare(*anomaly_count_sql(db(), kNow + 13 * kHour));
  // By then the standard order last updated an hour before `kNow` has been idle for 14 hours, over
  // its limit of 12. The waiting order has moved from warning to overdue and still counts once,
  // which gives 4.
  ASSERT_TRUE(later && later->step());
  EXPECT_EQ(later->int_at(0), 4);
}

TEST(OrderMonitorDurationTest, WholeHoursAndMinutes) {
  EXPECT_EQ(duration_text(59'999), "不足 1 分钟");
  EXPECT_EQ(duration_text(kMinute), "1 分钟");
  EXPECT_EQ(duration_text(kHour), "1 小时");
  // The remaining 59,999 ms are one short of a minute and are dropped, not rounded up. Hours run
  // past 24 without turning into days.
  EXPECT_EQ(duration_text(26 * kHour + 59 * kMinute + 59'999), "26 小时 59 分钟");
}

}  // namespace
}  // namespace quvo::server::orders
