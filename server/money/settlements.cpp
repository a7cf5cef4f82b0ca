// Settlement records: generation from completed orders, adjustments with their second
// approvals, the freeze of labour settlements and its release job. Every wallet change goes
// through the ledger's posting function, in the command's transaction.
#include "money/settlements.h"

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "demo_world.h"
#include "duties.h"
#include "list_page.h"
#include "money/ledger.h"
#include "money/referrals.h"
#include "money/settlement_rules.h"
#include "orders/order_detail.h"
#include "orders/settlement_preview.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::money {

// labour_row reads these columns by position, 0 to 17, so a column added or moved here must be
// matched there. The EXISTS at position 12 tells whether an approval is still waiting. The
// trailing s.id is not part of the row's JSON.
const char* const kLabourColumns =
    "s.document_id, s.settlement_no, o.order_no, sp.display_name, sp.provider_no, "
    "s.order_base_amount_minor, s.collaboration_rate_bps, s.onboarding_rate_bps, "
    "s.base_amount_minor, s.adjustment_amount_minor, s.final_amount_minor, s.status, "
    "EXISTS (SELECT 1 FROM settlement_financial_approvals a WHERE a.target_type = "
    "'SERVICE_PROVIDER_SETTLEMENT' AND a.target_document_id = s.document_id AND a.status = "
    "'PENDING_SECOND'), s.generated_at, s.settled_at, s.automatic_freeze_until, "
    "s.manual_freeze_until, s.version, s.id";
// Inner joins are enough here, because order_id and provider_id are NOT NULL references.
const char* const kLabourFrom =
    "FROM service_provider_settlements s JOIN orders o ON o.id = s.order_id "
    "JOIN service_providers sp ON sp.id = s.provider_id";
// Read by position in referral_row, 0 to 13. The order differs from the labour list: here the
// status is column 6 and the waiting approval column 9.
const char* const kReferralColumns =
    "c.document_id, c.commission_no, o.order_no, c.base_amount_minor, c.rate_bps, "
    "c.final_amount_minor, c.status, c.generated_at, c.settled_at, "
    "EXISTS (SELECT 1 FROM settlement_financial_approvals a WHERE a.target_type = "
    "'REFERRAL_COMMISSION' AND a.target_document_id = c.document_id AND a.status = "
    "'PENDING_SECOND'), c.version, c.adjustment_amount_minor, c.program_id, "
    "c.referrer_owner_no, c.id";
// order_id may be NULL on a commission. An inner join would drop such rows from the result; the
// left join keeps them with a NULL order number.
const char* const kReferralFrom =
    "FROM referral_commissions c LEFT JOIN orders o ON o.id = c.order_id";

namespace {

// A missing time becomes JSON null instead of the formatted time of a zero timestamp.
nlohmann::json optional_time(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(column)));
}

// Keeps "no time set" apart from time 0, a difference effective_freeze and the audit entries
// depend on.
std::optional<int64_t> optional_int(const Statement& row, int column) {
  if (row.is_null(column))
    return std::nullopt;
  return row.int_at(column);
}

// Amounts leave as decimal strings, so a JSON reader that keeps numbers as doubles loses no digits
// above 2^53.
std::string cents(const Statement& row, int column) {
  return std::to_string(row.int_at(column));
}

// What every command reads of a record before it decides.
struct StoredRecord {
  RecordKind kind = RecordKind::kLabour;
  // The row id, used in the UPDATE statements; callers outside name a record by document_id.
  int64_t id = 0;
  std::string document_id;
  std::string business_no;
  // Empty for a commission without an order, since the query turns the NULL into ''.
  std::string order_no;
  std::string status;
  // The amount at the time of reading. apply_delta changes the row but not this copy.
  int64_t final_amount = 0;
  bool approval_pending = false;
  int64_t version = 0;
  // Both freeze times stay empty for a referral commission, whose query selects NULL in their
  // place.
  std::optional<int64_t> automatic_until;
  std::optional<int64_t> manual_until;
  std::string provider_document_id;  // labour settlements only
};

// These strings are stored in settlement_financial_approvals and repeated as literals in the
// EXISTS subqueries and the table's CHECK. A change in one place alone would make waiting
// approvals invisible or the insert fail.
constexpr std::string_view target_type(RecordKind kind) {
  return kind == RecordKind::kLabour ? "SERVICE_PROVIDER_SETTLEMENT" : "REFERRAL_COMMISSION";
}

// Describes the table behind a record kind for the version check. load_record takes its 404 code
// and message from the same entry, so both ways of missing a record give the same answer.
constexpr VersionedTable versioned(RecordKind kind) {
  return kind == RecordKind::kLabour
             ? VersionedTable{"service_provider_settlements", "id", kSettlementVersionConflict,
                              "SETTLEMENT_NOT_FOUND", "结算记录不存在"}
             : VersionedTable{"referral_commissions", "id", kSettlementVersionConflict,
                              "REFERRAL_COMMISSION_NOT_FOUND", "推荐佣金不存在"};
}

