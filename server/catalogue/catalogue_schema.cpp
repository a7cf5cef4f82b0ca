#include "catalogue/catalogue.h"

namespace quvo::server::catalogue {

std::expected<void, std::string> create_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS games (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  sort_order INTEGER NOT NULL DEFAULT 0,
  version INTEGER NOT NULL DEFAULT 1,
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
CREATE TABLE IF NOT EXISTS packages (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  game_id INTEGER NOT NULL REFERENCES games(id),
  service_type_id INTEGER NOT NULL REFERENCES service_types(id),
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  base_price_minor TEXT NOT NULL,
  config_version INTEGER NOT NULL DEFAULT 1,
  version INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS packages_game ON packages(game_id, status, sort_order, id);
CREATE INDEX IF NOT EXISTS packages_service_type ON packages(service_type_id, status);
)sql");
}

}  // namespace quvo::server::catalogue
