/*
 * Checks the life of an idempotency claim against a real SQLite file in a temporary folder. A
 * claim starts a command, holds back its repeats while it runs, and then either replays the stored
 * reply after complete or starts again after release. Each test gets a fresh database with the
 * schema created, so the keys of one test cannot meet those of another.
 */
#include "idempotency_store.h"

#include <gtest/gtest.h>

#include "schema.h"
#include "test_support/server_process.h"

namespace quvo::server {
namespace {

class IdempotencyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir();
    auto db = Database::open(dir_ + "/db.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
    ASSERT_TRUE(create_schema(*db_));
  }
  void TearDown() override {
    // The database is closed before its folder is removed, so no open handle is left on a deleted
    // file.
    db_.reset();
    testing::remove_tree(dir_);
  }
  std::string dir_;
  std::unique_ptr<Database> db_;
  IdempotencyStore store_;
};

TEST_F(IdempotencyStoreTest, ClaimsRunReplayAndRefuse) {
  auto first = store_.claim(*db_, "admin:1", "op", "k", "hash-a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->state, IdempotencyState::kStarted);
  // While the first request runs, a retry must wait rather than run it again.
  EXPECT_EQ(store_.claim(*db_, "admin:1", "op", "k", "hash-a")->state,
            IdempotencyState::kInProgress);
  // A different body hash is reported even while the first request is still running.
  EXPECT_EQ(store_.claim(*db_, "admin:1", "op", "k", "hash-b")->state,
            IdempotencyState::kBodyMismatch);
  // The same key of another actor or operation is another command.
  EXPECT_EQ(store_.claim(*db_, "admin:2", "op", "k", "hash-a")->state, IdempotencyState::kStarted);
  EXPECT_EQ(store_.claim(*db_, "admin:1", "op2", "k", "hash-a")->state, IdempotencyState::kStarted);

  // complete names the claim by actor, operation and key alone; the hash was given when it was
  // claimed.
  store_.complete(*db_, "admin:1", "op", "k", {201, "{\"data\":1}"});
  auto replay = store_.claim(*db_, "admin:1", "op", "k", "hash-a");
  ASSERT_EQ(replay->state, IdempotencyState::kReplay);
  EXPECT_EQ(replay->reply.status, 201);
  EXPECT_EQ(replay->reply.body, "{\"data\":1}");
}

TEST_F(IdempotencyStoreTest, ReleasedClaimsRunAgain) {
  ASSERT_EQ(store_.claim(*db_, "a", "op", "k", "h")->state, IdempotencyState::kStarted);
  store_.release(*db_, "a", "op", "k");
  EXPECT_EQ(store_.claim(*db_, "a", "op", "k", "h")->state, IdempotencyState::kStarted);
}

TEST_F(IdempotencyStoreTest, AStaleRunningClaimCanBeTakenOver) {
  // The row is inserted directly as running with 0 in its last column, so the takeover shows
  // without waiting.
  ASSERT_TRUE(db_->exec(
      "INSERT INTO idempotency_records VALUES('a', 'op', 'k', 'h', 'running', NULL, NULL, 0)"));
  EXPECT_EQ(store_.claim(*db_, "a", "op", "k", "h")->state, IdempotencyState::kStarted);
}

}  // namespace
}  // namespace quvo::server