// A record that does not exist is a success holding an empty optional; the error side is kept for
// database failures. This lets decide_approval word its own answer for a vanished target, while
// load_record turns the empty case into the usual 404.
ApiResult<std::optional<StoredRecord>> find_record(Database& db, RecordKind kind,
                                                   const std::string& document_id) {
  // Both queries return eleven columns in the same order, so one block of reads below serves
  // either kind. The referral query pads the freeze times with NULL and the provider with ''.
  const char* sql =
      kind == RecordKind::kLabour
          ? "SELECT s.id, s.document_id, s.settlement_no, o.order_no, s.status, "
            "s.final_amount_minor, EXISTS (SELECT 1 FROM settlement_financial_approvals a WHERE "
            "a.target_type = 'SERVICE_PROVIDER_SETTLEMENT' AND a.target_document_id = "
            "s.document_id AND a.status = 'PENDING_SECOND'), s.version, "
            "s.automatic_freeze_until, s.manual_freeze_until, sp.document_id FROM "
            "service_provider_settlements s JOIN orders o ON o.id = s.order_id JOIN "
            "service_providers sp ON sp.id = s.provider_id WHERE s.document_id = ?1"
          : "SELECT c.id, c.document_id, c.commission_no, COALESCE(o.order_no, ''), c.status, "
            "c.final_amount_minor, EXISTS (SELECT 1 FROM settlement_financial_approvals a WHERE "
            "a.target_type = 'REFERRAL_COMMISSION' AND a.target_document_id = c.document_id "
            "AND a.status = 'PENDING_SECOND'), c.version, NULL, NULL, '' FROM "
            "referral_commissions c LEFT JOIN orders o ON o.id = c.order_id WHERE "
            "c.document_id = ?1";
  auto row = db.prepare(sql);
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  row->bind(1, document_id);
  // A false step means either no row or a failed read, and only the error text tells them apart.
  // Without this test a database failure would be reported as a missing record.
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::nullopt;
  }
  StoredRecord r;
  r.kind = kind;
  r.id = row->int_at(0);
  r.document_id = row->text_at(1);
  r.business_no = row->text_at(2);
  r.order_no = row->text_at(3);
  r.status = row->text_at(4);
  r.final_amount = row->int_at(5);
  r.approval_pending = row->int_at(6) != 0;
  r.version = row->int_at(7);
  r.automatic_until = optional_int(*row, 8);
  r.manual_until = optional_int(*row, 9);
  r.provider_document_id = row->text_at(10);
  return r;
}

// For commands that cannot go on without the record: absence becomes a 404 with the code of its
// kind.
ApiResult<StoredRecord> load_record(Database& db, RecordKind kind, const std::string& document_id) {
  auto found = find_record(db, kind, document_id);
  if (!found)
    return std::unexpected(found.error());
  if (!*found) {
    const VersionedTable table = versioned(kind);
    return std::unexpected(make_error(404, std::string(table.not_found_code),
                                      std::string(table.not_found_message),
                                      {{"documentId", document_id}}));
  }
  // The first star opens the result, the second the optional; both were checked above.
  return std::move(**found);
}

// Reads a record back in the same shape the row readers give, using their own column lists. The
// commands call it after their updates and before the commit, so the answer carries the amounts
// and version just written.
ApiResult<nlohmann::json> record_json(Database& db, RecordKind kind, int64_t id) {
  bool labour = kind == RecordKind::kLabour;
  ListQuery one(labour ? kLabourColumns : kReferralColumns, labour ? kLabourFrom : kReferralFrom);
  one.where(labour ? "s.id = ?" : "c.id = ?", {id});
  // The filter is on the primary key, so a page of one row can hold the whole answer.
  auto page =
      one.run(db, {.page = 1, .page_size = 1, .order_by = labour ? "s.id" : "c.id"},
              labour ? ListQuery::RowReader(labour_row) : ListQuery::RowReader(referral_row));
  if (!page)
    return std::unexpected(page.error());
  // The command has already loaded this record in the same transaction, so an empty page is an
  // internal failure and not a 404.
  if (page->rows.empty())
    return std::unexpected(internal_failure("a settlement record vanished inside its command"));
  return page->rows[0];
}

// Writes the audit entry through the command's own transaction, so the entry and the change are
// committed together or not at all. Of the record it reads only the kind, business number and
// document id, which is why decide_approval may pass a partly filled one.
ApiResult<void> audit(const Operator& who, Transaction& tx, const StoredRecord& record,
                      const std::string& action, const std::string& label,
                      const std::string& reason, const nlohmann::json& before,
                      const nlohmann::json& after) {
  AuditEntry entry{
      .module = "SETTLEMENT",
      .action = action,
      .action_label = label,
      .target = {.type = std::string(target_type(record.kind)),
                 .label = record.kind == RecordKind::kLabour ? "打手劳务结算" : "推荐佣金",
                 .business_no = record.business_no,
                 .document_id = record.document_id},
      .reason = reason,
      .before = before,
      .after = after};
  return record_audit(who.audit, tx, entry);
}

