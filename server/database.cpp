#include "database.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quvo::server {

namespace {

// Statements kept per connection; the server's SQL is a fixed set far below this.
constexpr size_t kMaxIdleStatements = 512;

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : owner_(other.owner_),
      db_(other.db_),
      stmt_(other.stmt_),
      error_(std::move(other.error_)),
      error_code_(other.error_code_) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ == nullptr)
    return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  owner_->give_back(sqlite3_sql(stmt_), stmt_);
}

Statement& Statement::bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) {
    return bind(index, std::string_view(*value));
  }
  return bind(index, nullptr);
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc != SQLITE_DONE) {
    error_ = sqlite3_errmsg(db_);
    error_code_ = sqlite3_extended_errcode(db_);
    owner_->note_failure(rc);
  }
  return false;
}

std::expected<void, std::string> Statement::run() {
  while (step()) {
  }
  if (!error_.empty()) {
    return std::unexpected(error_);
  }
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  error_.clear();
  error_code_ = 0;
}

bool Statement::unique_violation() const {
  return error_code_ == SQLITE_CONSTRAINT_UNIQUE || error_code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}

int64_t Statement::int_at(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text_at(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text_at(int column) const {
  if (is_null(column)) {
    return std::nullopt;
  }
  return text_at(column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::expected<std::unique_ptr<Database>, std::string> Database::open(const std::string& path,
                                                                     int busy_timeout_ms) {
  // Before SQLite starts: the global memory statistics take a mutex on every allocation.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("opening " + path + ": " + error);
  }
  std::unique_ptr<Database> database(new Database(db));
  // Waiting for the write lock in short steps, `busy_timeout_ms` in all: the default handler's
  // sleeps grow to 100 ms, so with a few writers waiting the lock stands free while they sleep.
  // The first ten steps take 5.5 ms, then each takes 1 ms.
  const intptr_t wait_limit = busy_timeout_ms <= 0 ? 0 : 10 + intptr_t{busy_timeout_ms};
  sqlite3_busy_handler(
      db,
      [](void* limit, int waits) -> int {
        if (waits >= reinterpret_cast<intptr_t>(limit))
          return 0;
        std::this_thread::sleep_for(
            std::chrono::microseconds(waits < 10 ? 100 * (waits + 1) : 1000));
        return 1;
      },
      reinterpret_cast<void*>(wait_limit));
  // Each connection has a page cache of its own: with SQLite's 2 MiB a list page over a large
  // world reads most of its pages again from the file, one pread each.
  auto pragmas = database->exec(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
      "PRAGMA cache_size=-32768;");
  if (!pragmas) {
    return std::unexpected(pragmas.error());
  }
  return database;
}

Database::~Database() {
  for (auto& [sql, statements] : idle_) {
    for (sqlite3_stmt* stmt : statements)
      sqlite3_finalize(stmt);
  }
  sqlite3_close(db_);
}

void Database::note_failure(int result_code) {
  int primary = result_code & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
    ++busy_failures_;
}

void Database::give_back(std::string_view sql, sqlite3_stmt* stmt) {
  if (idle_count_ >= kMaxIdleStatements) {
    sqlite3_finalize(stmt);
    return;
  }
  auto it = idle_.find(sql);
  if (it == idle_.end())
    it = idle_.emplace(std::string(sql), std::vector<sqlite3_stmt*>()).first;
  it->second.push_back(stmt);
  ++idle_count_;
}

std::expected<void, std::string> Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
    note_failure(rc);
    std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return std::unexpected(error);
  }
  return {};
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  if (auto it = idle_.find(sql); it != idle_.end() && !it->second.empty()) {
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    --idle_count_;
    return Statement(this, db_, stmt);
  }
  sqlite3_stmt* stmt = nullptr;
  if (int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
      rc != SQLITE_OK) {
    note_failure(rc);
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  if (stmt == nullptr)
    return std::unexpected(std::string("empty statement"));
  return Statement(this, db_, stmt);
}

std::optional<std::pair<int64_t, int64_t>> Database::data_state() {
  if (in_transaction())
    return std::nullopt;
  auto version = prepare("PRAGMA data_version");
  if (!version || !version->step())
    return std::nullopt;
  return std::pair{version->int_at(0), static_cast<int64_t>(sqlite3_total_changes64(db_))};
}

std::optional<Database::Memo> Database::recall(const std::string& key) {
  auto state = data_state();
  if (!state)
    return std::nullopt;
  if (*state != memo_state_) {
    memo_.clear();
    memo_bytes_ = 0;
    memo_state_ = *state;
    return std::nullopt;
  }
  auto it = memo_.find(key);
  if (it == memo_.end())
    return std::nullopt;
  return it->second;
}

void Database::remember(std::string key, Memo memo) {
  // Pages asked with many different filters must not pile up.
  constexpr size_t kMaxEntries = 256, kMaxBytes = 8 * 1024 * 1024;
  if (in_transaction())
    return;
  size_t bytes = key.size() + (memo.text ? memo.text->size() : 0);
  if (memo_.size() >= kMaxEntries || memo_bytes_ + bytes > kMaxBytes) {
    memo_.clear();
    memo_bytes_ = 0;
  }
  if (bytes > kMaxBytes)
    return;
  auto [it, added] = memo_.insert_or_assign(std::move(key), std::move(memo));
  (void)it;
  if (added)
    memo_bytes_ += bytes;
}

int64_t Database::last_insert_id() const {
  return sqlite3_last_insert_rowid(db_);
}
int Database::changes() const {
  return sqlite3_changes(db_);
}

bool Database::in_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

Transaction::Transaction(Database& db) : db_(db), nested_(db.in_transaction()) {
  auto begun = db_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
  began_ = begun.has_value();
  if (!began_)
    error_ = "begin: " + begun.error();
}

Transaction::~Transaction() {
  if (began_ && !done_) {
    (void)db_.exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
  }
}

std::expected<void, std::string> Transaction::commit() {
  if (!began_) {
    return std::unexpected("the transaction did not begin");
  }
  auto result = db_.exec(nested_ ? "RELEASE nested" : "COMMIT");
  if (result) {
    done_ = true;
  }
  return result;
}

DatabasePool::DatabasePool(std::string path, int busy_timeout_ms)
    : path_(std::move(path)), busy_timeout_ms_(busy_timeout_ms) {
  static std::atomic<uint64_t> next_id{1};
  id_ = next_id++;
}

std::expected<Database*, std::string> DatabasePool::connection() {
  // The last pool this thread asked, and its connection there.
  thread_local uint64_t known_pool = 0;
  thread_local Database* known = nullptr;
  if (known_pool == id_)
    return known;
  std::lock_guard lock(mutex_);
  auto& slot = connections_[std::this_thread::get_id()];
  if (!slot) {
    auto opened = Database::open(path_, busy_timeout_ms_);
    if (!opened) {
      connections_.erase(std::this_thread::get_id());
      return std::unexpected(opened.error());
    }
    slot = std::move(*opened);
  }
  known_pool = id_;
  known = slot.get();
  return known;
}

}  // namespace quvo::server
