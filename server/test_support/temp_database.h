// A database file in a fresh temporary folder, removed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database.h"
#include "test_support/server_process.h"

namespace quvo::server::testing {

class TempDatabase {
 public:
  TempDatabase() : dir_(make_temp_dir()) {
    auto db = open_another();
    EXPECT_TRUE(db) << db.error();
    if (db)
      db_ = std::move(*db);
  }
  ~TempDatabase() {
    db_.reset();
    remove_tree(dir_);
  }
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  Database& db() { return *db_; }
  const std::string& dir() const { return dir_; }
  // Another connection to the same file.
  std::expected<std::unique_ptr<Database>, std::string> open_another() const {
    return Database::open(dir_ + "/db.sqlite3");
  }

 private:
  std::string dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace quvo::server::testing