// Changes the amounts by `delta` and raises the version; a frozen labour settlement's wallet
// credit follows its amount.
ApiResult<void> apply_delta(Database& db, const StoredRecord& record, int64_t delta,
                            const std::string& reason, int64_t now) {
  // The delta is added inside SQL to both columns, so the final amount keeps moving in step with
  // the adjustment total. Two deltas of -300 and 100 on a settlement of 1000 leave an adjustment
  // of -200 and a final amount of 800. The table's CHECK refuses an update that would take the
  // final amount below zero.
  const char* sql = record.kind == RecordKind::kLabour
                        ? "UPDATE service_provider_settlements SET adjustment_amount_minor = "
                          "adjustment_amount_minor + ?2, final_amount_minor = final_amount_minor "
                          "+ ?2, version = version + 1 WHERE id = ?1"
                        : "UPDATE referral_commissions SET adjustment_amount_minor = "
                          "adjustment_amount_minor + ?2, final_amount_minor = final_amount_minor "
                          "+ ?2, version = version + 1 WHERE id = ?1";
  auto update = db.prepare(sql);
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  if (auto r = update->bind(1, record.id).bind(2, delta).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // A PENDING settlement was generated without a wallet posting, and a referral commission has no
  // wallet credit, so there is nothing to correct for them. For a FROZEN one, skipping this would
  // make the later release move a different sum than was credited.
  if (record.kind == RecordKind::kLabour && record.status == "FROZEN") {
    auto wallet = provider_wallet(db, record.provider_document_id, now);
    if (!wallet)
      return std::unexpected(wallet.error());
    // The available balance changes by 0 and the frozen balance by the delta, which may be
    // negative and then shrinks the frozen credit.
    auto posted = post(db, {*wallet, "COMMISSION_CREDIT", "结算调账：" + reason, 0, delta,
                            "SERVICE_PROVIDER_SETTLEMENT", record.business_no, now});
    if (!posted)
      return std::unexpected(posted.error());
  }
  return {};
}

// FROZEN → SETTLED with the frozen credit released to the available balance.
ApiResult<void> release_to_wallet(Database& db, const StoredRecord& record,
                                  const std::string& description, int64_t now) {
  // The status test in the WHERE clause lets the row leave FROZEN once only. A second release of
  // the same settlement changes no row and is caught by the count below, before money is posted.
  auto update = db.prepare(
      "UPDATE service_provider_settlements SET status = 'SETTLED', paid_by = 'WALLET', "
      "settled_at = ?2, version = version + 1 WHERE id = ?1 AND status = 'FROZEN'");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  if (auto r = update->bind(1, record.id).bind(2, now).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // An UPDATE that matches nothing is not an SQL error, so the row count has to be checked
  // separately.
  if (db.changes() != 1)
    return std::unexpected(internal_failure("releasing a settlement that is not frozen"));
  // Nothing is frozen for a zero amount: generation posts no credit for it, and an adjustment down
  // to zero has already taken the credit back. The settlement still becomes SETTLED.
  if (record.final_amount == 0)
    return {};
  auto wallet = provider_wallet(db, record.provider_document_id, now);
  if (!wallet)
    return std::unexpected(wallet.error());
  // Two opposite movements in one posting: for a final amount of 700 the available balance gains
  // 700 and the frozen balance loses 700, so the total stays the same.
  auto posted =
      post(db, {*wallet, "COMMISSION_RELEASE", description, record.final_amount,
                -record.final_amount, "SERVICE_PROVIDER_SETTLEMENT", record.business_no, now});
  if (!posted)
    return std::unexpected(posted.error());
  return {};
}

// Gives the next number from the highest row id, or 1 for an empty table. It reserves nothing: the
// answer holds only until the next insert, so callers read it immediately before inserting. The
// table name is joined into the SQL text and must be a literal from this code, never input.
ApiResult<int64_t> next_number(Database& db, const char* table) {
  auto next = db.prepare(std::string("SELECT COALESCE(MAX(id), 0) + 1 FROM ") + table);
  if (!next || !next->step())
    return std::unexpected(internal_failure(std::string("numbering a row of ") + table));
  return next->int_at(0);
}

// The limit is read from the live configuration on each call, in minor units like the amounts it
// is compared with. A missing setting is an error, not an unlimited or zero threshold.
ApiResult<int64_t> threshold(Database& db) {
  auto value = configuration::live_integer(db, "PAYMENT_SETTLEMENT", "dualApprovalThresholdMinor");
  if (!value)
    return std::unexpected(internal_failure("reading the approval threshold: " + value.error()));
  return *value;
}

}  // namespace

// Turns one row of kLabourColumns into JSON; the column numbers are positions in that list.
nlohmann::json labour_row(const Statement& row) {
  // The status and the waiting approval together decide the two "can" flags: a waiting approval
  // switches both off, PENDING allows adjusting only, and FROZEN allows both. They inform the
  // reader; adjust still decides from its own read of the record.
  const std::string status = row.text_at(11);
  const bool pending = row.int_at(12) != 0;
  // The same rule the commands use, so the time shown as effective is the one an extension is
  // measured against.
  auto effective = effective_freeze(optional_int(row, 15), optional_int(row, 16));
  nlohmann::json provider = {
      {"displayName", row.text_at(3)},
      {"serviceProviderNo", row.is_null(4) ? nlohmann::json() : nlohmann::json(row.text_at(4))}};
  return {
      {"documentId", row.text_at(0)},
      {"settlementNo", row.text_at(1)},
      {"orderNo", row.text_at(2)},
      {"serviceProvider", std::move(provider)},
      {"orderBaseAmountMinor", cents(row, 5)},
      {"collaborationRateBps", row.int_at(6)},
      {"onboardingRateBps", row.int_at(7)},
      {"baseAmountMinor", cents(row, 8)},
      {"adjustmentAmountMinor", cents(row, 9)},
      {"finalAmountMinor", cents(row, 10)},
      {"status", status},
      {"financialApprovalStatus", pending ? nlohmann::json("PENDING_SECOND") : nlohmann::json()},
      {"generatedAt", iso_time(row.int_at(13))},
      {"settledAt", optional_time(row, 14)},
      {"automaticFreezeUntil", optional_time(row, 15)},
      {"manualFreezeUntil", optional_time(row, 16)},
      {"effectiveFreezeUntil", effective ? nlohmann::json(iso_time(*effective)) : nlohmann::json()},
      {"canAdjust", !pending && (status == "PENDING" || status == "FROZEN")},
      {"canManageFreeze", !pending && status == "FROZEN"},
      {"version", row.int_at(17)}};
}

// The counterpart for kReferralColumns. The order number may be null here, and there are no freeze
// times, because commissions carry none.
nlohmann::json referral_row(const Statement& row) {
  const bool pending = row.int_at(9) != 0;
  return {
      {"documentId", row.text_at(0)},
      {"commissionNo", row.text_at(1)},
      {"orderNo", row.is_null(2) ? nlohmann::json() : nlohmann::json(row.text_at(2))},
      {"baseAmountMinor", cents(row, 3)},
      {"rateBps", row.int_at(4)},
      {"finalAmountMinor", cents(row, 5)},
      {"status", row.text_at(6)},
      {"generatedAt", iso_time(row.int_at(7))},
      {"settledAt", optional_time(row, 8)},
      {"financialApprovalStatus", pending ? nlohmann::json("PENDING_SECOND") : nlohmann::json()},
      {"version", row.int_at(10)},
      {"adjustmentAmountMinor", cents(row, 11)},
      {"programId", row.text_at(12)},
      {"ownerNo", row.text_at(13)}};
}

// Dereferences the actor, so it may be called only for a request that has one. The user id
// returned becomes the first or second approver of an adjustment.
Operator operator_of(RequestContext& ctx) {
  return {ctx.actor->user_id, audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id)};
}

