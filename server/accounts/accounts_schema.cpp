/*
 * Creates the tables and indexes of the accounts area, then the growth tables, and last the
 * default encryption policies for operations that carry secrets. The steps run in that order and
 * the first failure ends the run with its message. Every statement tolerates what is already
 * there, so the function can run again on an existing database. It builds on tables it does not
 * create: orders must exist for its indexes and api_encryption_policies for the inserts.
 */
#include "accounts/accounts.h"
#include "accounts/provider_growth.h"

namespace quvo::server::accounts {

namespace {

// These are operation ids, matched as text: a renamed operation must be renamed here too, or its
// policy row stays under the old id. The three "rbac" entries are the same operations that
// admin_routes.cpp registers as not replayable.
const char* const kSecretOperations[] = {
    "admin_post_admin_esports_v1_rbac_admin_users",
    "admin_post_admin_esports_v1_rbac_admin_users_adminUserId_invitation",
    "admin_post_admin_esports_v1_rbac_admin_users_adminUserId_reset_password",
    "admin_post_admin_esports_v1_owners_ownerId_reset_password",
    "admin_post_admin_esports_v1_owners_ownerId_business_no",
    "admin_post_admin_esports_v1_service_providers",
    "admin_post_admin_esports_v1_service_providers_service_providerId_reset_password",
    "admin_post_admin_esports_v1_service_providers_service_providerId_business_no",
};

}  // namespace

std::expected<void, std::string> create_schema(Database& db) {
  // IF NOT EXISTS leaves a table that is already there exactly as it is. A column or CHECK added
  // to this text therefore reaches new databases only; an existing one needs its own migration
  // step. The ON DELETE CASCADE clauses take effect only on connections where SQLite's foreign
  // keys are switched on. A role without a role_records row is valid and reads as having no change
  // time.
  auto created = db.exec(R"sql(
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
-- An owner's security state beside his profile: the temporary password's hash, the time his
-- sessions were ended, and his avatar file.
CREATE TABLE IF NOT EXISTS owner_security (
  owner_id INTEGER PRIMARY KEY REFERENCES owners(id) ON DELETE CASCADE,
  password_hash TEXT,
  sessions_revoked_at INTEGER,
  avatar_file_id TEXT);
-- A provider's sign-in secret beside his profile: the temporary password's hash and the time
-- his sessions were ended.
CREATE TABLE IF NOT EXISTS service_provider_security (
  provider_id INTEGER PRIMARY KEY REFERENCES service_providers(id) ON DELETE CASCADE,
  password_hash TEXT,
  sessions_revoked_at INTEGER);
CREATE INDEX IF NOT EXISTS orders_provider ON orders(service_provider_no, status);
-- Business numbers held back from the automatic pool, and the numbers retired for good.
CREATE TABLE IF NOT EXISTS business_number_pool (
  number TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('OWNER', 'SERVICE_PROVIDER')),
  state TEXT NOT NULL CHECK (state IN ('RESERVED', 'ASSIGNED', 'RETIRED')),
  holder_document_id TEXT,
  changed_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS business_number_pool_holder
  ON business_number_pool(holder_document_id, state);
CREATE INDEX IF NOT EXISTS orders_owner ON orders(owner_no, status);
CREATE INDEX IF NOT EXISTS owners_nickname ON owners(nickname);
CREATE TABLE IF NOT EXISTS admin_invitation_revocations (
  user_id INTEGER PRIMARY KEY REFERENCES admin_users(id) ON DELETE CASCADE,
  revoked_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS role_records (
  role_id INTEGER PRIMARY KEY REFERENCES roles(id) ON DELETE CASCADE,
  updated_at INTEGER NOT NULL,
  recommended_codes TEXT NOT NULL DEFAULT '[]');
-- Modules an operator switched off; their permissions stay listed but cannot be granted.
CREATE TABLE IF NOT EXISTS admin_permission_modules (
  module TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL);
)sql");
  if (!created)
    return created;
  // Runs after the tables above exist, and its error is passed on unchanged.
  if (auto r = create_growth_schema(db); !r)
    return r;
  // Requests that carry passwords, tokens or temporary passwords are encrypted unless an
  // operator relaxes them; existing data folders get the same policies.
  for (const char* op : kSecretOperations) {
    // OR IGNORE lets a stored policy win over this default, so a policy an operator has changed
    // survives the next run. A plain INSERT would fail on it, and OR REPLACE would undo the
    // operator's choice.
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, encryption_required) "
        "VALUES(?1, 'OPTIONAL', 1)");
    if (!insert)
      return std::unexpected(insert.error());
    if (auto r = insert->bind(1, op).run(); !r)
      return r;
  }
  return {};
}

}  // namespace quvo::server::accounts
