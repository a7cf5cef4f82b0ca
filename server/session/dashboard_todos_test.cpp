// The dashboard's to-do counts read indexes only: at a million orders a table scan stalls
// every request behind it.
#include <gtest/gtest.h>

#include "schema.h"
#include "session/session.h"
#include "test_support/server_process.h"

namespace quvo::server {
namespace {

TEST(DashboardTodosTest, EveryCountIsAnsweredFromAnIndex) {
  std::string dir = testing::make_temp_dir();
  {
    auto db = Database::open(dir + "/db.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(create_schema(**db));
    for (const auto& count : session::dashboard_todo_counts()) {
      SCOPED_TRACE(count.key);
      auto plan = (*db)->prepare(std::string("EXPLAIN QUERY PLAN ") + count.sql);
      ASSERT_TRUE(plan) << plan.error();
      bool indexed = false;
      while (plan->step()) {
        std::string step = plan->text_at(3);
        indexed |= step.find("INDEX") != std::string::npos;
        EXPECT_FALSE(step.starts_with("SCAN") && step.find("INDEX") == std::string::npos) << step;
      }
      EXPECT_TRUE(indexed);
    }
  }
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server
