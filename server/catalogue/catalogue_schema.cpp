/*
 * Creates the catalogue's tables and brings older data folders up to the current columns.
 * create_schema runs its steps in a fixed order and stops at the first failure: the CREATE
 * statements, the columns missing from existing tables, then the package tables. Tables and
 * indexes are created only if absent and columns are looked up before they are added, so both
 * steps can be repeated on an existing database.
 */
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_records.h"

namespace quvo::server::catalogue {
namespace {

// Columns that came after a table's first shape, added to data folders made before them.
struct AddedColumn {
  const char* table;
  const char* name;
  // Type and constraints, placed after the column name in the ALTER TABLE statement.
  const char* definition;
};
// Each entry repeats the column's definition from CREATE TABLE, because a new database gets it
// there and an older one gets it here. SQLite adds a NOT NULL column only with a non-null default,
// which the existing rows then take.
constexpr AddedColumn kAddedColumns[] = {
    {"games", "intro", "TEXT"},
    {"games", "icon_file_id", "TEXT"},
    {"games", "featured", "INTEGER NOT NULL DEFAULT 0"},
    {"games", "attribute_config_version", "INTEGER NOT NULL DEFAULT 1"},
    {"games", "option_links", "TEXT NOT NULL DEFAULT '[]'"},
};

// SQLite has no IF NOT EXISTS for ADD COLUMN, so each column is looked up first. After a failure
// the next run skips the columns already added and carries on with the rest.
std::expected<void, std::string> add_missing_columns(Database& db) {
  for (const auto& column : kAddedColumns) {
    auto present = column_exists(db, column.table, column.name);
    if (!present)
      return std::unexpected(present.error());
    if (*present)
      continue;
    if (auto r = db.exec(std::string("ALTER TABLE ") + column.table + " ADD COLUMN " + column.name +
                         " " + column.definition);
        !r)
      return r;
  }
  return {};
}

}  // namespace

std::expected<bool, std::string> column_exists(Database& db, const char* table, const char* name) {
  auto info =
      db.prepare(std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1");
  if (!info)
    return std::unexpected(info.error());
  info->bind(1, name);
  bool found = info->step();
  // step returns false both for no row and for a failure, so the error has to be checked before
  // found can mean that the column is absent.
  if (!info->error().empty())
    return std::unexpected(info->error());
  return found;
}

std::expected<void, std::string> create_schema(Database& db) {
  // IF NOT EXISTS leaves an existing table as it is, so a changed column or CHECK in this text
  // reaches new databases only. An index here must not use a column from kAddedColumns: in an
  // older database that column is not there until the next step. UNIQUE (game_id, code) and UNIQUE
  // (node_id, code) match the scopes in which read_tree_batch looks for repeated codes.
  if (auto r = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS games (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  intro TEXT,
  icon_file_id TEXT,
  featured INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  sort_order INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  attribute_config_version INTEGER NOT NULL DEFAULT 1,
  option_links TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS games_status ON games(status, sort_order, id);
CREATE TABLE IF NOT EXISTS service_types (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  sort_order INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS service_types_status ON service_types(status, sort_order, id);
CREATE TABLE IF NOT EXISTS attribute_nodes (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  parent_id INTEGER REFERENCES attribute_nodes(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  icon_file_id TEXT,
  asset_file_ids TEXT NOT NULL DEFAULT '[]',
  selection_mode TEXT NOT NULL CHECK (selection_mode IN ('GROUP', 'SINGLE', 'MULTIPLE')),
  required_on_custom_order INTEGER NOT NULL DEFAULT 0,
  matching_behavior TEXT NOT NULL
    CHECK (matching_behavior IN ('MATCH_REQUIRED', 'INFORMATIONAL')),
  min_selections INTEGER,
  max_selections INTEGER,
  metadata TEXT,
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  sort_order INTEGER NOT NULL DEFAULT 0,
  UNIQUE (game_id, code));
CREATE INDEX IF NOT EXISTS attribute_nodes_parent ON attribute_nodes(game_id, parent_id, position);
CREATE TABLE IF NOT EXISTS attribute_options (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  node_id INTEGER NOT NULL REFERENCES attribute_nodes(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  code TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT,
  icon_file_id TEXT,
  asset_file_ids TEXT NOT NULL DEFAULT '[]',
  metadata TEXT,
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  sort_order INTEGER NOT NULL DEFAULT 0,
  UNIQUE (node_id, code));
CREATE TABLE IF NOT EXISTS game_service_types (
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  service_type_id INTEGER NOT NULL REFERENCES service_types(id) ON DELETE CASCADE,
  PRIMARY KEY (game_id, service_type_id));
CREATE INDEX IF NOT EXISTS game_service_types_type ON game_service_types(service_type_id);
CREATE TABLE IF NOT EXISTS node_service_types (
  node_id INTEGER NOT NULL REFERENCES attribute_nodes(id) ON DELETE CASCADE,
  service_type_id INTEGER NOT NULL REFERENCES service_types(id) ON DELETE CASCADE,
  PRIMARY KEY (node_id, service_type_id));
CREATE INDEX IF NOT EXISTS node_service_types_type ON node_service_types(service_type_id);
)sql");
      !r)
    return r;
  // Must follow the CREATE statements, since ALTER TABLE needs games to exist. On a new database
  // the lookups find every column and nothing is altered.
  if (auto r = add_missing_columns(db); !r)
    return r;
  return create_package_schema(db);
}

}  // namespace quvo::server::catalogue