// Can run on each start, because tables and indexes are created only if absent. For the same
// reason, editing a column or CHECK here does not change a table that already exists. Several
// rules rest on these constraints and not on the code alone: one settlement per order and
// provider, no negative final amount, one waiting approval per record, and one batch per record.
std::expected<void, std::string> create_settlement_schema(Database& db) {
  return db.exec(R"sql(
-- The placeholder that the dashboard counted before these records existed.
DROP TABLE IF EXISTS settlements;
CREATE TABLE IF NOT EXISTS service_provider_settlements (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  settlement_no TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  order_base_amount_minor INTEGER NOT NULL,
  cost_rate_bps INTEGER NOT NULL,
  collaboration_rate_bps INTEGER NOT NULL,
  onboarding_rate_bps INTEGER NOT NULL,
  base_amount_minor INTEGER NOT NULL,
  adjustment_amount_minor INTEGER NOT NULL DEFAULT 0,
  final_amount_minor INTEGER NOT NULL CHECK (final_amount_minor >= 0),
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'FROZEN', 'SETTLED', 'REVERSED', 'CANCELLED')),
  -- Who paid it: the wallet (a released freeze) or a confirmed offline batch; never both.
  paid_by TEXT CHECK (paid_by IN ('WALLET', 'BATCH')),
  generated_at INTEGER NOT NULL,
  settled_at INTEGER,
  automatic_freeze_until INTEGER,
  manual_freeze_until INTEGER,
  version INTEGER NOT NULL DEFAULT 1,
  CHECK (paid_by IS NULL OR status IN ('SETTLED', 'REVERSED')),
  UNIQUE (order_id, provider_id));
