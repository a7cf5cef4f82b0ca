// Fund transfers between provider wallets or to the platform, with the second approval of large
// ones. Every balance change goes through the ledger's posting function.
#include "money/fund_transfers.h"

#include "audit.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "demo_world.h"
#include "duties.h"
#include "list_page.h"
#include "money/ledger.h"
#include "money/payment_password.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::money {
namespace {

// The code handed to bump_version through kTransfers in decide, for a reviewer whose
// expectedVersion is out of date.
constexpr std::string_view kVersionConflict = "FUND_TRANSFER_VERSION_CONFLICT";

// transfer_row reads these columns by position, from 0 (document_id) to 18 (reviewed_by), so a
// column added anywhere but at the end shifts the indexes there. COALESCE keeps one missing name
// part from turning the whole concatenated name into NULL; with no admin joined the name is an
// empty string.
constexpr const char* kColumns =
    "t.document_id, t.transfer_no, t.version, sp.display_name, sp.provider_no, sw.account_no, "
    "dp.display_name, dp.provider_no, dw.account_no, t.amount_minor, t.threshold_snapshot_minor, "
    "t.status, t.reason, t.decision_reason, t.initiated_by, "
    "COALESCE(iu.lastname, '') || COALESCE(iu.firstname, ''), t.initiated_at, "
    "COALESCE(ru.lastname, '') || COALESCE(ru.firstname, ''), t.reviewed_by";
// The source side uses inner joins, so a transfer shows up only with its source wallet and
// provider. The destination uses left joins, so that a platform transfer, whose
// destination_wallet_id is NULL, stays in the result. The reviewer is left-joined because a
// transfer that completed at once or still waits has none.
constexpr const char* kFrom =
    "FROM fund_transfers t JOIN wallet_accounts sw ON sw.id = t.source_wallet_id "
    "JOIN service_providers sp ON sp.document_id = sw.holder_document_id "
    "LEFT JOIN wallet_accounts dw ON dw.id = t.destination_wallet_id "
    "LEFT JOIN service_providers dp ON dp.document_id = dw.holder_document_id "
    "LEFT JOIN admin_users iu ON iu.id = t.initiated_by "
    "LEFT JOIN admin_users ru ON ru.id = t.reviewed_by";

// Maps one kColumns row to the JSON that list, create and decide return and that audit reads back
// by key. Amounts and admin ids leave as strings, so a client that reads JSON numbers as doubles
// loses no digits.
nlohmann::json transfer_row(const Statement& row) {
  nlohmann::json destination = nullptr;
  // A NULL account number means no destination wallet was joined. The destination then stays a
  // JSON null, and destinationType below is derived from that as PLATFORM.
  if (!row.is_null(8)) {
    destination = {{"displayName", row.text_at(6)},
                   {"serviceProviderNo", row.text_at(7)},
                   {"accountNo", row.text_at(8)}};
  }
  // The reviewer's name is tested through column 18 (reviewed_by), because column 17 is coalesced
  // and comes out empty rather than NULL. Testing 17 would give an unreviewed transfer an empty
  // name instead of null.
  return {{"documentId", row.text_at(0)},
          {"transferNo", row.text_at(1)},
          {"version", row.int_at(2)},
          {"source",
           {{"displayName", row.text_at(3)},
            {"serviceProviderNo", row.text_at(4)},
            {"accountNo", row.text_at(5)}}},
          {"destination", destination},
          {"destinationType", destination.is_null() ? "PLATFORM" : "SERVICE_PROVIDER"},
          {"amountMinor", std::to_string(row.int_at(9))},
          {"dualApprovalThresholdMinorSnapshot", std::to_string(row.int_at(10))},
          {"status", row.text_at(11)},
          {"reason", row.text_at(12)},
          {"decisionReason", row.is_null(13) ? nlohmann::json() : nlohmann::json(row.text_at(13))},
          {"initiatedByAdminId", std::to_string(row.int_at(14))},
          {"initiatedByAdminName", row.text_at(15)},
          {"initiatedAt", iso_time(row.int_at(16))},
          {"reviewedByAdminName",
           row.is_null(18) ? nlohmann::json() : nlohmann::json(row.text_at(17))}};
}

// Reads a transfer back through the same columns and mapper as list, so the reply to a command has
// the shape of a list item.
ApiResult<nlohmann::json> transfer_json(Database& db, int64_t id) {
  ListQuery one(kColumns, kFrom);
  one.where("t.id = ?", {id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "t.id"}, transfer_row);
  if (!page)
    return std::unexpected(page.error());
  // Callers pass the id of a row they inserted or loaded in the same transaction, so an empty page
  // is an internal failure and not a 404.
  if (page->rows.empty())
    return std::unexpected(internal_failure("a transfer vanished inside its command"));
  return page->rows[0];
}

// The raw values decide works with, as opposed to the JSON form, where amounts are strings. An
// empty destination_wallet means the platform receives the money.
struct StoredTransfer {
  int64_t id = 0;
  std::string transfer_no;
  int64_t source_wallet = 0;
  std::optional<int64_t> destination_wallet;
  int64_t amount = 0;
  std::string status;
  int64_t initiated_by = 0;
};

ApiResult<StoredTransfer> load_transfer(Database& db, const std::string& document_id) {
  auto find = db.prepare(
      "SELECT id, transfer_no, source_wallet_id, destination_wallet_id, amount_minor, status, "
      "initiated_by FROM fund_transfers WHERE document_id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, document_id);
  // step returns false both when no row matches and when the query fails. Only error() tells the
  // two apart, so it is checked before answering 404.
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(internal_failure(find->error()));
    return std::unexpected(make_error(404, "FUND_TRANSFER_NOT_FOUND", "资金划转不存在"));
  }
  // The destination starts empty and is filled only after a NULL check; reading column 3 directly
  // would lose the difference between a platform transfer and a wallet id.
  StoredTransfer t{find->int_at(0), find->text_at(1), find->int_at(2), std::nullopt,
                   find->int_at(4), find->text_at(5), find->int_at(6)};
  if (!find->is_null(3))
    t.destination_wallet = find->int_at(3);
  return t;
}

// Records a command in the caller's open transaction, so it has to run before commit. The after
// value must be a transfer_row object: the target's number and id are taken from it by key, and
// only its status, amount and version go into the entry. The before value is null for a new
// transfer.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const std::string& action,
                      const std::string& label, const std::string& reason,
                      const nlohmann::json& before, const nlohmann::json& after) {
  AuditEntry entry{.module = "PAYMENT",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "FUND_TRANSFER",
                              .label = "资金划转",
                              .business_no = after["transferNo"].get<std::string>(),
                              .document_id = after["documentId"].get<std::string>()},
                   .reason = reason,
                   .before = before,
                   .after = {{"status", after["status"]},
                             {"amountMinor", after["amountMinor"]},
                             {"version", after["version"]}}};
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

