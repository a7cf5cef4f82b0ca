#include "database.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support/server_process.h"

namespace quvo::server {
namespace {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir();
    for (auto* db : {&db_, &other_}) {
      auto opened = Database::open(dir_ + "/db.sqlite3");
      ASSERT_TRUE(opened) << opened.error();
      *db = std::move(*opened);
    }
    ASSERT_TRUE(
        db_->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                  "INSERT INTO t(v) VALUES('a'), ('b')"));
  }
  void TearDown() override {
    db_.reset();
    other_.reset();
    testing::remove_tree(dir_);
  }
  std::string dir_;
  std::unique_ptr<Database> db_, other_;
};

// A lookup that stopped at its first row must not leave a read snapshot behind: a write
// transaction begun after it has to wait for other writers, not fail on the stale snapshot.
TEST_F(DatabaseTest, AStatementLeftMidwayIsResetWhenItsScopeEnds) {
  {
    auto first = db_->prepare("SELECT v FROM t ORDER BY id");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->step());
  }
  ASSERT_TRUE(other_->exec("INSERT INTO t(v) VALUES('c')"));
  Transaction tx(*db_);
  EXPECT_TRUE(tx.began()) << tx.error();
  EXPECT_TRUE(tx.commit());
}

TEST_F(DatabaseTest, CachedStatementsComeBackClean) {
  const char* sql = "SELECT v FROM t WHERE id = ?1";
  {
    auto find = db_->prepare(sql);
    ASSERT_TRUE(find);
    find->bind(1, 2);
    ASSERT_TRUE(find->step());
    EXPECT_EQ(find->text_at(0), "b");
  }
  // The same text again: no row and no error from an old binding or position.
  auto again = db_->prepare(sql);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->step());
  EXPECT_EQ(again->error(), "");
  // While it is lent out, the same text gives an independent statement.
  auto nested = db_->prepare(sql);
  ASSERT_TRUE(nested);
  nested->bind(1, 1);
  ASSERT_TRUE(nested->step());
  EXPECT_EQ(nested->text_at(0), "a");
}

TEST_F(DatabaseTest, FailuresCarrySqliteTextAndTheConstraint) {
  auto insert = db_->prepare("INSERT INTO t(id, v) VALUES(1, 'x')");
  ASSERT_TRUE(insert);
  auto r = insert->run();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UNIQUE"), std::string::npos) << r.error();
  EXPECT_TRUE(insert->unique_violation());
  ASSERT_TRUE(other_->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(db_->exec("PRAGMA busy_timeout = 0"));
  Transaction tx(*db_);
  EXPECT_FALSE(tx.began());
  EXPECT_NE(tx.error().find("locked"), std::string::npos) << tx.error();
  ASSERT_TRUE(other_->exec("ROLLBACK"));
}

// The memo answers only for the data it was made from: any commit, another connection's or
// this one's, drops it, and nothing is kept or recalled inside a transaction.
TEST_F(DatabaseTest, AMemoLastsUntilTheDataChanges) {
  auto kept = std::make_shared<const std::string>("two rows");
  auto remember = [&] {
    (void)db_->recall("t");  // what is kept is kept under the state this saw
    db_->remember("t", {kept, 2});
    auto again = db_->recall("t");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->number, 2);
    EXPECT_EQ(*again->text, "two rows");
  };
  struct Case {
    const char* name;
    Database* writer;
    const char* sql;
    bool kept;
  };
  const Case cases[] = {
      {"another connection's commit", other_.get(), "INSERT INTO t(v) VALUES('c')", false},
      {"this connection's write", db_.get(), "UPDATE t SET v = 'z' WHERE id = 1", false},
      {"a write that matched no row", db_.get(), "UPDATE t SET v = 'z' WHERE id = 99", true},
      {"another's write that matched no row", other_.get(), "DELETE FROM t WHERE id = 99", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remember();
    ASSERT_TRUE(c.writer->exec(c.sql));
    EXPECT_EQ(db_->recall("t").has_value(), c.kept);
  }
  // A transaction may still be undone: what it saw is neither recalled nor kept.
  remember();
  {
    Transaction tx(*db_);
    ASSERT_TRUE(tx.began());
    EXPECT_FALSE(db_->recall("t"));
    db_->remember("in-tx", {kept, 3});
  }
  EXPECT_TRUE(db_->recall("t"));
  EXPECT_FALSE(db_->recall("in-tx"));
}

// A write that another connection holds the database for counts as a busy failure; other
// failures do not.
TEST_F(DatabaseTest, BusyFailuresAreCounted) {
  ASSERT_TRUE(db_->exec("PRAGMA busy_timeout = 0"));
  auto insert = db_->prepare("INSERT INTO t(id, v) VALUES(1, 'x')");
  ASSERT_TRUE(insert);
  EXPECT_FALSE(insert->run());
  EXPECT_EQ(db_->busy_failures(), 0u);
  ASSERT_TRUE(other_->exec("BEGIN IMMEDIATE"));
  EXPECT_FALSE(db_->exec("INSERT INTO t(v) VALUES('y')"));
  EXPECT_EQ(db_->busy_failures(), 1u);
  {
    Transaction tx(*db_);
    EXPECT_FALSE(tx.began());
  }
  EXPECT_EQ(db_->busy_failures(), 2u);
  ASSERT_TRUE(other_->exec("ROLLBACK"));
  EXPECT_TRUE(db_->exec("INSERT INTO t(v) VALUES('y')"));
  EXPECT_EQ(db_->busy_failures(), 2u);
}

// A writer behind another waits for the lock instead of failing at once.
TEST_F(DatabaseTest, AWriterWaitsForTheLockAnotherHolds) {
  ASSERT_TRUE(other_->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other_->exec("INSERT INTO t(v) VALUES('held')"));
  std::thread holder([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(other_->exec("COMMIT"));
  });
  Transaction tx(*db_);
  holder.join();
  ASSERT_TRUE(tx.began()) << tx.error();
  auto count = db_->prepare("SELECT COUNT(*) FROM t WHERE v = 'held'");
  ASSERT_TRUE(count && count->step());
  EXPECT_EQ(count->int_at(0), 1);
}

}  // namespace
}  // namespace quvo::server
