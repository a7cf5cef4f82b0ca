// Every filter of the order list, and every sort it offers, reads an index: none of them makes
// SQLite scan all orders or sort them all in a temporary tree. The counts that stand in for a
// count of matches follow every write.
#include <gtest/gtest.h>

#include <string>
#include <utility>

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

TEST_F(OrderListPlanTest, APageOfIdsByStatusAndTypeReadsTheIndexAlone) {
  // Only the page's rows are read from the table, never the ones the offset passes over.
  const char* filters[] = {"o.status = 'COMPLETED'",
                           "o.status = 'COMPLETED' AND o.order_type = 'STANDARD'"};
  const char* sorts[] = {"o.updated_at DESC, o.id DESC", "o.updated_at ASC, o.id ASC",
                         "o.created_at DESC, o.id DESC", "o.created_at ASC, o.id ASC"};
  for (const char* filter : filters) {
    for (const char* sort : sorts) {
      std::string steps = plan(filter, sort);
      SCOPED_TRACE(std::string(filter) + " ORDER BY " + sort + "\n" + steps);
      EXPECT_NE(steps.find("COVERING INDEX"), std::string::npos);
      EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos);
    }
  }
}

class OrderStatusCountsTest : public OrderListPlanTest {
 protected:
  // The kept counts and a count of the orders, as "STATUS TYPE n" lines.
  std::pair<std::string, std::string> counts() {
    auto read = [&](const char* sql) {
      auto rows = db().prepare(sql);
      EXPECT_TRUE(rows) << sql;
      std::string out;
      while (rows && rows->step())
        out += rows->text_at(0) + " " + rows->text_at(1) + " " + std::to_string(rows->int_at(2)) +
               "\n";
      return out;
    };
    return {read("SELECT status, order_type, orders FROM order_status_counts WHERE orders != 0 "
                 "ORDER BY 1, 2"),
            read("SELECT status, order_type, COUNT(*) FROM orders GROUP BY 1, 2 ORDER BY 1, 2")};
  }
};

// An order of `status`, of `type` or else of the column's default type.
std::string add_order(const std::string& no, const std::string& status,
                      const std::string& type = "") {
  return "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
         "created_at" +
         std::string(type.empty() ? "" : ", order_type") + ") VALUES('" + no + "', '" + status +
         "', 'V1', 'g', 't', '100', 1" + (type.empty() ? "" : ", '" + type + "'") + ")";
}

TEST_F(OrderStatusCountsTest, TheCountsFollowEveryWriteToTheOrders) {
  const std::string steps[] = {
      add_order("N1", "PENDING_QUOTE", "CUSTOM"),
      add_order("N2", "IN_PROGRESS"),  // the column's default type
      add_order("N3", "IN_PROGRESS", "STANDARD"),
      "UPDATE orders SET status = 'COMPLETED' WHERE order_no = 'N2'",
      "UPDATE orders SET order_type = 'CUSTOM' WHERE order_no = 'N3'",
      "UPDATE orders SET status = 'CLOSED', order_type = 'STANDARD' WHERE order_no = 'N1'",
      // Neither moves: the same status again, and another column.
      "UPDATE orders SET status = 'COMPLETED' WHERE order_no = 'N2'",
      "UPDATE orders SET title = 'x', updated_at = 5 WHERE order_no = 'N3'",
      "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
      "created_at) SELECT order_no || 'b', status, owner_no, game_name, title, amount_minor, 2 "
      "FROM orders",
      "UPDATE orders SET status = 'REFUNDED' WHERE status = 'COMPLETED'",
      "DELETE FROM orders WHERE order_no = 'N1'",
      "BEGIN; UPDATE orders SET status = 'CLOSED'; ROLLBACK;",
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(db().exec(step));
    auto [kept, counted] = counts();
    EXPECT_EQ(kept, counted);
  }
  EXPECT_NE(counts().second, "");
}

TEST_F(OrderStatusCountsTest, ADataFolderFromBeforeTheCountsGetsThemFilledOnce) {
  ASSERT_TRUE(
      db().exec("DROP TABLE order_status_counts; DROP TRIGGER orders_counted_insert; "
                "DROP TRIGGER orders_counted_delete; DROP TRIGGER orders_counted_update;"));
  for (const auto& step : {add_order("O1", "IN_PROGRESS"), add_order("O2", "IN_PROGRESS"),
                           add_order("O3", "COMPLETED", "CUSTOM")})
    ASSERT_TRUE(db().exec(step));
  for (int start = 0; start < 2; ++start) {
    auto created = create_every_schema(db());
    ASSERT_TRUE(created) << created.error();
    auto [kept, counted] = counts();
    EXPECT_EQ(kept, "COMPLETED CUSTOM 1\nIN_PROGRESS STANDARD 2\n");
    EXPECT_EQ(kept, counted);
  }
}

}  // namespace
}  // namespace quvo::server::orders
