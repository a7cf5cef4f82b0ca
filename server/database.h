// A thin RAII layer over SQLite: connections, prepared statements and transactions.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quvo::server {

class Database;

using DbValue = std::variant<std::nullptr_t, int64_t, double, std::string>;

// A prepared statement lent by its connection's cache. When it goes out of scope it is reset,
// so it never keeps a read snapshot open, and goes back to the cache.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, const std::optional<std::string>& value);

  // true while a row is available; errors are kept and reported by ok()/error().
  bool step();
  std::expected<void, std::string> run();  // steps to the end
  void reset();

  int64_t int_at(int column) const;
  std::string text_at(int column) const;
  std::optional<std::string> optional_text_at(int column) const;
  bool is_null(int column) const;

  const std::string& error() const { return error_; }
  // The last step failed on a UNIQUE or PRIMARY KEY constraint.
  bool unique_violation() const;

 private:
  friend class Database;
  Statement(Database* owner, sqlite3* db, sqlite3_stmt* stmt)
      : owner_(owner), db_(db), stmt_(stmt) {}
  Database* owner_;
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  std::string error_;
  int error_code_ = 0;  // extended result code of the failed step
};

class Database {
 public:
  // A statement waits up to `busy_timeout_ms` for another connection's write lock.
  static std::expected<std::unique_ptr<Database>, std::string> open(const std::string& path,
                                                                    int busy_timeout_ms = 10000);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::expected<void, std::string> exec(std::string_view sql);
  // From the cache when this SQL was prepared before and is not in use.
  std::expected<Statement, std::string> prepare(std::string_view sql);
  int64_t last_insert_id() const;
  int changes() const;
  bool in_transaction() const;
  // Failures because another connection held the database (SQLITE_BUSY or SQLITE_LOCKED),
  // counted since it opened: a request that fails after one more of them met a busy
  // database, whatever its handler made of the failure.
  uint64_t busy_failures() const { return busy_failures_; }

  // Results made from the data alone (a list page's text and its count), kept while no commit
  // of any connection, this one's included, changes what this connection sees. Nothing is
  // recalled or kept inside a transaction, whose writes may still be undone. Per connection,
  // so no lock is taken.
  struct Memo {
    std::shared_ptr<const std::string> text;
    int64_t number = 0;
  };
  std::optional<Memo> recall(const std::string& key);
  // Kept under the state recall() saw last, so a commit made in between shows as a change.
  void remember(std::string key, Memo memo);

 private:
  friend class Statement;
  explicit Database(sqlite3* db) : db_(db) {}
  void give_back(std::string_view sql, sqlite3_stmt* stmt);
  void note_failure(int result_code);
  // PRAGMA data_version (other connections' commits) and this connection's own changes;
  // nothing inside a transaction.
  std::optional<std::pair<int64_t, int64_t>> data_state();

  struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };
  sqlite3* db_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, SqlHash, std::equal_to<>> idle_;
  size_t idle_count_ = 0;
  uint64_t busy_failures_ = 0;
  // What this connection saw when the memo was checked last.
  std::pair<int64_t, int64_t> memo_state_{-1, -1};
  std::unordered_map<std::string, Memo> memo_;
  size_t memo_bytes_ = 0;
};

// BEGIN IMMEDIATE on construction, ROLLBACK unless commit() succeeded. Inside an open
// transaction it is a savepoint, so a command's steps join the command's transaction.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool began() const { return began_; }
  // SQLite's own text when BEGIN failed.
  const std::string& error() const { return error_; }
  std::expected<void, std::string> commit();
  Database& db() { return db_; }

 private:
  Database& db_;
  std::string error_;
  bool began_ = false;
  bool done_ = false;
  bool nested_ = false;
};

// One connection per thread to the same file (WAL lets readers run beside a writer).
class DatabasePool {
 public:
  explicit DatabasePool(std::string path, int busy_timeout_ms = 10000);
  // The calling thread's connection; after its first call a thread takes no lock.
  std::expected<Database*, std::string> connection();

 private:
  std::string path_;
  int busy_timeout_ms_;
  uint64_t id_;  // never reused, so a thread's remembered connection can't outlive its pool
  std::mutex mutex_;
  std::unordered_map<std::thread::id, std::unique_ptr<Database>> connections_;
};

}  // namespace quvo::server
