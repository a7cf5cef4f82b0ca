/*
 * Exercises optimistic locking on a one-row table: a command names the version it last saw, and
 * the row changes only while that version is still stored. The fixture seeds QV1 at version 3, and
 * change() runs the version bump and the status update in one transaction. One test walks the
 * stale, matching and missing cases in turn; the other races eight threads, each on its own
 * connection.
 */
#include "versions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_support/temp_database.h"

namespace quvo::server {
namespace {

constexpr VersionedTable kOrders{"orders_v", "order_no", kOrderVersionConflict, "ORDER_NOT_FOUND",
                                 "订单不存在"};

class VersionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        db_->exec("CREATE TABLE orders_v(order_no TEXT PRIMARY KEY, status TEXT, version INTEGER);"
                  "INSERT INTO orders_v VALUES('QV1', 'PENDING', 3);"));
  }
  std::expected<std::unique_ptr<Database>, std::string> open() { return temp_.open_another(); }
  // The command: change the status when the version still matches.
  static ApiResult<int64_t> change(Database& db, int64_t expected, const char* status) {
    // Opened before the bump, so a refused version returns without a commit.
    Transaction tx(db);
    auto version = bump_version(db, kOrders, std::string("QV1"), expected);
    if (!version)
      return version;
    auto update = db.prepare("UPDATE orders_v SET status = ?1 WHERE order_no = 'QV1'");
    if (!update || !update->bind(1, status).run() || !tx.commit())
      return std::unexpected(make_error(500, "INTERNAL_ERROR", ""));
    return version;
  }
  std::string stored() {
    auto row = db_->prepare("SELECT status || ':' || version FROM orders_v");
    return row && row->step() ? row->text_at(0) : "";
  }
  testing::TempDatabase temp_;
  Database* db_ = &temp_.db();
};

TEST_F(VersionsTest, AStaleVersionGetsTheDomainCodeAndChangesNothing) {
  auto stale = change(*db_, 2, "CLOSED");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().status, 409);
  EXPECT_EQ(stale.error().code, "ORDER_VERSION_CONFLICT");
  EXPECT_EQ(stale.error().details["currentVersion"], 3);
  EXPECT_EQ(stored(), "PENDING:3");

  // The refused call left version 3 in place, so the same command now matches and returns the new
  // version, 4.
  EXPECT_EQ(change(*db_, 3, "CLOSED"), 4);
  EXPECT_EQ(stored(), "CLOSED:4");

  auto missing = bump_version(*db_, kOrders, std::string("QV404"), 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "ORDER_NOT_FOUND");
}

TEST_F(VersionsTest, OfCommandsRacingOnOneVersionExactlyOneWins) {
  constexpr int kRacers = 8;
  std::atomic<int> wins = 0, conflicts = 0;
  std::atomic<bool> go = false;
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    racers.emplace_back([&, i] {
      auto db = open();
      ASSERT_TRUE(db);
      // Connections are opened before this wait, so their cost does not stagger the race.
      while (!go)
        std::this_thread::yield();
      auto result = change(**db, 3, i % 2 ? "CLOSED" : "COMPLETED");
      if (result)
        ++wins;
      else if (result.error().code == "ORDER_VERSION_CONFLICT")
        ++conflicts;
    });
  }
  go = true;
  for (auto& racer : racers)
    racer.join();
  EXPECT_EQ(wins, 1);
  // A racer that fails in some other way, such as with a 500, is in neither tally and leaves this
  // short of 7.
  EXPECT_EQ(conflicts, kRacers - 1);
  // Either status may win, so only the version is certain.
  EXPECT_TRUE(stored().ends_with(":4"));
}

}  // namespace
}  // namespace quvo::server
