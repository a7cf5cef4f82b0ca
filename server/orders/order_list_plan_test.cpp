// Every filter of the order list, and every sort it offers, reads an index: none of them makes
// SQLite scan all orders or sort them all in a temporary tree.
#include <gtest/gtest.h>

#include <string>

#include "request_context.h"
#include "test_support/temp_database.h"

namespace quvo::server::orders {
namespace {

class OrderListPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = create_every_schema(db());
    ASSERT_TRUE(created) << created.error();
  }
  Database& db() { return temp_.db(); }

  // SQLite's plan of a page of order ids, one step a line.
  std::string plan(const std::string& where, const std::string& order_by) {
    std::string sql = "EXPLAIN QUERY PLAN SELECT o.id FROM orders o";
    if (!where.empty())
      sql += " WHERE " + where;
    sql += " ORDER BY " + order_by + " LIMIT 20 OFFSET 40";
    auto explained = db().prepare(sql);
    EXPECT_TRUE(explained) << sql;
    if (!explained)
      return {};
    std::string steps;
    while (explained->step())
      steps += explained->text_at(3) + "\n";
    return steps;
  }

  testing::TempDatabase temp_;
};

TEST_F(OrderListPlanTest, EachSortWalksAnIndex) {
  const char* sorts[] = {"o.updated_at DESC, o.id DESC", "o.updated_at ASC, o.id ASC",
                         "o.created_at DESC, o.id DESC", "o.created_at ASC, o.id ASC"};
  const char* filters[] = {"", "o.status = 'IN_PROGRESS'"};
  for (const char* filter : filters) {
    for (const char* sort : sorts) {
      std::string steps = plan(filter, sort);
      SCOPED_TRACE(std::string(filter) + " ORDER BY " + sort + "\n" + steps);
      EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos);
      EXPECT_EQ(steps.find("SCAN o\n"), std::string::npos);
    }
  }
}

TEST_F(OrderListPlanTest, EachFilterReadsAnIndex) {
  // The clauses as the list writes them, with their values inlined.
  const char* filters[] = {
      "o.order_no = 'QV10000001' COLLATE NOCASE",
      "o.owner_no = 'v100001' COLLATE NOCASE",
      "o.game_id = (SELECT id FROM games WHERE document_id = 'g')",
      "o.service_type_id = (SELECT id FROM service_types WHERE document_id = 's')",
      "o.status = 'COMPLETED' AND o.order_type = 'STANDARD'",
      "o.created_at >= 1765000000000",
      "o.created_at >= 1765000000000 AND o.created_at <= 1765700000000",
  };
  for (const char* filter : filters) {
    for (const char* sort : {"o.updated_at DESC, o.id DESC", "o.created_at ASC, o.id ASC"}) {
      std::string steps = plan(filter, sort);
      SCOPED_TRACE(std::string(filter) + " ORDER BY " + sort + "\n" + steps);
      EXPECT_EQ(steps.find("SCAN o\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quvo::server::orders
