/*
 * Brings the order tables of a new or existing data folder to the shape the module needs, and is
 * written so that it can run again on a folder that already has it. Missing columns are added to
 * orders first, because the indexes, triggers and counters that follow name them. Two values are
 * then maintained by SQLite triggers rather than by calling code: the moment of each order's last
 * progress, and the number of orders per status and type. Both are also computed once from
 * existing rows when they are introduced. The first error stops the run and is returned.
 */
#include <array>

#include "orders/order_search.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"

namespace quvo::server::orders {
namespace {

// The shared `orders` table predates this module; its columns are added in place, so an
// existing data folder keeps its rows.
struct AddedColumn {
  // Pasted unquoted into ALTER TABLE, so it must be a plain SQL identifier.
  const char* name;
  // Must satisfy SQLite's limits for ADD COLUMN: NOT NULL needs a non-null default, and UNIQUE is
  // not allowed. That is why document_id is plain TEXT here and gets its uniqueness from the
  // orders_document index.
  const char* definition;
};
// The array size is written out, so raise it with each new row. Too many rows fail to compile, but
// too few leave an entry whose name is a null pointer, which create_schema would then use as text.
constexpr std::array<AddedColumn, 14> kOrderColumns = {{
    {"document_id", "TEXT"},
    {"version", "INTEGER NOT NULL DEFAULT 1"},
    {"progress_percent", "INTEGER NOT NULL DEFAULT 0"},
    {"designated_provider_id", "INTEGER"},
    {"assigned_provider_id", "INTEGER"},
    {"game_id", "INTEGER"},
    {"service_type_id", "INTEGER"},
    {"order_type", "TEXT NOT NULL DEFAULT 'STANDARD'"},
    {"fulfillment_mode", "TEXT NOT NULL DEFAULT 'SINGLE'"},
    {"has_provider_changed", "INTEGER NOT NULL DEFAULT 0"},
    {"deadline_at", "INTEGER"},
    {"service_deadline_at", "INTEGER"},
    {"updated_at", "INTEGER"},
    // The moment of the last progress (see progress_at_sql), kept by the triggers below so
    // that the monitor reads it from an index.
    {"progress_at", "INTEGER"},
}};

// The last progress record of the order `order` (an SQL value), else the last time it
// started; written only by the triggers, which run it on every change of either.
std::string progress_at_sql(std::string_view order) {
  // MAX over no rows is NULL, so COALESCE falls through from one source to the next. An order
  // started at 1000 with records at 3000 and 5000 gets 5000; with its records deleted it falls
  // back to 1000; with no start either it becomes NULL. The text in order is pasted into the SQL
  // three times, so it must be an expression such as NEW.order_id, never outside input.
  std::string id(order);
  return "UPDATE orders SET progress_at = COALESCE((SELECT MAX(created_at) FROM "
         "order_progress_records WHERE order_id = " +
         id + "), (SELECT MAX(created_at) FROM order_timeline WHERE order_id = " + id +
         " AND to_status = 'IN_PROGRESS')) WHERE id = " + id + ";";
}

// Builds three triggers for each of the two source tables. They recompute the value from scratch
// instead of adjusting it, so deletions and backdated rows come out right. Because of IF NOT
// EXISTS, a changed trigger body does not reach a data folder that already has a trigger of that
// name; such a change needs a new name or an explicit drop.
std::string progress_triggers() {
  std::string sql;
  for (const char* table : {"order_progress_records", "order_timeline"}) {
    // For the timeline only entries into IN_PROGRESS matter, so its insert and delete triggers
    // skip the rest; every progress record counts.
    bool timeline = std::string_view(table) == "order_timeline";
    std::string name = std::string(table) + "_progress_at";
    sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_insert AFTER INSERT ON " + table +
           (timeline ? " WHEN NEW.to_status = 'IN_PROGRESS'" : "") + " BEGIN " +
           progress_at_sql("NEW.order_id") + " END;\n";
    sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_delete AFTER DELETE ON " + table +
           (timeline ? " WHEN OLD.to_status = 'IN_PROGRESS'" : "") + " BEGIN " +
           progress_at_sql("OLD.order_id") + " END;\n";
    // An update may move a row to another order, so both the old and the new order are recomputed.
    // There is no WHEN here because to_status itself may have changed to or from IN_PROGRESS.
    sql += "CREATE TRIGGER IF NOT EXISTS " + name + "_update AFTER UPDATE ON " + table + " BEGIN " +
           progress_at_sql("OLD.order_id") + " " + progress_at_sql("NEW.order_id") + " END;\n";
  }
  return sql;
}

// The table name is pasted between quotes and must come from code; the column name is bound. A
// failed query is returned as an error and not as false, since false would make create_schema add
// a column that may exist.
std::expected<bool, std::string> has_column(Database& db, const char* table, const char* name) {
  auto info =
      db.prepare(std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1");
  if (!info)
    return std::unexpected(info.error());
  info->bind(1, name);
  bool found = info->step();
  if (!info->error().empty())
    return std::unexpected(info->error());
  return found;
}

// The number of orders of each status and type, kept by triggers whichever code path writes,
// so that a list filtered by them alone need not count its matches. Filled from the orders
// when it is made, in the same transaction, so that no order is missed or counted twice.
std::expected<void, std::string> create_status_counts(Database& db) {
  // The table stands for its triggers too: all are created in one transaction, so finding the
  // table means the counters are already being kept.
  auto counted_before = schema_has(db, "order_status_counts");
  if (!counted_before)
    return std::unexpected(counted_before.error());
  if (*counted_before)
    return {};
  Transaction tx(db);
  // Without a running transaction each statement would commit by itself, and an interruption could
  // leave the table without its triggers, which the check above would then take for finished.
  if (!tx.began())
    return std::unexpected(tx.error());
  // Builds the trigger statement that counts one order in; row is NEW or OLD. The first order of a
  // status and type inserts a row with 1, and later ones raise it through the conflict clause.
  auto add = [](const char* row) {
    return std::string("INSERT INTO order_status_counts(status, order_type, orders) VALUES(") +
           row + ".status, " + row +
           ".order_type, 1) ON CONFLICT(status, order_type) DO UPDATE "
           "SET orders = orders + 1;";
  };
  // Counts one order out. The row stays when it reaches 0, so readers can meet zero counts.
  auto remove = [](const char* row) {
    return std::string("UPDATE order_status_counts SET orders = orders - 1 WHERE status = ") + row +
           ".status AND order_type = " + row + ".order_type;";
  };
  // The fill runs before the triggers exist, and the transaction keeps other writers out in
  // between. When a STANDARD order goes from WAITING_START to IN_PROGRESS, the update trigger
  // lowers the first row, say 5 to 4, and raises the second, say 2 to 3. Its WHEN clause skips
  // updates that rewrite the same values, and IS NOT compares NULLs without yielding NULL.
  if (auto r = db.exec(
          "CREATE TABLE order_status_counts (status TEXT NOT NULL, order_type TEXT NOT NULL, "
          "orders INTEGER NOT NULL, PRIMARY KEY (status, order_type)) WITHOUT ROWID;"
          "INSERT INTO order_status_counts(status, order_type, orders) SELECT status, "
          "order_type, COUNT(*) FROM orders GROUP BY status, order_type;"
          "CREATE TRIGGER orders_counted_insert AFTER INSERT ON orders BEGIN " +
          add("NEW") +
          " END;"
          "CREATE TRIGGER orders_counted_delete AFTER DELETE ON orders BEGIN " +
          remove("OLD") +
          " END;"
          "CREATE TRIGGER orders_counted_update AFTER UPDATE OF status, order_type ON orders "
          "WHEN OLD.status IS NOT NEW.status OR OLD.order_type IS NOT NEW.order_type BEGIN " +
          remove("OLD") + " " + add("NEW") + " END;");
      !r)
    return r;
  return tx.commit();
}

}  // namespace

// Matches by name alone, so a table, an index and a trigger all count.
std::expected<bool, std::string> schema_has(Database& db, const char* name) {
  auto existing = db.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1");
  if (!existing)
    return std::unexpected(existing.error());
  existing->bind(1, name);
  bool found = existing->step();
  if (!existing->error().empty())
    return std::unexpected(existing->error());
  return found;
}

std::expected<void, std::string> create_schema(Database& db) {
  bool progress_at_added = false;
  for (const auto& column : kOrderColumns) {
    auto present = has_column(db, "orders", column.name);
    if (!present)
      return std::unexpected(present.error());
    // Only absent columns are added, as SQLite has no IF NOT EXISTS for ADD COLUMN and would
    // reject a second attempt.
    if (!*present) {
      if (auto r = db.exec(std::string("ALTER TABLE orders ADD COLUMN ") + column.name + " " +
                           column.definition);
          !r)
        return r;
      progress_at_added = progress_at_added || std::string_view(column.name) == "progress_at";
    }
  }
  // Needs the columns added above, which many of these indexes name. IF NOT EXISTS also means that
  // an edited column or CHECK does not change a table that already exists. Two constraints carry
  // rules for other code: the partial unique index on pending invitations allows one open
  // invitation per order, and UNIQUE (order_id, provider_id) gives each provider a single
  // participant row, which answer_invitation reuses through ON CONFLICT.
  if (auto r = db.exec(R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS orders_document ON orders(document_id);
CREATE INDEX IF NOT EXISTS orders_order_no_nocase ON orders(order_no COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS orders_updated ON orders(updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS orders_status_updated ON orders(status, updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS orders_status_type ON orders(status, order_type, updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS orders_status_created ON orders(status, created_at, id);
CREATE INDEX IF NOT EXISTS orders_status_type_created ON orders(status, order_type, created_at, id);
-- The creation-time sort and the time range of every order, whatever its status.
CREATE INDEX IF NOT EXISTS orders_created ON orders(created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS orders_owner ON orders(owner_no, updated_at DESC);
CREATE INDEX IF NOT EXISTS orders_owner_nocase
  ON orders(owner_no COLLATE NOCASE, updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS orders_assigned ON orders(assigned_provider_id, status);
CREATE INDEX IF NOT EXISTS orders_designated ON orders(designated_provider_id, status);
CREATE INDEX IF NOT EXISTS orders_game ON orders(game_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS orders_service_type ON orders(service_type_id, updated_at DESC);
CREATE TABLE IF NOT EXISTS order_participants (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  is_lead INTEGER NOT NULL DEFAULT 0,
  participation_type TEXT NOT NULL CHECK (participation_type IN ('INITIAL', 'REPLACEMENT', 'COLLABORATOR')),
  status TEXT NOT NULL CHECK (status IN ('ACTIVE', 'REPLACED')),
  -- In the settlement plan while not null; a departed provider's rate pays the work done.
  rate_bps INTEGER CHECK (rate_bps BETWEEN 0 AND 10000),
  after_sale_count_enabled INTEGER NOT NULL DEFAULT 1,
  joined_at INTEGER NOT NULL,
  left_at INTEGER,
  UNIQUE (order_id, provider_id));
CREATE INDEX IF NOT EXISTS order_participants_provider ON order_participants(provider_id, status);
CREATE TABLE IF NOT EXISTS order_assignment_history (
  order_id INTEGER NOT NULL REFERENCES orders(id),
  sequence INTEGER NOT NULL,
  action TEXT NOT NULL,
  from_provider_id INTEGER,
  to_provider_id INTEGER,
  reason TEXT,
  progress_at_action INTEGER NOT NULL DEFAULT 0,
  new_deadline_at INTEGER,
  actor_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (order_id, sequence));
CREATE TABLE IF NOT EXISTS order_timeline (
  order_id INTEGER NOT NULL REFERENCES orders(id),
  sequence INTEGER NOT NULL,
  from_status TEXT,
  to_status TEXT NOT NULL,
  reason TEXT,
  actor_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (order_id, sequence));
CREATE TABLE IF NOT EXISTS service_provider_invitations (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  target_provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  invitation_type TEXT NOT NULL CHECK (invitation_type IN ('INITIAL', 'REPLACEMENT', 'COLLABORATOR')),
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'ACCEPTED', 'DECLINED', 'EXPIRED', 'CANCELLED')),
  version INTEGER NOT NULL DEFAULT 1,
  plan_json TEXT NOT NULL,
  reason TEXT NOT NULL,
  owner_request_id INTEGER,
  new_deadline_at INTEGER,
  requested_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  decided_at INTEGER);
CREATE UNIQUE INDEX IF NOT EXISTS service_provider_invitations_pending
  ON service_provider_invitations(order_id) WHERE status = 'PENDING';
CREATE TABLE IF NOT EXISTS service_provider_change_requests (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  request_no TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  original_provider_id INTEGER REFERENCES service_providers(id),
  proposed_provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  status TEXT NOT NULL CHECK (status IN ('PENDING_OWNER', 'APPROVED', 'REJECTED', 'EXPIRED')),
  reason TEXT NOT NULL,
  requested_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  forced_at INTEGER,
  used_at INTEGER);
CREATE INDEX IF NOT EXISTS service_provider_change_requests_order
  ON service_provider_change_requests(order_id, status);
CREATE INDEX IF NOT EXISTS service_provider_change_requests_status
  ON service_provider_change_requests(status, requested_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS owner_reassignment_requests (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  request_no TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  preferred_provider_id INTEGER REFERENCES service_providers(id),
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'APPROVED', 'REJECTED')),
  version INTEGER NOT NULL DEFAULT 1,
  reason TEXT NOT NULL,
  decision_reason TEXT,
  decided_at INTEGER,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS owner_reassignment_requests_status
  ON owner_reassignment_requests(status, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS owner_reassignment_requests_order ON owner_reassignment_requests(order_id);
CREATE TABLE IF NOT EXISTS order_progress_records (
  id INTEGER PRIMARY KEY,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  record_type TEXT NOT NULL CHECK (record_type IN ('SERVICE_PROVIDER_UPDATE', 'ADMIN_CORRECTION', 'ADMIN_ON_BEHALF', 'SYSTEM')),
  previous_percent INTEGER NOT NULL,
  percent INTEGER NOT NULL,
  description TEXT NOT NULL,
  reason TEXT,
  actor_name TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS order_progress_records_order ON order_progress_records(order_id, id DESC);
-- Which order an ORDER_PROGRESS upload was made for, and the one record that binds it.
CREATE TABLE IF NOT EXISTS order_progress_uploads (
  file_id INTEGER PRIMARY KEY REFERENCES stored_files(id),
  order_id INTEGER REFERENCES orders(id),
  record_id INTEGER REFERENCES order_progress_records(id));
CREATE INDEX IF NOT EXISTS order_progress_uploads_record ON order_progress_uploads(record_id);
-- What a provider's performance figures read through: when an order reached a status, his
-- invitations by outcome, and the participations that count after-sales.
CREATE INDEX IF NOT EXISTS order_timeline_reached ON order_timeline(order_id, to_status, created_at);
CREATE INDEX IF NOT EXISTS service_provider_invitations_target
  ON service_provider_invitations(target_provider_id, status);
CREATE INDEX IF NOT EXISTS order_participants_counted
  ON order_participants(provider_id, after_sale_count_enabled, order_id);
-- The anomaly monitor's two time thresholds, each a range of one index that holds all the
-- rules read (see order_monitor.h).
CREATE INDEX IF NOT EXISTS orders_monitor_deadline
  ON orders(COALESCE(deadline_at, service_deadline_at))
  WHERE status IN ('WAITING_START', 'IN_PROGRESS');
CREATE INDEX IF NOT EXISTS orders_monitor_progress
  ON orders(COALESCE(progress_at, updated_at, created_at), order_type,
            COALESCE(deadline_at, service_deadline_at))
  WHERE status = 'IN_PROGRESS';
)sql");
      !r)
    return r;
  // The triggers attach to order_progress_records and order_timeline, so both tables must exist by
  // now.
  if (auto r = db.exec(progress_triggers()); !r)
    return r;
  // Orders of an older data folder get the moment their triggers would have kept.
  if (progress_at_added) {
    // With orders.id as the order, the condition id = orders.id holds for every row and both
    // subqueries follow the row being updated, so one statement fills the whole table. The flag
    // limits this full rewrite to the run that added the column.
    if (auto r = db.exec(progress_at_sql("orders.id")); !r)
      return r;
  }
  if (auto r = create_search_schema(db); !r)
    return r;
  // Must follow the column step, since the counters group by order_type.
  if (auto r = create_status_counts(db); !r)
    return r;
  // Dictionary values the commands emit, also in data folders seeded before they existed
  // (the base seed skips a dictionary that is already present).
  return db.exec(R"sql(
INSERT OR IGNORE INTO dictionary_items(code, value, label, color, selectable, sort_order)
  SELECT 'OWNER_REASSIGNMENT_DECISION', 'REJECT', '驳回', '#dc2626', 1, 1
  WHERE EXISTS (SELECT 1 FROM dictionaries WHERE code = 'OWNER_REASSIGNMENT_DECISION');
INSERT OR IGNORE INTO dictionary_items(code, value, label, color, selectable, sort_order)
  SELECT 'ORDER_FULFILLMENT_MODE', 'SINGLE', '单人履约', '#64748b', 1, 0
  WHERE EXISTS (SELECT 1 FROM dictionaries WHERE code = 'ORDER_FULFILLMENT_MODE');
)sql");
}

}  // namespace quvo::server::orders
