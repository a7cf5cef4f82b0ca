// Packages stand on their own: games, attribute nodes and service types bind to them through
// pair tables, and a package bound to none is sold everywhere.
#include "catalogue/catalogue_records.h"

namespace quvo::server::catalogue {
namespace {

// Brings a database to the current package tables: creates them when absent, converts an older
// packages table that held its bindings in the row, and gives orders a package_id. kPackageTables
// has to run before kFromSingleBinding, which copies out of the renamed old table into the new
// ones. Each binding table has its pair as primary key, so a package can't be bound twice to the
// same game, node or service type.
constexpr const char* kPackageTables = R"sql(
CREATE TABLE IF NOT EXISTS packages (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  summary TEXT,
  cover_file_id TEXT,
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  base_price_minor TEXT NOT NULL,
  estimated_duration_minutes INTEGER NOT NULL DEFAULT 60,
  cost_deduction_rate_bps INTEGER NOT NULL DEFAULT 0,
  allow_designated_provider INTEGER NOT NULL DEFAULT 1,
  service_content TEXT NOT NULL DEFAULT '',
  delivery_standard TEXT NOT NULL DEFAULT '',
  restriction_note TEXT,
  owner_preparation TEXT,
  config_version INTEGER NOT NULL DEFAULT 1,
  version INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS packages_listing ON packages(sort_order, code);
CREATE INDEX IF NOT EXISTS packages_by_status ON packages(status, sort_order, code);
-- A game or node that goes takes its bindings with it; the package stays.
CREATE TABLE IF NOT EXISTS package_games (
  package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (package_id, game_id));
CREATE INDEX IF NOT EXISTS package_games_game ON package_games(game_id);
CREATE TABLE IF NOT EXISTS package_attributes (
  package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
  node_id INTEGER NOT NULL REFERENCES attribute_nodes(id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (package_id, node_id));
CREATE INDEX IF NOT EXISTS package_attributes_node ON package_attributes(node_id);
-- No cascade: a service type is only deleted once no package uses it.
CREATE TABLE IF NOT EXISTS package_service_types (
  package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
  service_type_id INTEGER NOT NULL REFERENCES service_types(id),
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (package_id, service_type_id));
CREATE INDEX IF NOT EXISTS package_service_types_type ON package_service_types(service_type_id);
CREATE TABLE IF NOT EXISTS package_fields (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  package_id INTEGER NOT NULL REFERENCES packages(id) ON DELETE CASCADE,
  field_key TEXT NOT NULL,
  label TEXT NOT NULL,
  field_type TEXT NOT NULL CHECK (field_type IN ('TEXT', 'PASSWORD', 'SINGLE_SELECT', 'IMAGE')),
  required INTEGER NOT NULL DEFAULT 0,
  sensitive INTEGER NOT NULL DEFAULT 0,
  placeholder TEXT,
  help_text TEXT,
  options TEXT NOT NULL DEFAULT '[]',
  validation_rules TEXT NOT NULL DEFAULT '{}',
  sort_order INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (package_id, field_key));
)sql";

// The first shape held one game and one required service type in the package row.
constexpr const char* kFromSingleBinding = R"sql(
INSERT INTO packages(id, document_id, code, name, status, base_price_minor, config_version,
                     version, sort_order, created_at, updated_at)
  SELECT id, document_id, code, name, status, base_price_minor, config_version, version,
         sort_order, created_at, updated_at FROM packages_single_binding;
INSERT INTO package_games(package_id, game_id)
  SELECT id, game_id FROM packages_single_binding WHERE game_id IS NOT NULL;
INSERT INTO package_service_types(package_id, service_type_id)
  SELECT id, service_type_id FROM packages_single_binding;
DROP TABLE packages_single_binding;
)sql";

}  // namespace

// Can run again on a converted database: tables and indexes use IF NOT EXISTS, and two column
// checks decide whether rows are moved and orders altered. The orders table must already exist,
// since the last index is built on it.
std::expected<void, std::string> create_package_schema(Database& db) {
  auto legacy = column_exists(db, "packages", "service_type_id");
  if (!legacy)
    return std::unexpected(legacy.error());
  // A service_type_id column marks the first shape. The rename frees the name; otherwise CREATE
  // TABLE IF NOT EXISTS would find the old table and leave it as it is. Rename, creation, copy and
  // drop share one transaction.
  if (*legacy) {
    if (auto r =
            db.exec("BEGIN IMMEDIATE; ALTER TABLE packages RENAME TO packages_single_binding;");
        !r)
      return r;
  }
  if (auto r = db.exec(kPackageTables); !r) {
    // Only the conversion opened a transaction, so only then is there one to roll back.
    if (*legacy)
      (void)db.exec("ROLLBACK");
    return r;
  }
  if (*legacy) {
    // Ids are kept, so a package id means the same package as before. Package 7 with game 3 and
    // service type 2 becomes row 7 plus the pairs (7, 3) and (7, 2), both at position 0; a null
    // game_id gives no game pair. Columns left out of the copy take their defaults, such as 60
    // minutes.
    if (auto r = db.exec(kFromSingleBinding); !r) {
      (void)db.exec("ROLLBACK");
      return r;
    }
    if (auto r = db.exec("COMMIT"); !r)
      return r;
  }
  // Orders name the package they were placed with.
  auto linked = column_exists(db, "orders", "package_id");
  if (!linked)
    return std::unexpected(linked.error());
  // SQLite has no IF NOT EXISTS for ADD COLUMN, hence the check. Orders already there get NULL,
  // and the column declares no foreign key, so deleting a package doesn't change them.
  if (!*linked) {
    if (auto r = db.exec("ALTER TABLE orders ADD COLUMN package_id INTEGER"); !r)
      return r;
  }
  return db.exec("CREATE INDEX IF NOT EXISTS orders_package ON orders(package_id, status)");
}

}  // namespace quvo::server::catalogue
