#include "accounts/accounts.h"

namespace quvo::server::accounts {

std::expected<void, std::string> create_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS owners (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  owner_no TEXT NOT NULL UNIQUE,
  nickname TEXT NOT NULL,
  avatar_url TEXT,
  phone TEXT,
  username TEXT UNIQUE,
  registration_channel TEXT NOT NULL CHECK (registration_channel IN ('PHONE', 'ACCOUNT_PASSWORD', 'LEGACY')),
  blocked INTEGER NOT NULL DEFAULT 0,
  login_locked_until INTEGER,
  must_change_password INTEGER NOT NULL DEFAULT 0,
  temporary_password_expires_at INTEGER,
  password_changed_at INTEGER,
  last_login_at INTEGER,
  version INTEGER NOT NULL DEFAULT 1,
  registered_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS owners_registered ON owners(registered_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS owners_blocked ON owners(blocked, registered_at DESC);
CREATE TABLE IF NOT EXISTS service_providers (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  provider_no TEXT NOT NULL UNIQUE,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  bio TEXT NOT NULL DEFAULT '',
  phone TEXT,
  level TEXT NOT NULL,
  growth_points INTEGER NOT NULL DEFAULT 0,
  level_protected_until INTEGER,
  work_status TEXT NOT NULL CHECK (work_status IN ('AVAILABLE', 'PAUSED')),
  display_status TEXT NOT NULL CHECK (display_status IN ('VISIBLE', 'HIDDEN')),
  featured INTEGER NOT NULL DEFAULT 0,
  blocked INTEGER NOT NULL DEFAULT 0,
  must_change_password INTEGER NOT NULL DEFAULT 0,
  login_locked_until INTEGER,
  historical_record_summary TEXT NOT NULL DEFAULT '',
  version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS service_providers_created ON service_providers(created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS service_providers_state
  ON service_providers(blocked, work_status, display_status, level, created_at DESC);
)sql");
}

}  // namespace quvo::server::accounts
