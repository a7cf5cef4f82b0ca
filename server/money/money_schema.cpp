/*
 * Creates the tables for wallets, their ledger, payment passwords, transfers and payment orders,
 * reads one wallet as JSON, and ties the domain's routes and demo data into one module entry.
 * Control enters through the hooks in kModule: the schema, then routes and demo data, each handed
 * on to the functions of the separate money areas. The wallet row is the shared record: ledger
 * entries and fund transfers point at it by id, while callers of wallet_of find it by holder.
 * Failures travel back as text in std::expected, and the first one ends the sequence.
 */
#include "money/money.h"

#include "money/commission_plans.h"
#include "money/fund_transfers.h"
#include "money/payment_lists.h"
#include "money/payment_password.h"
#include "money/withdrawals.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::money {

// Safe to run again on an existing database, because each statement says IF NOT EXISTS. For the
// same reason, editing a column here does not change a table that already exists.
std::expected<void, std::string> create_schema(Database& db) {
  // Wallet balances are decimal text, while ledger and transfer amounts are integers in minor
  // units. The CHECKs on the after-balances make SQLite refuse an entry that would leave either
  // part of a wallet below zero. wallet_id and destination_wallet_id may be NULL, so readers must
  // cope with a row that has no wallet. The status of payment_orders has no CHECK, unlike its
  // scene, so a new status needs no change to the table.
  auto created = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS wallet_accounts (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  account_no TEXT NOT NULL UNIQUE,
  holder_type TEXT NOT NULL CHECK (holder_type IN ('OWNER', 'SERVICE_PROVIDER')),
  holder_document_id TEXT NOT NULL,
  available_minor TEXT NOT NULL DEFAULT '0',
  frozen_minor TEXT NOT NULL DEFAULT '0',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (holder_type, holder_document_id));
-- Every change of a wallet, with the balances after it; written only by the posting function.
CREATE TABLE IF NOT EXISTS ledger_entries (
  id INTEGER PRIMARY KEY,
  entry_no TEXT NOT NULL UNIQUE,
  wallet_id INTEGER REFERENCES wallet_accounts(id),
  entry_type TEXT NOT NULL,
  description TEXT NOT NULL,
  available_delta_minor INTEGER NOT NULL,
  frozen_delta_minor INTEGER NOT NULL,
  available_after_minor INTEGER NOT NULL CHECK (available_after_minor >= 0),
  frozen_after_minor INTEGER NOT NULL CHECK (frozen_after_minor >= 0),
  business_type TEXT NOT NULL,
  business_no TEXT NOT NULL,
  occurred_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS ledger_entries_occurred ON ledger_entries(occurred_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS ledger_entries_wallet
  ON ledger_entries(wallet_id, occurred_at DESC, id DESC);
-- One wallet's entries of one type: the page and its count read the index alone.
CREATE INDEX IF NOT EXISTS ledger_entries_wallet_type
  ON ledger_entries(wallet_id, entry_type, occurred_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS ledger_entries_business_no ON ledger_entries(business_no);
CREATE TABLE IF NOT EXISTS admin_payment_passwords (
  admin_id INTEGER PRIMARY KEY REFERENCES admin_users(id) ON DELETE CASCADE,
  password_hash TEXT NOT NULL,
  failures INTEGER NOT NULL DEFAULT 0,
  locked_until INTEGER,
  updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS fund_transfers (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  transfer_no TEXT NOT NULL UNIQUE,
  version INTEGER NOT NULL DEFAULT 1,
  source_wallet_id INTEGER NOT NULL REFERENCES wallet_accounts(id),
  destination_wallet_id INTEGER REFERENCES wallet_accounts(id),
  amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
  threshold_snapshot_minor INTEGER NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('PENDING_SECOND', 'COMPLETED', 'REJECTED')),
  reason TEXT NOT NULL,
  decision_reason TEXT,
  initiated_by INTEGER NOT NULL,
  initiated_at INTEGER NOT NULL,
  reviewed_by INTEGER,
  reviewed_at INTEGER);
CREATE INDEX IF NOT EXISTS fund_transfers_initiated ON fund_transfers(initiated_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS payment_orders (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  payment_no TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  subject_snapshot TEXT NOT NULL,
  scene TEXT NOT NULL CHECK (scene IN ('ORDER_PAYMENT', 'RECHARGE')),
  order_no TEXT,
  order_title TEXT,
  payer_business_no TEXT,
  payer_username TEXT,
  payer_account_type TEXT,
  requested_channel TEXT NOT NULL,
  channel TEXT NOT NULL,
  total_amount_minor INTEGER NOT NULL,
  amount_minor INTEGER NOT NULL,
  balance_amount_minor INTEGER NOT NULL,
  external_amount_minor INTEGER NOT NULL,
  refunded_amount_minor INTEGER NOT NULL DEFAULT 0,
  currency TEXT NOT NULL DEFAULT 'CNY',
  initiated_at INTEGER NOT NULL,
  expires_at INTEGER,
  paid_at INTEGER,
  closed_at INTEGER,
  last_refunded_at INTEGER,
  last_notified_at INTEGER,
  notify_count INTEGER NOT NULL DEFAULT 0,
  available_actions TEXT NOT NULL DEFAULT '',
  channel_trade_no TEXT,
  failure_message TEXT,
  failure_code TEXT);
CREATE INDEX IF NOT EXISTS payment_orders_initiated ON payment_orders(initiated_at DESC, id DESC);
)sql");
  // The later schemas are tried only once these tables exist; a failure here is returned as it
  // came.
  if (!created)
    return created;
  // Commission plans and withdrawals.
  if (auto r = create_commission_plan_schema(db); !r)
    return r;
  return create_withdrawal_schema(db);
}

// Gives three outcomes that callers must tell apart: an error text when the query or a balance is
// bad, nullopt when the holder has no wallet, and otherwise the wallet as JSON. The UNIQUE pair of
// holder type and holder id means at most one row can match, so a single step is enough.
std::expected<std::optional<nlohmann::json>, std::string> wallet_of(Database& db,
                                                                    std::string_view holder_type,
                                                                    std::string_view holder_id) {
  auto find = db.prepare(
      "SELECT document_id, account_no, available_minor, frozen_minor FROM wallet_accounts "
      "WHERE holder_type = ?1 AND holder_document_id = ?2");
  if (!find)
    return std::unexpected(find.error());
  find->bind(1, holder_type).bind(2, holder_id);
  if (!find->step()) {
    // step() returns false both for no row and for a failed read; only the error text separates
    // them. Without this test a database error would look like a holder without a wallet.
    if (!find->error().empty())
      return std::unexpected(find->error());
    return std::nullopt;
  }
  // The stored text is kept beside the parsed numbers, because the reply returns both balances
  // exactly as they are stored and needs the numbers only for the total.
  std::string available = find->text_at(2), frozen = find->text_at(3);
  auto a = parse_amount_minor(available), f = parse_amount_minor(frozen);
  int64_t total = 0;
  // The sum is checked because signed overflow is undefined in C++. Balances "1500" and "500" give
  // a total of 2000, while a pair whose sum passes the int64_t maximum is reported as unreadable
  // instead of wrapping to a negative total.
  if (!a || !f || __builtin_add_overflow(*a, *f, &total))
    return std::unexpected("wallet " + find->text_at(1) + " holds an unreadable balance");
  // Amounts leave as strings, so a client that reads JSON numbers as doubles cannot round values
  // above 2^53. The status is a constant, since this point is reached only when a wallet row was
  // found.
  return nlohmann::json{{"walletStatus", "READY"},       {"accountId", find->text_at(0)},
                        {"accountNo", find->text_at(1)}, {"availableAmount", available},
                        {"frozenAmount", frozen},        {"totalAmount", std::to_string(total)}};
}

namespace {

// Only the payment password routes receive the services, because changing that password needs the
// authentication service.
void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_fund_transfer_routes(routes);
  register_payment_password_routes(routes, services);
  register_payment_list_routes(routes);
  register_commission_plan_routes(routes);
  register_withdrawal_routes(routes);
}

// The wallets first: the withdrawals hold money of theirs.
DemoStep seed_money_demo(Database& db, DemoWorld& world) {
  // Each step gets the same world object, and a failed step stops the ones after it, so the order
  // of these calls matters.
  if (auto r = seed_demo(db, world); !r)
    return r;
  if (auto r = seed_commission_plan_demo(db, world); !r)
    return r;
  return seed_withdrawal_demo(db, world);
}

}  // namespace

const DomainModule kModule{.name = "money",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_money_demo};

}  // namespace quvo::server::money