ApiResult<ApiReply> reply_with(nlohmann::json transfer) {
  ApiReply reply;
  reply.data = std::move(transfer);
  return reply;
}

// Checks the whole body first, then in one transaction finds the wallets, verifies the payment
// password, stores the transfer, posts to the ledger and writes the audit entry. Commit comes
// last, so a failure at any earlier step returns with the transaction uncommitted.
ApiResult<ApiReply> create(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  static const std::vector<std::string> kDestinations = {"SERVICE_PROVIDER", "PLATFORM"};
  auto source = body.text("sourceServiceProviderId", {.max_chars = 64});
  auto destination_type = body.enumeration("destinationType", kDestinations);
  auto destination =
      body.text("destinationServiceProviderId", {.required = false, .max_chars = 64});
  auto amount = body.amount_minor("amountMinor");
  auto reason = body.reason("reason", 200);
  // Trimming is off so that is_payment_password judges the characters exactly as sent, surrounding
  // spaces included.
  auto password = body.text("paymentPassword", {.max_chars = 6, .trim = false});
  if (amount && *amount <= 0)
    body.refuse("amountMinor", "划转金额必须大于 0");
  // The destination id must be present for a provider and absent for the platform. If
  // destinationType itself was not accepted it holds no value, neither comparison matches, and no
  // misleading second error is added.
  if (destination_type == "SERVICE_PROVIDER" && !destination)
    body.refuse("destinationServiceProviderId", "请选择收款打手");
  if (destination_type == "PLATFORM" && destination)
    body.refuse("destinationServiceProviderId", "平台收款时不能指定收款打手");
  if (source && destination && *source == *destination)
    body.refuse("destinationServiceProviderId", "划出与收款打手不能相同");
  if (password && !is_payment_password(*password))
    body.refuse("paymentPassword", "支付密码必须是 6 位数字");
  // Errors are gathered up to here so the client gets them together. Past this point the required
  // fields hold values and are dereferenced without further checks; destination is the one that
  // may still be empty.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  auto threshold =
      configuration::live_integer(ctx.db, "PAYMENT_SETTLEMENT", "dualApprovalThresholdMinor");
  if (!threshold)
    return std::unexpected(
        internal_failure("reading the approval threshold: " + threshold.error()));
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // provider_wallet may insert a wallet for a provider that has none, which is why it is called
  // after the transaction has begun: a new wallet is then committed together with the transfer or
  // not at all.
  auto source_wallet = provider_wallet(ctx.db, *source, now);
  if (!source_wallet)
    return std::unexpected(source_wallet.error());
  std::optional<int64_t> destination_wallet;
  if (destination) {
    auto opened = provider_wallet(ctx.db, *destination, now);
    if (!opened)
      return std::unexpected(opened.error());
    destination_wallet = *opened;
  }
  if (auto r = verify_payment_password(ctx, *password, now); !r)
    return std::unexpected(r.error());
  // An empty table yields 1, so the first transfer is numbered from 100001.
  auto next = ctx.db.prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM fund_transfers");
  if (!next || !next->step())
    return std::unexpected(internal_failure("numbering a transfer"));
  std::string transfer_no = numbered("FT", 100'000 + next->int_at(0));
  // The threshold itself already needs a second approval: with a threshold of 50000, an amount of
  // 50000 waits and 49999 completes at once. The threshold used is stored with the row, so a later
  // change of the setting does not alter what the transfer was judged by.
  bool second = *amount >= *threshold;
  // Parameters are bound by number, not by position: document_id comes first in the column list
  // but is ?10.
  auto insert = ctx.db.prepare(
      "INSERT INTO fund_transfers(document_id, transfer_no, version, source_wallet_id, "
      "destination_wallet_id, amount_minor, threshold_snapshot_minor, status, reason, "
      "initiated_by, initiated_at) VALUES(?10, ?1, 1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, transfer_no).bind(2, *source_wallet);
  // A NULL destination is how the table marks a platform transfer; transfer_row and the
  // destinationType filter in list both rely on it.
  if (destination_wallet)
    insert->bind(3, *destination_wallet);
  else
    insert->bind(3, nullptr);
  insert->bind(4, *amount)
      .bind(5, *threshold)
      .bind(6, second ? "PENDING_SECOND" : "COMPLETED")
      .bind(7, *reason)
      .bind(8, ctx.actor->user_id)
      .bind(9, now)
      .bind(10, crypto::uuid_v4());
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Must be read before the postings below, because post inserts ledger rows and would replace the
  // last insert id with that of a ledger entry.
  int64_t id = ctx.db.last_insert_id();
  // A waiting transfer only freezes the amount, so the source cannot spend it before the decision,
  // and the destination gets nothing yet. Otherwise the money leaves the available balance now. If
  // the balance is too small, post returns 409 and the row inserted above is not committed.
  auto posted = second ? post_hold(ctx.db, *source_wallet, *amount, transfer_no, *reason, now)
                       : post_completion(ctx.db, *source_wallet, destination_wallet, *amount,
                                         transfer_no, *reason, now, false);
  if (!posted)
    return std::unexpected(posted.error());
  // Read back inside the transaction, so the reply and the audit entry show the row as stored,
  // with joined names.
  auto transfer = transfer_json(ctx.db, id);
  if (!transfer)
    return std::unexpected(transfer.error());
  if (auto r = audit(ctx, tx, "FUND_TRANSFER_CREATE", "发起资金划转", *reason, nullptr, *transfer);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply_with(std::move(*transfer));
}

// Settles a waiting transfer: approval pays it out of the frozen amount, rejection returns that
// amount to the source. Both paths share the version check, the status check, the row update and
// the audit, and differ in the password and the posting.
ApiResult<ApiReply> decide(RequestContext& ctx, bool approve) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  auto reason = body.reason("reason", 2000);
  // Only approval asks for the password, as rejection lets no money leave the source wallet. It
  // stays empty on rejection and is dereferenced only under approve.
  std::optional<std::string> password;
  if (approve) {
    password = body.text("paymentPassword", {.max_chars = 6, .trim = false});
    if (password && !is_payment_password(*password))
      body.refuse("paymentPassword", "支付密码必须是 6 位数字");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto transfer = load_transfer(ctx.db, ctx.route.param("id"));
  if (!transfer)
    return std::unexpected(transfer.error());
  // The initiator's id is passed for both decisions, so rejecting is held to the same separation
  // of duties as approving.
  if (auto r = ensure_separate_duties(ctx.actor->user_id, {transfer->initiated_by}); !r)
    return std::unexpected(r.error());
  static constexpr VersionedTable kTransfers{"fund_transfers", "id", kVersionConflict,
                                             "FUND_TRANSFER_NOT_FOUND", "资金划转不存在"};
  // Runs before the status check, so the version is compared first and the status error is left
  // for a caller whose version was accepted. A return after this point leaves the bump
  // uncommitted.
  auto version = bump_version(ctx.db, kTransfers, transfer->id, *expected);
  if (!version)
    return std::unexpected(version.error());
  // Without this check a second decision would pay out or release a hold that is already settled,
  // drawing on an amount frozen for another transfer of the same wallet.
  if (transfer->status != "PENDING_SECOND") {
    return std::unexpected(make_error(409, "FUND_TRANSFER_STATE_CONFLICT",
                                      "该划转已处理，不能再次复核",
                                      {{"status", transfer->status}}));
  }
  if (approve) {
    if (auto r = verify_payment_password(ctx, *password, now); !r)
      return std::unexpected(r.error());
  }
  // The version column is left out here because bump_version has dealt with it above.
  auto update = ctx.db.prepare(
      "UPDATE fund_transfers SET status = ?2, decision_reason = ?3, reviewed_by = ?4, "
      "reviewed_at = ?5 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, transfer->id)
      .bind(2, approve ? "COMPLETED" : "REJECTED")
      .bind(3, *reason)
      .bind(4, ctx.actor->user_id)
      .bind(5, now);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Amount and wallets come from the stored row, not from the request, so the posting matches the
  // hold made by create. The last argument, true, makes the payout use the frozen part.
  auto posted = approve
                    ? post_completion(ctx.db, transfer->source_wallet, transfer->destination_wallet,
                                      transfer->amount, transfer->transfer_no, *reason, now, true)
                    : post_release(ctx.db, transfer->source_wallet, transfer->amount,
                                   transfer->transfer_no, *reason, now);
  if (!posted)
    return std::unexpected(posted.error());
  auto record = transfer_json(ctx.db, transfer->id);
  if (!record)
    return std::unexpected(record.error());
  // The before status can be a literal because the check above let only PENDING_SECOND through.
  if (auto r = audit(ctx, tx, approve ? "FUND_TRANSFER_SECOND_APPROVE" : "FUND_TRANSFER_REJECT",
                     approve ? "复核通过资金划转" : "驳回资金划转", *reason,
                     {{"status", "PENDING_SECOND"}, {"version", *expected}}, *record);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply_with(std::move(*record));
}

// Each filter that is present adds one condition; with none, the query covers all transfers. Rows
// go through transfer_row, as in the commands.
ApiResult<ApiReply> list(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"initiatedAt", "t.initiated_at", "t.id"}};
  static const std::vector<std::string> kStatuses = {"PENDING_SECOND", "COMPLETED", "REJECTED"};
  static const std::vector<std::string> kDestinations = {"SERVICE_PROVIDER", "PLATFORM"};
  auto request = read_list_request(query, kNewest, "initiatedAt:desc");
  auto transfer_no = query.text("transferNo", {.required = false, .max_chars = 64});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto destination = query.enumeration("destinationType", kDestinations, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kColumns, kFrom);
  // The ESCAPE clause lets a backslash in the pattern mark a following % or _ as a literal
  // character.
  if (transfer_no)
    list.where("t.transfer_no LIKE ? ESCAPE '\\'", {like_contains(*transfer_no)});
  if (status)
    list.where("t.status = ?", {*status});
  // The type is not stored as a column; it follows from whether a destination wallet is set.
  if (destination)
    list.where(*destination == "PLATFORM" ? "t.destination_wallet_id IS NULL"
                                          : "t.destination_wallet_id IS NOT NULL",
               {});
  // Both time bounds are inclusive, so equal from and to values match transfers started in exactly
  // that millisecond.
  if (from)
    list.where("t.initiated_at >= ?", {*from});
  if (to)
    list.where("t.initiated_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, transfer_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

}  // namespace

// The wallet's total stays the same: 800 available and 0 frozen with a hold of 500 become 300 and
// 500. The amount must be positive, since its sign sets the direction.
ApiResult<void> post_hold(Database& db, int64_t wallet, int64_t amount,
                          const std::string& transfer_no, const std::string& reason, int64_t now) {
  auto held = post(db, {wallet, "FUND_TRANSFER_HOLD", reason, -amount, amount, "FUND_TRANSFER",
                        transfer_no, now});
  if (!held)
    return std::unexpected(held.error());
  return {};
}

// Mirrors post_hold with the same amount: 300 available and 500 frozen become 800 and 0.
ApiResult<void> post_release(Database& db, int64_t wallet, int64_t amount,
                             const std::string& transfer_no, const std::string& reason,
                             int64_t now) {
  auto released = post(db, {wallet, "FUND_TRANSFER_RELEASE", reason, amount, -amount,
                            "FUND_TRANSFER", transfer_no, now});
  if (!released)
    return std::unexpected(released.error());
  return {};
}

// Posts the outgoing side first, so a source that cannot pay stops the transfer before the
// destination is credited. With a hold of 500, a wallet at 300 available and 500 frozen ends at
// 300 and 0. If the second posting fails, the first has already been written, so the caller must
// not commit after an error.
ApiResult<void> post_completion(Database& db, int64_t source, std::optional<int64_t> destination,
                                int64_t amount, const std::string& transfer_no,
                                const std::string& reason, int64_t now, bool from_hold) {
  // A held transfer pays out of the frozen part; an immediate one out of the available part.
  auto out = post(db, {source, "FUND_TRANSFER_OUT", reason, from_hold ? 0 : -amount,
                       from_hold ? -amount : 0, "FUND_TRANSFER", transfer_no, now});
  if (!out)
    return std::unexpected(out.error());
  // The platform keeps no wallet here: its receipt is the transfer record itself.
  if (destination) {
    auto in = post(db, {*destination, "FUND_TRANSFER_IN", reason, amount, 0, "FUND_TRANSFER",
                        transfer_no, now});
    if (!in)
      return std::unexpected(in.error());
  }
  return {};
}

void register_fund_transfer_routes(RouteRegistry& routes) {
  routes.add("payment_admin_get_fund_transfers", {list});
  routes.add("payment_admin_post_fund_transfer", {create});
  // Approve and reject share decide; the lambdas fix its flag, because a route handler receives
  // only the context.
  routes.add("payment_admin_post_fund_transfer_second_approve",
             {[](RequestContext& ctx) { return decide(ctx, true); }});
  routes.add("payment_admin_post_fund_transfer_reject",
             {[](RequestContext& ctx) { return decide(ctx, false); }});
}

}  // namespace quvo::server::money