CREATE INDEX IF NOT EXISTS sps_generated ON service_provider_settlements(generated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS sps_status
  ON service_provider_settlements(status, generated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS sps_provider
  ON service_provider_settlements(provider_id, generated_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS referral_commissions (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  commission_no TEXT NOT NULL UNIQUE,
  order_id INTEGER REFERENCES orders(id),
  program_id TEXT NOT NULL,
  referrer_owner_no TEXT NOT NULL,
  base_amount_minor INTEGER NOT NULL,
  rate_bps INTEGER NOT NULL CHECK (rate_bps BETWEEN 0 AND 10000),
  adjustment_amount_minor INTEGER NOT NULL DEFAULT 0,
  final_amount_minor INTEGER NOT NULL CHECK (final_amount_minor >= 0),
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'FROZEN', 'SETTLED', 'REVERSED', 'CANCELLED')),
  -- Referral commissions reach no wallet: only a confirmed batch pays them.
  paid_by TEXT CHECK (paid_by IN ('BATCH')),
  generated_at INTEGER NOT NULL,
  settled_at INTEGER,
  version INTEGER NOT NULL DEFAULT 1,
  CHECK (paid_by IS NULL OR status IN ('SETTLED', 'REVERSED')));
CREATE INDEX IF NOT EXISTS rc_generated ON referral_commissions(generated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS rc_status ON referral_commissions(status, generated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS rc_program ON referral_commissions(program_id, generated_at DESC);
CREATE TABLE IF NOT EXISTS settlement_financial_approvals (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  approval_no TEXT NOT NULL UNIQUE,
  version INTEGER NOT NULL DEFAULT 1,
  target_type TEXT NOT NULL CHECK (target_type IN ('SERVICE_PROVIDER_SETTLEMENT', 'REFERRAL_COMMISSION')),
  target_document_id TEXT NOT NULL,
  status TEXT NOT NULL CHECK (status IN ('PENDING_SECOND', 'APPROVED', 'REJECTED')),
  before_amount_minor INTEGER NOT NULL,
  delta_amount_minor INTEGER NOT NULL,
  after_amount_minor INTEGER NOT NULL,
  reason_code TEXT NOT NULL,
  reason TEXT NOT NULL,
  first_approved_by INTEGER NOT NULL,
  first_approved_at INTEGER NOT NULL,
  second_approved_by INTEGER,
  second_approved_at INTEGER,
  decision_reason TEXT);
-- One waiting approval per record: a second large adjustment cannot queue behind the first.
CREATE UNIQUE INDEX IF NOT EXISTS sfa_one_pending
  ON settlement_financial_approvals(target_type, target_document_id) WHERE status = 'PENDING_SECOND';
CREATE INDEX IF NOT EXISTS sfa_first ON settlement_financial_approvals(first_approved_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS settlement_batches (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  batch_no TEXT NOT NULL UNIQUE,
  batch_type TEXT NOT NULL CHECK (batch_type IN ('SERVICE_PROVIDER_LABOR', 'REFERRAL')),
  status TEXT NOT NULL CHECK (status IN ('DRAFT', 'CONFIRMED', 'VOID')),
  source TEXT,
  settlement_method TEXT CHECK (settlement_method IN ('OFFLINE_TRANSFER', 'CASH', 'OTHER')),
  remark TEXT,
  -- A voucher belongs to one batch.
  voucher_file_id INTEGER UNIQUE REFERENCES stored_files(id),
  created_at INTEGER NOT NULL,
  created_by INTEGER,
  confirmed_at INTEGER,
  confirmed_by INTEGER);
CREATE INDEX IF NOT EXISTS sb_created ON settlement_batches(created_at DESC, id DESC);
-- A record sits in at most one batch; a voided batch lets its records go.
CREATE TABLE IF NOT EXISTS settlement_batch_items (
  item_kind TEXT NOT NULL CHECK (item_kind IN ('SERVICE_PROVIDER_LABOR', 'REFERRAL')),
  item_id INTEGER NOT NULL,
  batch_id INTEGER NOT NULL REFERENCES settlement_batches(id),
  added_at INTEGER NOT NULL,
  PRIMARY KEY (item_kind, item_id));
CREATE INDEX IF NOT EXISTS sbi_batch ON settlement_batch_items(batch_id, added_at, item_id);
)sql");
}

// Creates one settlement per share of an order and returns how many were made. With hold they
// start FROZEN, with a release time and a frozen wallet credit; otherwise they start PENDING with
// neither. Calling it again for the same order makes nothing and returns 0.
ApiResult<int> generate_order_settlements(Database& db, int64_t order_id, int64_t now, bool hold) {
  // The function opens no transaction of its own. Without the caller's, a failure at the second
  // share would leave the first one stored, and the check below would then take the order as done.
  if (!db.in_transaction())
    return std::unexpected(internal_failure("settlements generated outside a transaction"));
  // Rows count whatever their status, so an order whose settlements were cancelled or reversed is
  // not generated anew.
  auto existing =
      db.prepare("SELECT COUNT(*) FROM service_provider_settlements WHERE order_id = ?1");
  if (!existing || !existing->bind(1, order_id).step())
    return std::unexpected(internal_failure("reading an order's settlements"));
  if (existing->int_at(0) > 0)
    return 0;
  auto input = orders::settlement_input(db, order_id);
  if (!input)
    return std::unexpected(input.error());
  // Stays empty without a hold and is then stored as NULL.
  std::optional<int64_t> until;
  if (hold) {
    auto hours = configuration::live_integer(db, "ORDER_FULFILLMENT", "afterSaleWindowHours");
    if (!hours)
      return std::unexpected(internal_failure("reading the after-sale window: " + hours.error()));
    // Hours to milliseconds: a window of 72 hours adds 259'200'000 to now.
    until = now + *hours * 3'600'000;
  }
  // Computed once for the whole order. The loop pairs input share i with preview share i, so both
  // lists must keep the same order and length.
  settlement::Preview preview = settlement::compute_preview(*input);
  int made = 0;
  for (size_t i = 0; i < input->shares.size(); ++i) {
    const settlement::PreviewShare& share = input->shares[i];
    int64_t amount = preview.shares[i].settlement_minor;
    // Read anew for each share, because the insert of the previous one has raised the highest id.
    // Reading it once before the loop would give two settlements the same number, which the UNIQUE
    // column refuses.
    auto number = next_number(db, "service_provider_settlements");
    if (!number)
      return std::unexpected(number.error());
    // The offset makes the first row 1'000'001, so numbers keep seven digits until the count
    // passes 8'999'999.
    std::string settlement_no = numbered("JS", 1'000'000 + *number);
    // INSERT with SELECT turns the provider's document id into its row id in one statement.
    // Parameter 8 fills both the base and the final amount while the adjustment defaults to 0, so
    // a new settlement starts with final equal to base plus adjustment.
    auto insert = db.prepare(
        "INSERT INTO service_provider_settlements(document_id, settlement_no, order_id, "
        "provider_id, order_base_amount_minor, cost_rate_bps, collaboration_rate_bps, "
        "onboarding_rate_bps, base_amount_minor, final_amount_minor, status, generated_at, "
        "automatic_freeze_until) SELECT ?1, ?2, ?3, sp.id, ?4, ?5, ?6, ?7, ?8, ?8, ?9, ?10, ?11 "
        "FROM service_providers sp WHERE sp.document_id = ?12");
    if (!insert)
      return std::unexpected(internal_failure(insert.error()));
    insert->bind(1, crypto::uuid_v4()).bind(2, settlement_no).bind(3, order_id);
    // The rates are stored as a record of what applied at generation, limited to the range from 0
    // to the rate base. The limits do not touch the amount, which was computed before.
    insert->bind(4, preview.base_minor)
        .bind(5, std::clamp<int64_t>(input->cost_rate_bps, 0, settlement::kRateBaseBps))
        .bind(6, std::clamp<int64_t>(share.collaboration_rate_bps, 0, settlement::kRateBaseBps))
        .bind(7, std::clamp<int64_t>(share.onboarding_rate_bps, 0, settlement::kRateBaseBps))
        .bind(8, amount)
        .bind(9, hold ? "FROZEN" : "PENDING")
        .bind(10, now);
    if (until)
      insert->bind(11, *until);
    else
      insert->bind(11, nullptr);
    insert->bind(12, share.provider_document_id);
    if (auto r = insert->run(); !r)
      return std::unexpected(internal_failure(r.error()));
    // If no provider has that document id, the SELECT yields no row and the statement still
    // succeeds. Failing here keeps a share from being dropped silently.
    if (db.changes() != 1)
      return std::unexpected(internal_failure("a settlement share names no provider"));
    ++made;
    // The credit is posted as 0 available and the full amount frozen, under the settlement number,
    // which the later adjustment and release postings name too. A zero amount needs no wallet, and
    // release_to_wallet skips it in the same way.
    if (hold && amount > 0) {
      auto wallet = provider_wallet(db, share.provider_document_id, now);
      if (!wallet)
        return std::unexpected(wallet.error());
      auto posted = post(db, {*wallet, "COMMISSION_CREDIT", "订单完成，劳务结算冻结至售后期结束", 0,
                              amount, "SERVICE_PROVIDER_SETTLEMENT", settlement_no, now});
      if (!posted)
        return std::unexpected(posted.error());
    }
  }
  return made;
}

// Runs inside the transaction that completes the order; generate_order_settlements refuses to work
// without one. An error from either step must make the caller abandon that transaction, as the
// settlements may already be written when the referral step fails.
ApiResult<void> on_order_completed(Database& db, int64_t order_id, int64_t now) {
  // The setting is read at completion and fixed in each settlement's status, so switching it later
  // does not freeze or free existing ones.
  auto hold =
      configuration::live_boolean(db, "PAYMENT_SETTLEMENT", "settlementHeldUntilAfterSaleEnds");
  if (!hold)
    return std::unexpected(internal_failure("reading the settlement hold: " + hold.error()));
  // The count is not needed here: even when the settlements already exist and 0 comes back, the
  // referral step still runs.
  auto made = generate_order_settlements(db, order_id, now, *hold);
  if (!made)
    return std::unexpected(made.error());
  // A first-order commission waits out the same after-sale window.
  return on_referred_order_completed(db, order_id, now);
}

// Records a PENDING commission on the order's amount and returns its document id. Each call adds a
// row: neither this function nor the table refuses a second commission for the same order, so the
// caller must make sure it is called once.
ApiResult<std::string> create_referral_commission(Database& db, const ReferralCommissionInput& in,
                                                  int64_t now) {
  // The CAST makes the arithmetic run on an integer whatever type the column holds.
  auto order = db.prepare("SELECT CAST(amount_minor AS INTEGER) FROM orders WHERE id = ?1");
  if (!order)
    return std::unexpected(internal_failure(order.error()));
  if (!order->bind(1, in.order_id).step())
    return std::unexpected(make_error(404, "ORDER_NOT_FOUND", "订单不存在"));
  // A negative order amount counts as 0, which still creates a commission, with an amount of 0.
  int64_t base = std::max<int64_t>(order->int_at(0), 0);
  // The rate is in basis points: 20'000 at 500 gives 20'000 * 500 / 10'000 = 1'000. The rate is
  // first limited to 0 to 10'000, so the commission cannot exceed the order amount.
  auto amount = checked_mul_div(base, std::clamp<int64_t>(in.rate_bps, 0, 10'000), 10'000);
  if (!amount)
    return std::unexpected(internal_failure("a referral commission past int64"));
  auto number = next_number(db, "referral_commissions");
  if (!number)
    return std::unexpected(number.error());
  std::string commission_no = numbered("RC", 1'000'000 + *number);
  auto insert = db.prepare(
      "INSERT INTO referral_commissions(document_id, commission_no, order_id, program_id, "
      "referrer_owner_no, base_amount_minor, rate_bps, final_amount_minor, status, "
      "generated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'PENDING', ?9)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  std::string document_id = crypto::uuid_v4();
  insert->bind(1, document_id).bind(2, commission_no).bind(3, in.order_id);
  insert->bind(4, in.program_id).bind(5, in.referrer_owner_no).bind(6, base);
  // The limited rate is stored, the same one the amount was computed with; the raw value could
  // also break the column's CHECK.
  insert->bind(7, std::clamp<int64_t>(in.rate_bps, 0, 10'000)).bind(8, *amount).bind(9, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return document_id;
}

// Releases the settlements whose freeze has run out and returns how many. The whole run is one
// transaction: an error on one settlement returns before the commit, and none of the run is kept.
// A run takes at most 500, oldest id first, so a result of 500 may mean that more are due and wait
// for the next run.
ApiResult<int> release_due_settlements(Database& db, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // SQLite's two-argument MAX is NULL when either side is NULL, so COALESCE falls back to the time
  // that is set. With automatic 20'000 and no manual time it gives 20'000; with 20'000 and 30'000
  // it gives 30'000, as effective_freeze does. If both are NULL the comparison is not true and the
  // settlement stays frozen. A waiting approval also holds it back, because the amount is not
  // decided yet.
  auto due = db.prepare(
      "SELECT s.document_id FROM service_provider_settlements s WHERE s.status = 'FROZEN' AND "
      "COALESCE(MAX(s.automatic_freeze_until, s.manual_freeze_until), s.automatic_freeze_until, "
      "s.manual_freeze_until) <= ?1 AND NOT EXISTS (SELECT 1 FROM settlement_financial_approvals "
      "a WHERE a.target_type = 'SERVICE_PROVIDER_SETTLEMENT' AND a.target_document_id = "
      "s.document_id AND a.status = 'PENDING_SECOND') ORDER BY s.id LIMIT 500");
  if (!due)
    return std::unexpected(internal_failure(due.error()));
  due->bind(1, now);
  // The ids are gathered before the first release, because releasing changes the status this query
  // filters on.
  std::vector<std::string> ids;
  while (due->step())
    ids.push_back(due->text_at(0));
  // The loop also ends when a step fails, and that would otherwise look like a shorter list.
  if (!due->error().empty())
    return std::unexpected(internal_failure(due->error()));
  // Ends the read before the updates and the commit begin.
  due->reset();
  AuditContext background;
  background.at_ms = now;
  // No person acts here, so the operator has id 0 and an audit context that carries only the time.
  Operator system{0, background};
  for (const auto& id : ids) {
    // Loads the full record in the same transaction as the query, since the release needs its
    // amount, provider and number.
    auto record = load_record(db, RecordKind::kLabour, id);
    if (!record)
      return std::unexpected(record.error());
    if (auto r = release_to_wallet(db, *record, "冻结期满，劳务结算释放入账", now); !r)
      return std::unexpected(r.error());
    if (auto r = audit(system, tx, *record, "SETTLEMENT_FREEZE_EXPIRE", "冻结期满释放结算",
                       "冻结期满", {{"status", "FROZEN"}}, {{"status", "SETTLED"}});
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return static_cast<int>(ids.size());
}

// Changes a record's amount at once, or files an approval if the change is large. In the second
// case the record's amount and version stay as they are until decide_approval applies the delta.
// The caller passes no version; cmd.before does that work, since an amount changed meanwhile no
// longer matches.
ApiResult<nlohmann::json> adjust(Database& db, const Operator& who, const AdjustmentCommand& cmd,
                                 int64_t now) {
  auto limit = threshold(db);
  if (!limit)
    return std::unexpected(limit.error());
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto record = load_record(db, cmd.kind, cmd.document_id);
  if (!record)
    return std::unexpected(record.error());
  // Runs inside the transaction, so the amount and status checked here are the ones the writes
  // below act on. It returns the new total, or an error for a wrong state, a waiting approval, a
  // stale amount, a zero delta, or a result below zero or past int64.
  auto after = check_adjustment({record->status, record->final_amount, record->approval_pending},
                                cmd.before, cmd.delta);
  if (!after)
    return std::unexpected(after.error());
  // Stays null when the change is applied at once; the caller can tell from this which way was
  // taken.
  nlohmann::json approval = nullptr;
  // Shared by both audit entries. The approval number is added only on the path that files one.
  nlohmann::json amounts = {{"beforeAmountMinor", std::to_string(cmd.before)},
                            {"deltaAmountMinor", std::to_string(cmd.delta)},
                            {"afterAmountMinor", std::to_string(*after)},
                            {"reasonCode", cmd.reason_code}};
  // Size counts, not direction: with a limit of 100'000, both 100'000 and -100'000 wait for a
  // second person, while 99'999 is applied now.
  if (needs_second_approval(cmd.delta, *limit)) {
    auto number = next_number(db, "settlement_financial_approvals");
    if (!number)
      return std::unexpected(number.error());
    std::string document_id = crypto::uuid_v4();
    std::string approval_no = numbered("FA", 100'000 + *number);
    // The before, delta and after amounts are stored so that the second approval can be checked
    // against exactly what was submitted. If another approval were already waiting, the partial
    // unique index would refuse this row; check_adjustment normally answers that case first, with
    // a clear code.
    auto insert = db.prepare(
        "INSERT INTO settlement_financial_approvals(document_id, approval_no, target_type, "
        "target_document_id, status, before_amount_minor, delta_amount_minor, "
        "after_amount_minor, reason_code, reason, first_approved_by, first_approved_at) "
        "VALUES(?1, ?2, ?3, ?4, 'PENDING_SECOND', ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!insert)
      return std::unexpected(internal_failure(insert.error()));
    insert->bind(1, document_id).bind(2, approval_no).bind(3, target_type(cmd.kind));
    insert->bind(4, record->document_id).bind(5, cmd.before).bind(6, cmd.delta).bind(7, *after);
    // The submitter is stored as the first approver, and decide_approval compares the second one
    // with this id.
    insert->bind(8, cmd.reason_code).bind(9, cmd.reason).bind(10, who.admin_id).bind(11, now);
    if (auto r = insert->run(); !r)
      return std::unexpected(internal_failure(r.error()));
    approval = {
        {"documentId", document_id}, {"approvalNo", approval_no}, {"status", "PENDING_SECOND"}};
    amounts["financialApproval"] = approval_no;
    if (auto r = audit(who, tx, *record, "SETTLEMENT_ADJUSTMENT_SUBMIT", "提交高额调账二审",
                       cmd.reason, {{"finalAmountMinor", std::to_string(cmd.before)}}, amounts);
        !r)
      return std::unexpected(r.error());
  } else {
    // This path raises the record's version and, for a frozen labour settlement, moves the wallet
    // credit too.
    if (auto r = apply_delta(db, *record, cmd.delta, cmd.reason, now); !r)
      return std::unexpected(r.error());
    if (auto r = audit(who, tx, *record, "SETTLEMENT_ADJUST", "结算调账", cmd.reason,
                       {{"finalAmountMinor", std::to_string(cmd.before)}}, amounts);
        !r)
      return std::unexpected(r.error());
  }
  // Read before the commit, so a failure to build the answer also leaves the change unwritten.
  auto json = record_json(db, cmd.kind, record->id);
  if (!json)
    return std::unexpected(json.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return nlohmann::json{{"record", std::move(*json)}, {"financialApproval", std::move(approval)}};
}

// Extends the freeze of a labour settlement or ends it early. The version is checked and raised
// first and the rules are tested after; a refusal returns before the commit, so the raised version
// is not kept.
ApiResult<nlohmann::json> change_freeze(Database& db, const Operator& who, const FreezeCommand& cmd,
                                        int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto record = load_record(db, RecordKind::kLabour, cmd.document_id);
  if (!record)
    return std::unexpected(record.error());
  // Refuses a caller who acts on an older version of the settlement. The extension below relies on
  // this step to raise the version; a release raises it again in release_to_wallet, so the version
  // to use next is the one in the returned record.
  auto version = bump_version(db, versioned(RecordKind::kLabour), record->id, cmd.expected_version);
  if (!version)
    return std::unexpected(version.error());
  // Taken from the record as loaded, before the update, because both the check and the audit entry
  // need the old release time.
  auto effective = effective_freeze(record->automatic_until, record->manual_until);
  nlohmann::json before = {{"status", record->status},
                           {"effectiveFreezeUntil",
                            effective ? nlohmann::json(iso_time(*effective)) : nlohmann::json()}};
  if (cmd.extend) {
    // A missing time is checked as 0, which is not after now and is therefore refused. This is why
    // the lines below may dereference cmd.until without testing it again.
    if (auto r = check_extension(record->status, effective, cmd.until.value_or(0), now); !r)
      return std::unexpected(r.error());
    // Only the manual time is replaced; the automatic one stays as generated. The check has made
    // the new time later than both, so it becomes the release in force: with automatic 30'000 and
    // manual 40'000, a new 50'000 counts from here on.
    auto update = db.prepare(
        "UPDATE service_provider_settlements SET manual_freeze_until = ?2 WHERE id = ?1");
    if (!update)
      return std::unexpected(internal_failure(update.error()));
    if (auto r = update->bind(1, record->id).bind(2, *cmd.until).run(); !r)
      return std::unexpected(internal_failure(r.error()));
    if (auto r = audit(who, tx, *record, "SETTLEMENT_FREEZE_EXTEND", "延长结算冻结", cmd.reason,
                       before, {{"status", "FROZEN"}, {"manualFreezeUntil", iso_time(*cmd.until)}});
        !r)
      return std::unexpected(r.error());
  } else {
    // Tested here to give the caller a 409 with the actual status; release_to_wallet would answer
    // the same case with an internal failure.
    if (record->status != "FROZEN") {
      return std::unexpected(make_error(409, "SETTLEMENT_STATE_CONFLICT",
                                        "只有已冻结的打手劳务可以提前释放",
                                        {{"status", record->status}}));
    }
    // The amount must be decided before it is paid out.
    if (record->approval_pending) {
      return std::unexpected(make_error(409, "SETTLEMENT_ADJUSTMENT_PENDING",
                                        "该记录有调账等待财务二审，二审完成后才能释放"));
    }
    // Pays out the final amount as loaded in this transaction, whatever freeze time is still left.
    // The reason becomes part of the wallet entry's description.
    if (auto r = release_to_wallet(db, *record, "人工提前释放并结单：" + cmd.reason, now); !r)
      return std::unexpected(r.error());
    if (auto r = audit(who, tx, *record, "SETTLEMENT_FREEZE_RELEASE", "提前释放结算", cmd.reason,
                       before, {{"status", "SETTLED"}});
        !r)
      return std::unexpected(r.error());
  }
  auto json = record_json(db, RecordKind::kLabour, record->id);
  if (!json)
    return std::unexpected(json.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*json);
}

// The second person's decision on a large adjustment. Approving applies the stored delta to the
// record; rejecting closes the approval and leaves the record alone. Approval, record, wallet and
// audit entry change in one transaction, so an approval that cannot be applied stays waiting.
ApiResult<nlohmann::json> decide_approval(Database& db, const Operator& who,
                                          const DecisionCommand& cmd, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto row = db.prepare(
      "SELECT id, approval_no, target_type, target_document_id, status, before_amount_minor, "
      "delta_amount_minor, first_approved_by, reason FROM settlement_financial_approvals WHERE "
      "document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  row->bind(1, cmd.document_id);
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::unexpected(make_error(404, "FINANCIAL_APPROVAL_NOT_FOUND", "财务审批不存在"));
  }
  const int64_t id = row->int_at(0);
  const std::string approval_no = row->text_at(1);
  // The table's CHECK allows two target types only, so what is not a referral commission is a
  // labour settlement.
  const RecordKind kind =
      row->text_at(2) == "REFERRAL_COMMISSION" ? RecordKind::kReferral : RecordKind::kLabour;
  // The values are copied out before the reset below, after which the row can no longer be read.
  const std::string target_id = row->text_at(3), status = row->text_at(4);
  const int64_t before = row->int_at(5), delta = row->int_at(6), first = row->int_at(7);
  const std::string first_reason = row->text_at(8);
  row->reset();
  // The person who submitted the adjustment may not decide it, and that holds for rejecting as
  // well as approving.
  if (auto r = ensure_separate_duties(who.admin_id, {first}); !r)
    return std::unexpected(r.error());
  static constexpr VersionedTable kApprovals{"settlement_financial_approvals", "id",
                                             kApprovalVersionConflict,
                                             "FINANCIAL_APPROVAL_NOT_FOUND", "财务审批不存在"};
  // Comes before the status test, so of two people deciding from the same version the later one
  // gets a version conflict. The state conflict is left for a caller who names the current version
  // of an approval already decided.
  auto version = bump_version(db, kApprovals, id, cmd.expected_version);
  if (!version)
    return std::unexpected(version.error());
  if (status != "PENDING_SECOND") {
    return std::unexpected(make_error(409, "FINANCIAL_APPROVAL_STATE_CONFLICT",
                                      "该审批已处理，不能再次决定", {{"status", status}}));
  }
  // Written before the target is checked. Leaving PENDING_SECOND also frees the record's single
  // place in the partial unique index. If a later step fails, the return without a commit undoes
  // this as well.
  auto update = db.prepare(
      "UPDATE settlement_financial_approvals SET status = ?2, second_approved_by = ?3, "
      "second_approved_at = ?4, decision_reason = ?5 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, id).bind(2, cmd.approve ? "APPROVED" : "REJECTED").bind(3, who.admin_id);
  if (auto r = update->bind(4, now).bind(5, cmd.reason).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // What the audit entry names as its target. A rejection does not load the record, so the entry
  // carries the approval number as business number; an approval replaces this with the real record
  // further down.
  StoredRecord audited;
  audited.kind = kind;
  audited.document_id = target_id;
  audited.business_no = approval_no;
  if (cmd.approve) {
    // The target may have moved since the first approval: it is checked again as it is now.
    auto target = find_record(db, kind, target_id);
    if (!target)
      return std::unexpected(target.error());
    if (!*target) {
      // Gone is gone, as everywhere else this code is answered: 404.
      return std::unexpected(make_error(404, "SETTLEMENT_NOT_FOUND",
                                        "调账目标记录已不存在，只能驳回该审批",
                                        {{"targetDocumentId", target_id}}));
    }
    StoredRecord& record = **target;
    record.approval_pending = false;  // this approval itself
    // The stored before amount must still be the record's amount. If 200'000 was submitted with a
    // delta of 150'000 and the record now holds 200'500, the answer is SETTLEMENT_AMOUNT_CHANGED
    // and nothing is kept. A record settled or cancelled meanwhile is refused too. Rejecting makes
    // no such test, so an approval that no longer fits can still be closed.
    auto after = check_adjustment({record.status, record.final_amount, false}, before, delta);
    if (!after)
      return std::unexpected(after.error());
    // The approval number leads the reason, so the wallet entry of a frozen settlement can be
    // traced back to the approval.
    if (auto r = apply_delta(db, record, delta, approval_no + " " + first_reason, now); !r)
      return std::unexpected(r.error());
    // From here the entry names the settlement or commission itself. The copy still holds the old
    // amount, so the new total is passed to the audit from the check's result.
    audited = record;
    if (auto r = audit(
            who, tx, audited, "SETTLEMENT_ADJUSTMENT_APPROVE", "财务二审批准调账", cmd.reason,
            {{"finalAmountMinor", std::to_string(before)}},
            {{"finalAmountMinor", std::to_string(*after)}, {"financialApproval", approval_no}});
        !r)
      return std::unexpected(r.error());
  } else {
    // The before and after states here are those of the approval, since the record's amount did
    // not change.
    if (auto r = audit(who, tx, audited, "SETTLEMENT_ADJUSTMENT_REJECT", "财务二审驳回调账",
                       cmd.reason, {{"status", "PENDING_SECOND"}},
                       {{"status", "REJECTED"}, {"financialApproval", approval_no}});
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The version returned is the approval's new one, not that of the adjusted record, which has to
  // be read again.
  return nlohmann::json{{"documentId", cmd.document_id},
                        {"approvalNo", approval_no},
                        {"status", cmd.approve ? "APPROVED" : "REJECTED"},
                        {"version", *version}};
}

}  // namespace quvo::server::money
