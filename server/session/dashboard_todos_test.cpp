// The dashboard's to-do counts read indexes only: at a million orders a table scan stalls
// every request behind it.
#include <gtest/gtest.h>

#include "request_context.h"
#include "schema.h"
#include "session/session.h"
#include "test_support/server_process.h"

namespace quvo::server {
namespace {

// Prepares every card's statement against an empty database built from the base and module tables.
// No rows are needed, because the test reads SQLite's query plan and never the counts.
TEST(DashboardTodosTest, EveryCountIsAnsweredFromAnIndex) {
  std::string dir = testing::make_temp_dir();
  {
    auto db = Database::open(dir + "/db.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(create_schema(**db));
    for (const auto& module : domain_modules()) {
      if (module.create_schema != nullptr) {
        auto created = module.create_schema(**db);
        ASSERT_TRUE(created) << module.name << ": " << created.error();
      }
    }
    for (const auto& count : session::dashboard_todo_counts()) {
      SCOPED_TRACE(count.key);
      std::string sql = count.sql != nullptr ? count.sql : "";
      if (count.live_sql != nullptr) {
        auto live = count.live_sql(**db, 1'800'000'000'000);
        ASSERT_TRUE(live) << live.error();
        sql = *live;
      }
      // Live statements go through the same check as fixed ones, since sql holds whichever applies
      // by now.
      auto plan = (*db)->prepare("EXPLAIN QUERY PLAN " + sql);
      ASSERT_TRUE(plan) << plan.error();
      bool indexed = false;
      while (plan->step()) {
        // Column 3 of a plan row is its readable detail.
        std::string step = plan->text_at(3);
        indexed |= step.find("INDEX") != std::string::npos;
        // "SCAN orders" fails, while "SCAN orders USING COVERING INDEX x" passes, as it walks the
        // index instead of the table.
        EXPECT_FALSE(step.starts_with("SCAN") && step.find("INDEX") == std::string::npos) << step;
      }
      EXPECT_TRUE(indexed);
    }
  }
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server
