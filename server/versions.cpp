/*
 * Raises a record's version with one conditional UPDATE, so no other writer can come between the
 * comparison and the change. Only when no row matched does a second query find out whether the
 * record is missing or has moved on.
 */
#include "versions.h"

#include <string>

namespace quvo::server {

ApiResult<int64_t> bump_version(Database& db, const VersionedTable& table, const SqlValue& key,
                                int64_t expected) {
  auto failure = [](const std::string& what) {
    return std::unexpected(internal_failure("changing a version: " + what));
  };
  // Table and column names cannot be bound as parameters, so they become part of the SQL text and
  // must never come from a request.
  std::string table_name(table.table), key_column(table.key_column);
  auto update = db.prepare("UPDATE " + table_name + " SET version = version + 1 WHERE " +
                           key_column + " = ?1 AND version = ?2 RETURNING version");
  if (!update)
    return failure(update.error());
  std::visit([&](const auto& v) { update->bind(1, v); }, key);
  update->bind(2, expected);
  // RETURNING yields a row only if the update matched: with 4 stored and 4 expected, this returns
  // 5.
  if (update->step())
    return update->int_at(0);
  // No row and no error means that the key or the version did not match.
  if (!update->error().empty())
    return failure(update->error());
  auto current = db.prepare("SELECT version FROM " + table_name + " WHERE " + key_column + " = ?1");
  if (!current)
    return failure(current.error());
  std::visit([&](const auto& v) { current->bind(1, v); }, key);
  if (!current->step()) {
    return std::unexpected(
        make_error(404, std::string(table.not_found_code), std::string(table.not_found_message)));
  }
  return std::unexpected(
      make_error(409, std::string(table.conflict_code), "数据已被其他操作更新，请刷新后重试",
                 {{"currentVersion", current->int_at(0)}, {"expectedVersion", expected}}));
}

}  // namespace quvo::server
