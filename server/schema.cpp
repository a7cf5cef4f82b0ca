/*
 * Creates the SQLite tables and indexes, fills them with the records the program starts from, and
 * supplies the clock and time formatting. The seeding writes into tables that the schema step
 * creates, so the schema must come first. Roles, dictionaries and encryption policies are then
 * written in one transaction, in that order. Both steps are written to be repeated on an existing
 * database: tables are created if absent, and each group of seed rows has its own rule for what
 * happens to rows already stored. Database errors come back as strings through std::expected.
 */
#include "schema.h"

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "dictionary_catalog.h"

namespace quvo::server {

// Reads the wall clock as milliseconds since the Unix epoch. The system clock can be set back, so
// two successive calls need not return increasing values.
int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Formats epoch milliseconds as a UTC timestamp with exactly three fractional digits. For example,
// 1700000000005 splits into 1700000000 seconds and 5 ms and gives 2023-11-14T22:13:20.005Z.
std::string iso_time(int64_t millis) {
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm tm{};
  // The trailing Z promises UTC, so the conversion must not use local time. The _r variant fills
  // the caller's tm instead of a shared static one, which keeps concurrent calls apart.
  gmtime_r(&seconds, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s.%03dZ", buffer, static_cast<int>(millis % 1000));
  return out;
}

// Runs the whole schema as one script. IF NOT EXISTS looks at names alone: editing a column or
// constraint below has no effect on a database that already holds the table, which needs a
// separate migration. Each index has to follow the table it covers. The ON DELETE CASCADE clauses
// work only on connections where SQLite's foreign key enforcement is switched on.
std::expected<void, std::string> create_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS admin_users (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  firstname TEXT NOT NULL,
  lastname TEXT,
  username TEXT,
  password_hash TEXT,
  is_active INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS roles (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS admin_user_roles (
  user_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,
  PRIMARY KEY (user_id, role_id));
CREATE TABLE IF NOT EXISTS role_permissions (
  role_id INTEGER NOT NULL REFERENCES roles(id) ON DELETE CASCADE,
  permission_code TEXT NOT NULL,
  PRIMARY KEY (role_id, permission_code));
CREATE TABLE IF NOT EXISTS auth_sessions (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  device_id TEXT,
  remember INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  replaced_at INTEGER);
CREATE INDEX IF NOT EXISTS refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS access_tokens_session ON access_tokens(session_id);
CREATE TABLE IF NOT EXISTS one_time_tokens (
  token_hash TEXT PRIMARY KEY,
  purpose TEXT NOT NULL CHECK (purpose IN ('invitation', 'password-reset')),
  user_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE TABLE IF NOT EXISTS dictionaries (
  code TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT,
  audiences TEXT NOT NULL DEFAULT '["ADMIN"]',
  status TEXT NOT NULL DEFAULT 'ENABLED',
  sort_order INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'SYSTEM',
  version INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER);
CREATE TABLE IF NOT EXISTS dictionary_items (
  code TEXT NOT NULL REFERENCES dictionaries(code) ON DELETE CASCADE,
  value TEXT NOT NULL,
  label TEXT NOT NULL,
  description TEXT,
  color TEXT,
  selectable INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'ENABLED',
  extra TEXT NOT NULL DEFAULT '{}',
  version INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (code, value));
CREATE TABLE IF NOT EXISTS api_encryption_policies (
  operation_id TEXT PRIMARY KEY,
  mode TEXT NOT NULL CHECK (mode IN ('OPTIONAL', 'REQUIRED_LOCKED', 'SIGNED_EXTERNAL')),
  encryption_required INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 1,
  updated_at INTEGER,
  updated_by INTEGER,
  last_change_reason TEXT);
CREATE TABLE IF NOT EXISTS idempotency_records (
  actor TEXT NOT NULL,
  operation_id TEXT NOT NULL,
  idempotency_key TEXT NOT NULL,
  request_hash TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'done')),
  response_status INTEGER,
  response_body TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (actor, operation_id, idempotency_key));
CREATE TABLE IF NOT EXISTS orders (
  id INTEGER PRIMARY KEY,
  order_no TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  owner_no TEXT NOT NULL,
  service_provider_no TEXT,
  game_name TEXT NOT NULL,
  title TEXT NOT NULL,
  amount_minor TEXT NOT NULL,
  progress_risk INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS orders_status ON orders(status);
CREATE TABLE IF NOT EXISTS after_sales_cases (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS outbox_events (
  id INTEGER PRIMARY KEY,
  topic TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL);
-- What the dashboard's to-do counts filter on, so a count never reads a whole table.
CREATE INDEX IF NOT EXISTS orders_progress_risk ON orders(status) WHERE progress_risk = 1;
-- The placeholder's partial index; the after-sales module indexes every status itself.
DROP INDEX IF EXISTS after_sales_cases_open;
CREATE INDEX IF NOT EXISTS outbox_events_status ON outbox_events(status);
)sql");
}

namespace {

// Built on the first call and shared afterwards, so the returned reference stays valid until
// program exit. The asterisk of the first role is stored like any other permission code; nothing
// here expands it into a list.
const std::vector<RoleSeed>& base_roles() {
  static const std::vector<RoleSeed> roles = {
      {"strapi-super-admin", "超级管理员", "拥有全部权限", {"*"}},
      {"order-operator",
       "订单运营",
       "订单、派单、售后与沟通",
       {"order.read", "order.export", "order.monitor", "order.sensitive.read", "assignment.manage",
        "assignment.reassignment.manage", "progress.correct", "progress.report-on-behalf",
        "quote.manage", "acceptance.manage", "after-sale.read", "after-sale.manage",
        "communication-center.read", "communication-center.manage", "review.read",
        "notification-center.read"}},
      {"finance-operator",
       "财务专员",
       "结算、提现与资金划转",
       {"order.read", "settlement.read", "settlement.manage", "settlement.export",
        "settlement.freeze.manage", "payment.read", "payment.manage", "payment.transfer",
        "payment.credential.manage", "financial.dual-approve", "after-sale.read",
        "service-provider.read", "referral.read", "notification-center.read"}},
      {"readonly-auditor",
       "只读审计",
       "查看订单、商品目录与审计日志",
       {"order.read", "catalog.read", "audit.read", "notification-center.read"}},
  };
  return roles;
}

}  // namespace

// Inserts the role if its code is new, then adds the listed permissions. An existing role keeps
// its stored name and description, but its grants are topped up: a listed permission that was
// removed from the role comes back on the next call, while extra permissions stay. It opens no
// transaction, so a caller wanting all or nothing must hold one, as seed_base_records does.
std::expected<void, std::string> seed_role(Database& db, const RoleSeed& role) {
  auto insert = db.prepare(
      "INSERT INTO roles(code, name, description) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(code) DO NOTHING");
  if (!insert)
    return std::unexpected(insert.error());
  if (auto r = insert->bind(1, role.code).bind(2, role.name).bind(3, role.description).run(); !r)
    return r;
  for (const char* permission : role.permissions) {
    // The role id is looked up by code because the insert above may have done nothing, in which
    // case there is no new row id to use. Grants already present hit the primary key and are
    // ignored.
    auto grant = db.prepare(
        "INSERT OR IGNORE INTO role_permissions(role_id, permission_code) "
        "SELECT id, ?2 FROM roles WHERE code = ?1");
    if (!grant)
      return std::unexpected(grant.error());
    if (auto r = grant->bind(1, role.code).bind(2, permission).run(); !r)
      return r;
  }
  return {};
}

// Brings roles, dictionaries and default encryption policies up to date inside one transaction. An
// error at any step returns before the commit at the end, so a partly finished seed is not
// committed.
std::expected<void, std::string> seed_base_records(Database& db) {
  Transaction tx(db);
  if (!tx.began()) {
    return std::unexpected("could not start the seed transaction");
  }
  for (const auto& role : base_roles()) {
    if (auto r = seed_role(db, role); !r)
      return r;
  }
  // The upsert's WHERE tests the row already stored: a SYSTEM dictionary gets its name refreshed,
  // any other is left alone. Audiences and source are written only when the row is first inserted.
  for (const auto& dictionary : dictionary_catalog()) {
    // Code-locked dictionaries follow the catalogue at every start; open ones keep their edits.
    auto insert = db.prepare(
        "INSERT INTO dictionaries(code, name, audiences, source) "
        "VALUES(?1, ?2, '[\"PUBLIC\",\"OWNER\",\"SERVICE_PROVIDER\",\"ADMIN\"]', ?3) "
        "ON CONFLICT(code) DO UPDATE SET name = excluded.name WHERE source = 'SYSTEM'");
    if (!insert)
      return std::unexpected(insert.error());
    bool locked = !dictionary.open;
    if (auto r = insert->bind(1, dictionary.code)
                     .bind(2, dictionary.name)
                     .bind(3, locked ? "SYSTEM" : "CUSTOM")
                     .run();
        !r)
      return r;
    // Reads the source back instead of reusing the locked flag, because the two can differ: a
    // dictionary first stored as CUSTOM stays CUSTOM even if the catalogue later locks it, and is
    // then treated as open below.
    auto source = db.prepare(
        "SELECT source, (SELECT COUNT(*) FROM dictionary_items WHERE code = ?1) "
        "FROM dictionaries WHERE code = ?1");
    if (!source)
      return std::unexpected(source.error());
    source->bind(1, dictionary.code);
    // The upsert above guarantees a row for this code, so finding none counts as a failure rather
    // than as an empty dictionary.
    if (!source->step())
      return std::unexpected("reading dictionary " + dictionary.code + ": " + source->error());
    bool system = source->text_at(0) == "SYSTEM";
    bool empty = source->int_at(1) == 0;
    // Both columns are copied out before the reset, which ends this read before the same tables
    // are written below.
    source->reset();
    // An open dictionary receives the catalogue's items only while it has none. One that has been
    // emptied completely is therefore filled again on the next run, whereas a single remaining
    // item is enough to prevent that.
    if (!system && !empty)
      continue;
    int order = 0;
    // Existing rows reach the update branch for SYSTEM dictionaries, whose label, colour, order
    // and status are overwritten. The extra and version columns are not in the update list and
    // keep their stored values.
    for (const auto& item : dictionary.items) {
      auto add = db.prepare(
          "INSERT INTO dictionary_items(code, value, label, description, color, selectable, "
          "sort_order, status) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
          "ON CONFLICT(code, value) DO UPDATE SET label = excluded.label, description = "
          "excluded.description, color = excluded.color, selectable = excluded.selectable, "
          "sort_order = excluded.sort_order, status = excluded.status");
      if (!add)
        return std::unexpected(add.error());
      add->bind(1, dictionary.code).bind(2, item.value).bind(3, item.label);
      // Empty descriptions and colours are stored as NULL, so readers of these nullable columns
      // see one form of "not set".
      add->bind(4, item.description.empty() ? std::optional<std::string>()
                                            : std::optional<std::string>(item.description));
      add->bind(5, item.color.empty() ? std::optional<std::string>()
                                      : std::optional<std::string>(item.color));
      add->bind(6, item.selectable ? 1 : 0).bind(7, order);
      add->bind(8, item.selectable ? "ENABLED" : "DISABLED");
      // Positions run 0, 10, 20 and so on in catalogue order, which leaves gaps for placing an
      // item between two others without renumbering.
      order += 10;
      if (auto r = add->run(); !r)
        return r;
    }
    if (system) {
      // Values dropped from the catalogue go with it.
      auto prune = db.prepare(
          "DELETE FROM dictionary_items WHERE code = ?1 AND value NOT IN (SELECT value FROM "
          "json_each(?2))");
      if (!prune)
        return std::unexpected(prune.error());
      // Must start as an explicit array. With no items it dumps as [], and NOT IN an empty set
      // deletes every stored value; a default json value would dump as null, and NOT IN a lone
      // NULL matches no row, so nothing would be pruned. Passing the list as one JSON parameter
      // also keeps the SQL the same for any number of values.
      nlohmann::json values = nlohmann::json::array();
      for (const auto& item : dictionary.items)
        values.push_back(item.value);
      if (auto r = prune->bind(1, dictionary.code).bind(2, values.dump()).run(); !r)
        return r;
    }
  }
  // Operations that carry passwords, tokens or revealed secrets are encrypted unless an
  // operator relaxes them; a data folder from before gets a new entry at its next start.
  static const char* const kSecretOperations[] = {
      "admin_post_admin_login",
      "admin_post_admin_access_token",
      "admin_post_admin_register_admin",
      "admin_post_admin_register",
      "admin_post_admin_forgot_password",
      "admin_post_admin_reset_password",
      "admin_post_admin_esports_v1_orders_orderId_service_values_valueId_reveal",
      "payment_admin_post_fund_transfer",
      "payment_admin_post_fund_transfer_second_approve",
      "payment_admin_put_me_payment_password"};
  // An operation that already has a policy row keeps its mode and flag, which is how an operator's
  // change survives the next run. OR IGNORE also skips rows that break the table's CHECK on mode,
  // so a mistyped mode here would vanish without an error.
  for (const char* op : kSecretOperations) {
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, encryption_required) "
        "VALUES(?1, 'OPTIONAL', 1)");
    if (!insert)
      return std::unexpected(insert.error());
    if (auto r = insert->bind(1, op).run(); !r)
      return r;
  }
  // A policy change must never travel in the clear.
  if (auto r = db.exec(
          "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, encryption_required) "
          "VALUES('api_encryption_admin_patch_policy', 'REQUIRED_LOCKED', 1)");
      !r) {
    return r;
  }
  // The commit's own result is returned, so a failure to commit reaches the caller like any other
  // seeding error.
  return tx.commit();
}

}  // namespace quvo::server
