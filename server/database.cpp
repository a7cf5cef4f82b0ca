#include "database.h"

#include <sqlite3.h>

namespace quvo::server {

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), error_(std::move(other.error_)) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (stmt_ != nullptr) {
    sqlite3_finalize(stmt_);
  }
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

std::expected<std::unique_ptr<Database>, std::string> Database::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("opening " + path + ": " + error);
  }
  std::unique_ptr<Database> database(new Database(db));
  sqlite3_busy_timeout(db, 10000);
  auto pragmas =
      database->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  if (!pragmas) {
    return std::unexpected(pragmas.error());
  }
  return database;
}

Database::~Database() {
  sqlite3_close(db_);
}

std::expected<void, std::string> Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return std::unexpected(error);
  }
  return {};
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(std::string(sqlite3_errmsg(db_)));
  }
  return Statement(db_, stmt);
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
  began_ = db_.exec(nested_ ? "SAVEPOINT nested" : "BEGIN IMMEDIATE").has_value();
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

std::expected<Database*, std::string> DatabasePool::connection() {
  std::lock_guard lock(mutex_);
  auto& slot = connections_[std::this_thread::get_id()];
  if (!slot) {
    auto opened = Database::open(path_);
    if (!opened) {
      connections_.erase(std::this_thread::get_id());
      return std::unexpected(opened.error());
    }
    slot = std::move(*opened);
  }
  return slot.get();
}

}  // namespace quvo::server
