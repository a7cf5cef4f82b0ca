// Withdrawals: the request freezes the amount, decisions move it on, and the payout's result
// takes it out of the wallet or lets it go. Every balance change goes through the ledger.
#include "money/withdrawals.h"

#include "audit.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "demo_world.h"
#include "duties.h"
#include "list_page.h"
#include "money/ledger.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::money {
namespace {

// Shared by the wrong-state and stale-version refusals, so the wording covers both cases.
constexpr std::string_view kConflictMessage = "提现状态或版本已变化，请刷新后重新核对";

// Sends the stored status and stage back with the 409, which lets the client show where the
// withdrawal stands now instead of only that the request was refused.
ApiError state_conflict(const std::string& status, const std::string& stage) {
  return make_error(409, std::string(kWithdrawalStateConflict), std::string(kConflictMessage),
                    {{"status", status}, {"approvalStage", stage}});
}

// withdrawal_row reads these by position, 0 to 27, so a column added, dropped or moved here means
// renumbering there. The COALESCE pairs fill one field from whichever holder table matched. The
// full payout_identity is left out; only the masked form is selected.
constexpr const char* kColumns =
    "w.document_id, w.withdrawal_no, w.version, w.status, w.approval_mode, w.approval_stage, "
    "COALESCE(o.owner_no, p.provider_no), COALESCE(o.username, o.nickname, p.username), "
    "a.holder_type, a.account_no, w.amount_minor, w.fee_amount_minor, w.fee_rate_bps_snapshot, "
    "w.net_amount_minor, w.payout_identity_masked, w.requested_at, w.reviewed_at, "
    "w.first_approved_by_name, w.first_approved_at, w.second_approved_by_name, "
    "w.second_approved_at, w.reviewed_by_name, w.review_note, w.paid_at, w.failed_at, "
    "w.channel_transfer_no, w.failure_message, w.failure_code";
// The holder type sits inside each ON clause, so a wallet joins only the table of its own kind.
// Because those joins are LEFT, a withdrawal whose holder row is gone is still listed, with a null
// business number and username.
constexpr const char* kFrom =
    "FROM withdrawals w JOIN wallet_accounts a ON a.id = w.wallet_id "
    "LEFT JOIN owners o ON a.holder_type = 'OWNER' AND o.document_id = a.holder_document_id "
    "LEFT JOIN service_providers p ON a.holder_type = 'SERVICE_PROVIDER' AND p.document_id = "
    "a.holder_document_id";

// SQL NULL becomes JSON null, so the key stays in the reply and "not set" remains distinct from an
// empty string.
nlohmann::json optional_text(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json() : nlohmann::json(row.text_at(column));
}

nlohmann::json optional_time(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(column)));
}

// Turns one row of kColumns into the reply object used by both the list and the decisions. Money
// goes out as decimal strings, since a client that holds JSON numbers as doubles loses digits
// above 2^53; the rate and version stay numbers. Column 8 is used twice, as the requester's
// account type and as the owner type.
nlohmann::json withdrawal_row(const Statement& row) {
  return {{"documentId", row.text_at(0)},
          {"withdrawalNo", row.text_at(1)},
          {"version", row.int_at(2)},
          {"status", row.text_at(3)},
          {"approvalMode", row.text_at(4)},
          {"approvalStage", row.text_at(5)},
          {"requester",
           {{"businessNo", optional_text(row, 6)},
            {"username", optional_text(row, 7)},
            {"accountType", row.text_at(8)}}},
          {"account", {{"accountNo", row.text_at(9)}}},
          {"ownerType", row.text_at(8)},
          {"amountMinor", std::to_string(row.int_at(10))},
          {"feeAmountMinor", std::to_string(row.int_at(11))},
          {"feeRateBpsSnapshot", row.int_at(12)},
          {"netAmountMinor", std::to_string(row.int_at(13))},
          {"payoutIdentityMasked", row.text_at(14)},
          {"requestedAt", iso_time(row.int_at(15))},
          {"reviewedAt", optional_time(row, 16)},
          {"firstApprovedByNameSnapshot", optional_text(row, 17)},
          {"firstApprovedAt", optional_time(row, 18)},
          {"secondApprovedByNameSnapshot", optional_text(row, 19)},
          {"secondApprovedAt", optional_time(row, 20)},
          {"reviewedByNameSnapshot", optional_text(row, 21)},
          {"reviewNote", optional_text(row, 22)},
          {"paidAt", optional_time(row, 23)},
          {"failedAt", optional_time(row, 24)},
          {"channelTransferNo", optional_text(row, 25)},
          {"failureMessage", optional_text(row, 26)},
          {"failureCode", optional_text(row, 27)}};
}

// Reads one withdrawal through the list's own columns and mapping, so a decision's reply has the
// same shape as a list row. Called after the updates in the same transaction, it shows the new
// state.
ApiResult<nlohmann::json> withdrawal_json(Database& db, int64_t id) {
  ListQuery one(kColumns, kFrom);
  one.where("w.id = ?", {id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "w.id"}, withdrawal_row);
  if (!page)
    return std::unexpected(page.error());
  // The caller has already loaded this id in the same transaction, so an empty page is an internal
  // failure and not a 404.
  if (page->rows.empty())
    return std::unexpected(internal_failure("a withdrawal vanished inside its command"));
  return page->rows[0];
}

// A copy of the row as it was when loaded. Later updates don't refresh it: decide relies on that
// for the audit's "before" values, while the demo has to load again between two decisions.
struct Stored {
  int64_t id = 0;
  std::string withdrawal_no;
  int64_t wallet = 0;
  int64_t amount = 0;
  std::string status;
  std::string mode;
  std::string stage;
  // Empty until a first approval is recorded, so a NULL column is not mistaken for an
  // administrator with id 0.
  std::optional<int64_t> first_approver;
  std::string first_approver_name;
  int64_t version = 0;
};

// Finds a withdrawal by either of its keys. The column name is pasted into the SQL, so it must be
// a fixed name from the code, as "document_id" and "id" are here; only the key is bound. The key
// must hold a string or an int64_t, because std::get throws on any other alternative.
ApiResult<Stored> load(Database& db, std::string_view column, const SqlValue& key) {
  auto find = db.prepare(
      "SELECT id, withdrawal_no, wallet_id, amount_minor, status, approval_mode, "
      "approval_stage, first_approved_by, COALESCE(first_approved_by_name, ''), version FROM "
      "withdrawals WHERE " +
      std::string(column) + " = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  if (const auto* text = std::get_if<std::string>(&key))
    find->bind(1, *text);
  else
    find->bind(1, std::get<int64_t>(key));
  // A false step means either no row or a failed query. The error text tells them apart, so a
  // database failure is not reported as a missing withdrawal.
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(internal_failure(find->error()));
    return std::unexpected(make_error(404, "WITHDRAWAL_NOT_FOUND", "提现申请不存在"));
  }
  // Filled by position, so the order must follow both the struct's fields and the SELECT list.
  // Column 7, the first approver, is handled separately because it may be NULL.
  Stored w{find->int_at(0),  find->text_at(1), find->int_at(2), find->int_at(3),  find->text_at(4),
           find->text_at(5), find->text_at(6), std::nullopt,    find->text_at(8), find->int_at(9)};
  if (!find->is_null(7))
    w.first_approver = find->int_at(7);
  return w;
}

struct Thresholds {
  int64_t automatic = 0;
  int64_t dual = 0;
};

// Reads both limits from the configuration on every call, so a changed setting applies to the next
// request or approval without touching stored withdrawals. If both reads fail, the automatic
// threshold's error is the one reported.
ApiResult<Thresholds> live_thresholds(Database& db) {
  auto automatic =
      configuration::live_integer(db, "PAYMENT_SETTLEMENT", "withdrawalAutoApprovalThresholdMinor");
  auto dual = configuration::live_integer(db, "PAYMENT_SETTLEMENT", "dualApprovalThresholdMinor");
  if (!automatic || !dual)
    return std::unexpected(internal_failure("reading the withdrawal thresholds: " +
                                            (automatic ? dual.error() : automatic.error())));
  return Thresholds{*automatic, *dual};
}

// Posts a ledger entry under the withdrawal's number; `available` and `frozen` are signed changes,
// not balances. For an amount of 5,000, a release passes +5,000 and -5,000, and a completed payout
// passes 0 and -5,000.
ApiResult<void> post_entry(Database& db, const Stored& w, const char* type, const char* text,
                           int64_t available, int64_t frozen, int64_t now) {
  auto posted =
      post(db, {w.wallet, type, text, available, frozen, "WITHDRAWAL", w.withdrawal_no, now});
  if (!posted)
    return std::unexpected(posted.error());
  return {};
}

// The order matters: decide uses the numeric value as an index into its action and label tables.
enum class Decision { kApprove, kSecondApprove, kReject };

struct Decider {
  int64_t admin_id = 0;
  std::string admin_name;
};

// The decision on a loaded withdrawal, inside the caller's transaction; the state checks come
// first so a decided withdrawal is never decided again.
ApiResult<void> apply_decision(Database& db, const Stored& w, Decision decision, const Decider& who,
                               const std::optional<std::string>& note, int64_t now) {
  // An automatic withdrawal starts as PAYOUT_PENDING with mode AUTO, so it fails this test and can
  // be neither approved nor rejected by hand.
  bool pending = w.status == "PENDING_APPROVAL" && w.mode == "MANUAL";
  // A first approval fits only PENDING_FIRST and a second only PENDING_SECOND, while a rejection
  // is accepted at both. Repeating a first approval on a withdrawal that now waits for its second
  // one therefore ends in a conflict.
  bool at_stage = decision == Decision::kApprove ? w.stage == "PENDING_FIRST"
                  : decision == Decision::kSecondApprove
                      ? w.stage == "PENDING_SECOND"
                      : (w.stage == "PENDING_FIRST" || w.stage == "PENDING_SECOND");
  if (!pending || !at_stage)
    return std::unexpected(state_conflict(w.status, w.stage));
  // decide makes this check earlier as well, but the demo seeding calls this function directly and
  // reaches it only here.
  if (decision == Decision::kSecondApprove) {
    if (auto r = ensure_separate_duties(who.admin_id, {w.first_approver}); !r)
      return std::unexpected(r.error());
  }
  std::string sql;
  if (decision == Decision::kReject) {
    // Undoes the hold made at request time: the whole amount goes back from frozen to available.
    // The approvals post nothing, because the money stays frozen until finish_payout. If the row
    // update below fails, the caller must roll back, or the release would stand without the
    // rejection.
    if (auto r = post_entry(db, w, "WITHDRAWAL_RELEASE", "提现驳回解冻", w.amount, -w.amount, now);
        !r)
      return r;
    // The reason replaces any note left by the first approver, but the first_approved columns are
    // untouched, so a rejection at the second stage still shows who approved first.
    sql =
        "UPDATE withdrawals SET status = 'REJECTED', approval_stage = 'REJECTED', "
        "reviewed_by = ?2, reviewed_by_name = ?3, reviewed_at = ?4, review_note = ?5 "
        "WHERE id = ?1";
  } else if (decision == Decision::kSecondApprove) {
    // COALESCE keeps the first approver's note when the second gives none. The second approver is
    // also recorded as the reviewer, since this decision closes the review.
    sql =
        "UPDATE withdrawals SET status = 'PAYOUT_PENDING', approval_stage = 'APPROVED', "
        "second_approved_by = ?2, second_approved_by_name = ?3, second_approved_at = ?4, "
        "reviewed_by = ?2, reviewed_by_name = ?3, reviewed_at = ?4, "
        "review_note = COALESCE(?5, review_note) WHERE id = ?1";
  } else {
    // The thresholds as they are now: a lowered second-review threshold catches a withdrawal
    // requested before the change.
    auto thresholds = live_thresholds(db);
    if (!thresholds)
      return std::unexpected(thresholds.error());
    // Only the second-approval route matters here. With an amount of 80,000 and a dual threshold
    // lowered from 100,000 to 50,000 after the request, the first approval now leads to
    // PENDING_SECOND. An amount that would by now pass automatically simply ends as approved.
    bool second =
        route_for(w.amount, thresholds->automatic, thresholds->dual) == Route::kSecondApproval;
    // When a second approval is needed, the status stays PENDING_APPROVAL and the reviewed columns
    // stay empty; only the stage moves. Otherwise this approver is also the final reviewer and the
    // payout may start.
    sql = second ? "UPDATE withdrawals SET approval_stage = 'PENDING_SECOND', "
                   "first_approved_by = ?2, first_approved_by_name = ?3, first_approved_at = ?4, "
                   "review_note = ?5 WHERE id = ?1"
                 : "UPDATE withdrawals SET status = 'PAYOUT_PENDING', approval_stage = "
                   "'APPROVED', first_approved_by = ?2, first_approved_by_name = ?3, "
                   "first_approved_at = ?4, reviewed_by = ?2, reviewed_by_name = ?3, "
                   "reviewed_at = ?4, review_note = ?5 WHERE id = ?1";
  }
  auto update = db.prepare(sql);
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  // One chain of binds serves all the statements above because each of them uses ?1 to ?5 with the
  // same meaning; a new variant has to keep that numbering. The version is not raised here, so
  // that is left to the caller.
  update->bind(1, w.id).bind(2, who.admin_id).bind(3, who.admin_name).bind(4, now).bind(5, note);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// The name is copied into the withdrawal, so later changes to the administrator's record don't
// alter who is shown as having decided. A missing administrator and a failed query both come back
// as an internal failure.
ApiResult<std::string> admin_name(Database& db, int64_t admin_id) {
  auto find = db.prepare(
      "SELECT COALESCE(lastname, '') || COALESCE(firstname, '') FROM admin_users WHERE id = ?1");
  if (!find || !find->bind(1, admin_id).step())
    return std::unexpected(internal_failure("reading the administrator's name"));
  return find->text_at(0);
}

// Shared by the three decision routes. The body is checked before the transaction opens; then
// load, checks, decision, version, audit entry and commit follow in that order. Every failure
// returns before the commit, so the status, the ledger entry and the audit entry are meant to
// stand or fall together.
ApiResult<ApiReply> decide(RequestContext& ctx, Decision decision) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  std::optional<std::string> note;
  // A rejection goes through the reader's rule for reasons, while an approval's note is optional.
  // An empty note is treated as no note, otherwise it would overwrite the first approver's text in
  // the second approval's COALESCE.
  if (decision == Decision::kReject) {
    note = body.reason("reason", 3000);
  } else if (auto text = body.text("reviewNote", {.required = false, .max_chars = 2000});
             text && !text->empty()) {
    note = text;
  }
  // Must come before `expected` is dereferenced below: a missing or malformed version is reported
  // here.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto w = load(ctx.db, "document_id", ctx.route.param("id"));
  if (!w)
    return std::unexpected(w.error());
  // Placed before the version check, so an approver refused on these grounds gets that answer even
  // when the page they acted from is out of date.
  if (decision == Decision::kSecondApprove) {
    if (auto r = ensure_separate_duties(ctx.actor->user_id, {w->first_approver}); !r)
      return std::unexpected(r.error());
  }
  // Stops decisions made on an outdated view. If two administrators both open version 1 and one
  // approves, the row becomes version 2, and the other's request, still expecting 1, gets a
  // conflict carrying the current status and stage.
  if (w->version != *expected)
    return std::unexpected(state_conflict(w->status, w->stage));
  auto name = admin_name(ctx.db, ctx.actor->user_id);
  if (!name)
    return std::unexpected(name.error());
  if (auto r = apply_decision(ctx.db, *w, decision, {ctx.actor->user_id, *name}, note, now); !r)
    return std::unexpected(r.error());
  // apply_decision leaves the version alone, so it goes up here exactly once per decision,
  // whichever statement ran.
  auto bumped = ctx.db.prepare("UPDATE withdrawals SET version = version + 1 WHERE id = ?1");
  if (!bumped || !bumped->bind(1, w->id).run())
    return std::unexpected(internal_failure("raising a withdrawal's version"));
  // Read after the version is raised, so the reply and the audit's "after" values carry the number
  // the client must send next time.
  auto record = withdrawal_json(ctx.db, w->id);
  if (!record)
    return std::unexpected(record.error());
  // Both tables follow the order of Decision, and a new decision needs an entry in each at the
  // same position.
  static constexpr const char* kActions[] = {"WITHDRAWAL_APPROVE", "WITHDRAWAL_SECOND_APPROVE",
                                             "WITHDRAWAL_REJECT"};
  static constexpr const char* kLabels[] = {"批准提现", "提现独立复核", "驳回提现"};
  auto index = static_cast<size_t>(decision);
  AuditEntry entry{
      .module = "PAYMENT",
      .action = kActions[index],
      .action_label = kLabels[index],
      .target = {.type = "WITHDRAWAL",
                 .label = "提现申请",
                 .business_no = w->withdrawal_no,
                 .document_id = (*record)["documentId"].get<std::string>()},
      .reason = note.value_or(""),
      .before = {{"status", w->status}, {"approvalStage", w->stage}, {"version", w->version}},
      .after = {{"status", (*record)["status"]},
                {"approvalStage", (*record)["approvalStage"]},
                {"version", (*record)["version"]}}};
  // Written before the commit and given the transaction, so a failed audit write stops the
  // decision from being committed.
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = std::move(*record);
  return reply;
}

// Collects all the query errors first, then adds one condition for each filter that was given.
// With no filters, it pages through all withdrawals, newest first by default.
ApiResult<ApiReply> list(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"requestedAt", "w.requested_at", "w.id"}};
  // These repeat the values allowed by the table's CHECK constraints; a status added there can't
  // be filtered on until it is added here too.
  static const std::vector<std::string> kStatuses = {"PENDING_APPROVAL", "PAYOUT_PENDING",
                                                     "REJECTED", "PAID", "FAILED"};
  static const std::vector<std::string> kOwners = {"OWNER", "SERVICE_PROVIDER"};
  static const std::vector<std::string> kModes = {"AUTO", "MANUAL"};
  auto request = read_list_request(query, kNewest, "requestedAt:desc");
  auto number = query.text("withdrawalNo", {.required = false, .max_chars = 64});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto owner = query.enumeration("ownerType", kOwners, Presence::kOptional);
  auto mode = query.enumeration("approvalMode", kModes, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kColumns, kFrom);
  // Matches any part of the number. The ESCAPE clause names the backslash, so it has to agree with
  // the escaping that like_contains produces.
  if (number)
    list.where("w.withdrawal_no LIKE ? ESCAPE '\\'", {like_contains(*number)});
  if (status)
    list.where("w.status = ?", {*status});
  if (owner)
    list.where("a.holder_type = ?", {*owner});
  if (mode)
    list.where("w.approval_mode = ?", {*mode});
  // Both time bounds are inclusive: a withdrawal requested exactly at `from` or `to` is listed.
  if (from)
    list.where("w.requested_at >= ?", {*from});
  if (to)
    list.where("w.requested_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, withdrawal_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// An empty text is not a number here. Comparing with '0' and '9' directly keeps the test to ASCII
// digits, free of locale and of isdigit's trouble with negative chars.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The length in bytes of the UTF-8 sequence that starts with `lead`.
size_t sequence_length(unsigned char lead) {
  // Tests run from the highest lead byte down, so 0xE5, which starts many Chinese characters,
  // gives 3. A stray continuation byte, 0x80 to 0xBF, counts as a single byte.
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The text must not be empty, since its first byte is read; mask_payout_identity returns early in
// that case. Cutting by whole sequences avoids half a character in the reply, and std::min covers
// a text that ends in mid-sequence.
std::string first_character(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), sequence_length(text[0]))));
}

}  // namespace

std::string mask_payout_identity(std::string_view identity) {
  if (identity.empty())
    return "***";
  // A phone-like number keeps its first three and last four digits: "13800001234" becomes
  // "138****1234". Shorter numbers fall through to the last rule, which keeps one character.
  if (all_digits(identity) && identity.size() >= 7)
    return std::string(identity.substr(0, 3)) + "****" +
           std::string(identity.substr(identity.size() - 4));
  if (auto at = identity.find('@'); at != std::string_view::npos && at > 0)
    return first_character(identity) + "***" + std::string(identity.substr(at));
  return first_character(identity) + "***";
}

// With an automatic threshold of 10,000 and a dual one of 50,000, 10,000 passes automatically,
// 10,001 to 49,999 need one approval, and 50,000 needs two. The dual threshold is tested first, so
// if the settings overlap, the stricter route wins.
Route route_for(int64_t amount, int64_t automatic_threshold, int64_t dual_threshold) {
  if (amount >= dual_threshold)
    return Route::kSecondApproval;
  if (amount <= automatic_threshold)
    return Route::kAutomatic;
  return Route::kSingleApproval;
}

// Inserts the withdrawal and then freezes its amount, which is why it insists on the caller's
// transaction: an error after the insert must be rolled back by the caller. It makes no balance
// check of its own; whatever post returns as an error is passed on.
ApiResult<WithdrawalCreated> request_withdrawal(Database& db, const WithdrawalRequest& request) {
  if (!db.in_transaction())
    return std::unexpected(internal_failure("a withdrawal requested outside a transaction"));
  if (request.amount <= 0)
    return std::unexpected(validation_error("提现金额必须大于 0", {"amountMinor"}));
  if (request.payout_identity.empty())
    return std::unexpected(validation_error("请填写收款身份", {"payoutIdentity"}));
  auto wallet = db.prepare(
      "SELECT id FROM wallet_accounts WHERE holder_type = ?1 AND holder_document_id = ?2");
  if (!wallet)
    return std::unexpected(internal_failure(wallet.error()));
  if (!wallet->bind(1, request.holder_type).bind(2, request.holder_document_id).step()) {
    if (!wallet->error().empty())
      return std::unexpected(internal_failure(wallet->error()));
    return std::unexpected(make_error(404, "WALLET_NOT_FOUND", "钱包账户不存在"));
  }
  int64_t wallet_id = wallet->int_at(0);
  // The id has been copied out by now; resetting ends this read before the writes that follow.
  wallet->reset();
  auto fee_rate = configuration::live_integer(db, "PAYMENT_SETTLEMENT", "withdrawalFeeRateBps");
  if (!fee_rate)
    return std::unexpected(
        internal_failure("reading the withdrawal fee rate: " + fee_rate.error()));
  auto thresholds = live_thresholds(db);
  if (!thresholds)
    return std::unexpected(thresholds.error());
  // Limiting the rate to 0 to 10,000 basis points keeps the fee between zero and the amount, so
  // the net can't go negative and break the table's CHECK. An amount of 20,000 at 60 basis points
  // gives a fee of 120 and a net of 19,880.
  auto fee = checked_mul_div(request.amount, std::clamp<int64_t>(*fee_rate, 0, 10'000), 10'000);
  if (!fee)
    return std::unexpected(internal_failure("computing a withdrawal fee"));
  // Only automatic or manual is settled now. Whether a manual withdrawal needs one approval or two
  // is decided at its first approval, with the thresholds of that moment.
  bool automatic =
      route_for(request.amount, thresholds->automatic, thresholds->dual) == Route::kAutomatic;
  auto next = db.prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM withdrawals");
  if (!next || !next->step())
    return std::unexpected(internal_failure("numbering a withdrawal"));
  // The visible number follows the highest id: with 41 as the highest, the counter is 300,042. The
  // id stays 0 until the insert has run.
  WithdrawalCreated created{0, crypto::uuid_v4(), numbered("TX", 300'000 + next->int_at(0))};
  next->reset();
  auto insert = db.prepare(
      "INSERT INTO withdrawals(document_id, withdrawal_no, version, wallet_id, status, "
      "approval_mode, approval_stage, amount_minor, fee_amount_minor, fee_rate_bps_snapshot, "
      "net_amount_minor, payout_identity, payout_identity_masked, requested_at) "
      "VALUES(?1, ?2, 1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, created.document_id).bind(2, created.withdrawal_no).bind(3, wallet_id);
  // Status, mode and stage must be set together: apply_decision accepts only PENDING_APPROVAL with
  // MANUAL, and finish_payout accepts only PAYOUT_PENDING.
  insert->bind(4, automatic ? "PAYOUT_PENDING" : "PENDING_APPROVAL")
      .bind(5, automatic ? "AUTO" : "MANUAL")
      .bind(6, automatic ? "NOT_REQUIRED" : "PENDING_FIRST");
  insert->bind(7, request.amount).bind(8, *fee).bind(9, *fee_rate);
  insert->bind(10, request.amount - *fee).bind(11, request.payout_identity);
  insert->bind(12, mask_payout_identity(request.payout_identity)).bind(13, request.now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Taken straight after the insert, before another insert on this connection could change it.
  created.id = db.last_insert_id();
  // Freezes the full amount, fee included: 20,000 leaves available and enters frozen. Every later
  // release or debit takes the same full amount out of frozen again, so the two sides cancel.
  auto held = post(db, {wallet_id, "WITHDRAWAL_HOLD", "提现申请冻结", -request.amount,
                        request.amount, "WITHDRAWAL", created.withdrawal_no, request.now});
  if (!held)
    return std::unexpected(held.error());
  return created;
}

// Settles a withdrawal that is waiting for its payout, whether it came there automatically or
// through approvals. It posts to the ledger first and then updates the row, so the caller must
// roll back if an error is returned.
ApiResult<void> finish_payout(Database& db, const std::string& document_id,
                              const PayoutResult& result) {
  if (!db.in_transaction())
    return std::unexpected(internal_failure("a payout finished outside a transaction"));
  auto w = load(db, "document_id", document_id);
  if (!w)
    return std::unexpected(w.error());
  // Also keeps a repeated result from moving money twice: after the first one the status is PAID
  // or FAILED, and the second gets a conflict.
  if (w->status != "PAYOUT_PENDING")
    return std::unexpected(state_conflict(w->status, w->stage));
  // On success only the frozen part falls, because available was already reduced when the amount
  // was held. On failure the whole amount returns to available, including the fee.
  auto posted = result.paid ? post_entry(db, *w, "WITHDRAWAL_DEBIT", "提现打款完成", 0, -w->amount,
                                         result.now)
                            : post_entry(db, *w, "WITHDRAWAL_RELEASE", "提现打款失败解冻",
                                         w->amount, -w->amount, result.now);
  if (!posted)
    return posted;
  // Unlike the decisions, this raises the version in the same statement, so callers must not add
  // another step for it.
  auto update = db.prepare(
      result.paid ? "UPDATE withdrawals SET status = 'PAID', paid_at = ?2, channel_transfer_no = "
                    "?3, version = version + 1 WHERE id = ?1"
                  : "UPDATE withdrawals SET status = 'FAILED', failed_at = ?2, failure_code = ?3, "
                    "failure_message = ?4, version = version + 1 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, w->id).bind(2, result.now);
  // The two statements differ in ?3, and only the failure one has ?4, so the binds have to follow
  // the same choice.
  if (result.paid)
    update->bind(3, result.channel_transfer_no);
  else
    update->bind(3, result.failure_code).bind(4, result.failure_message);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// Can be run repeatedly, but IF NOT EXISTS leaves an existing table as it is, so changes to this
// text don't reach a database that already has it. The last CHECK ties fee and net to the amount,
// so none of the three can be changed alone.
std::expected<void, std::string> create_withdrawal_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS withdrawals (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  withdrawal_no TEXT NOT NULL UNIQUE,
  version INTEGER NOT NULL DEFAULT 1,
  wallet_id INTEGER NOT NULL REFERENCES wallet_accounts(id),
  status TEXT NOT NULL CHECK (status IN ('PENDING_APPROVAL', 'PAYOUT_PENDING', 'REJECTED',
    'PAID', 'FAILED')),
  approval_mode TEXT NOT NULL CHECK (approval_mode IN ('AUTO', 'MANUAL')),
  approval_stage TEXT NOT NULL CHECK (approval_stage IN ('NOT_REQUIRED', 'PENDING_FIRST',
    'PENDING_SECOND', 'APPROVED', 'REJECTED')),
  amount_minor INTEGER NOT NULL CHECK (amount_minor > 0),
  fee_amount_minor INTEGER NOT NULL CHECK (fee_amount_minor >= 0),
  fee_rate_bps_snapshot INTEGER NOT NULL,
  net_amount_minor INTEGER NOT NULL CHECK (net_amount_minor >= 0),
  -- The whole identity is for the payout only; replies carry the masked one.
  payout_identity TEXT NOT NULL,
  payout_identity_masked TEXT NOT NULL,
  requested_at INTEGER NOT NULL,
  first_approved_by INTEGER,
  first_approved_by_name TEXT,
  first_approved_at INTEGER,
  second_approved_by INTEGER,
  second_approved_by_name TEXT,
  second_approved_at INTEGER,
  reviewed_by INTEGER,
  reviewed_by_name TEXT,
  reviewed_at INTEGER,
  review_note TEXT,
  paid_at INTEGER,
  failed_at INTEGER,
  channel_transfer_no TEXT,
  failure_code TEXT,
  failure_message TEXT,
  CHECK (fee_amount_minor + net_amount_minor = amount_minor));
CREATE INDEX IF NOT EXISTS withdrawals_requested ON withdrawals(requested_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS withdrawals_status ON withdrawals(status, requested_at DESC);
)sql");
}

// The decision is fixed by the route and never read from the body.
void register_withdrawal_routes(RouteRegistry& routes) {
  routes.add("payment_admin_get_withdrawals", {list});
  routes.add("payment_admin_post_withdrawal_approve",
             {[](RequestContext& ctx) { return decide(ctx, Decision::kApprove); }});
  routes.add("payment_admin_post_withdrawal_second_approve",
             {[](RequestContext& ctx) { return decide(ctx, Decision::kSecondApprove); }});
  routes.add("payment_admin_post_withdrawal_reject",
             {[](RequestContext& ctx) { return decide(ctx, Decision::kReject); }});
}

// Builds sample withdrawals for both kinds of holder through the same functions that serve real
// requests, so balances, ledger entries and states agree. The caller must have opened a
// transaction, or the first request_withdrawal fails.
DemoStep seed_withdrawal_demo(Database& db, DemoWorld& world) {
  auto fail = [](const ApiError& e) -> DemoStep {
    return std::unexpected("withdrawal demo: " + e.code + ": " + e.message);
  };
  // A missing administrator and a failed query both give an empty result, which stops the seeding
  // below.
  auto admin = [&db](const char* email) -> std::optional<Decider> {
    auto find = db.prepare(
        "SELECT id, COALESCE(lastname, '') || COALESCE(firstname, '') FROM admin_users WHERE "
        "email = ?1");
    if (!find || !find->bind(1, email).step())
      return std::nullopt;
    return Decider{find->int_at(0), find->text_at(1)};
  };
  auto finance = admin("finance@quvo.local");
  auto approver = admin("approver@quvo.local");
  if (!finance || !approver)
    return std::unexpected("withdrawal demo: the finance administrators are missing");
  auto thresholds = live_thresholds(db);
  if (!thresholds)
    return fail(thresholds.error());
  enum class Ends { kWaitFirst, kWaitSecond, kPayout, kPaid, kFailed, kRejectFirst, kRejectSecond };
  struct Case {
    Route route;
    Ends ends;
  };
  // Each pair must be reachable: waiting for or being rejected at the second stage works only on
  // the second-approval route, because elsewhere the first approval already ends the review.
  static constexpr Case kCases[] = {
      {Route::kAutomatic, Ends::kPayout},           {Route::kAutomatic, Ends::kPaid},
      {Route::kAutomatic, Ends::kFailed},           {Route::kSingleApproval, Ends::kWaitFirst},
      {Route::kSingleApproval, Ends::kPayout},      {Route::kSingleApproval, Ends::kPaid},
      {Route::kSingleApproval, Ends::kFailed},      {Route::kSingleApproval, Ends::kRejectFirst},
      {Route::kSecondApproval, Ends::kWaitFirst},   {Route::kSecondApproval, Ends::kWaitSecond},
      {Route::kSecondApproval, Ends::kPayout},      {Route::kSecondApproval, Ends::kPaid},
      {Route::kSecondApproval, Ends::kRejectSecond}};
  // Draws an amount that route_for will send down the wanted route. With thresholds of 10,000 and
  // 50,000, the span is 39,999, so a single-approval draw below it gives 10,001 to 49,999. The
  // std::max calls keep the bound passed to `below` at 1 or more when the thresholds lie close
  // together.
  auto amount_for = [&](Route route) -> int64_t {
    int64_t span = std::max<int64_t>(1, thresholds->dual - thresholds->automatic - 1);
    switch (route) {
      case Route::kAutomatic:
        return 1'000 + world.random.below(
                           static_cast<int>(std::max<int64_t>(1, thresholds->automatic - 1'000)));
      case Route::kSingleApproval:
        return thresholds->automatic + 1 + world.random.below(static_cast<int>(span));
      case Route::kSecondApproval:
        break;
    }
    return thresholds->dual + world.random.below(200'000);
  };
  static constexpr const char* kFailures[][2] = {
      {"PAYEE_ACCOUNT_INVALID", "收款账户状态异常，渠道拒绝打款"},
      {"CHANNEL_TIMEOUT", "渠道响应超时，资金已退回钱包"}};
  // Counts the withdrawals made, not the cases tried, as a skipped case leaves it unchanged. It
  // varies the wallet, request time, identity, approvers and failure text without further random
  // draws.
  int n = 0;
  for (const char* holder_type : {"OWNER", "SERVICE_PROVIDER"}) {
    for (const auto& c : kCases) {
      int64_t amount = amount_for(c.route);
      // The wallet with the most money to spare, so every case can be held.
      auto pick = db.prepare(
          "SELECT holder_document_id FROM wallet_accounts WHERE holder_type = ?1 AND "
          "CAST(available_minor AS INTEGER) >= ?2 ORDER BY CAST(available_minor AS INTEGER) "
          "DESC, id LIMIT 1 OFFSET ?3");
      if (!pick)
        return std::unexpected(pick.error());
      // The offset rotates among the three richest wallets that can cover the amount. If fewer
      // qualify, the retry takes the richest; it binds only the offset again and so counts on
      // reset keeping the other two values.
      pick->bind(1, holder_type).bind(2, amount).bind(3, n % 3);
      if (!pick->step()) {
        pick->reset();
        pick->bind(3, 0);
        if (!pick->step()) {
          // A holder without enough money: top the owner up, or skip a provider's case.
          continue;
        }
      }
      std::string holder = pick->text_at(0);
      pick->reset();
      int64_t at = world.days_ago(20) - (n % 5) * 3'600'000;
      std::string identity = n % 2 == 0 ? "1" + std::to_string(3'800'000'000LL + n * 7'919LL)
                                        : "payee" + std::to_string(n) + "@example.com";
      auto made = request_withdrawal(db, {holder_type, holder, amount, identity, at});
      if (!made)
        return fail(made.error());
      auto stored = load(db, "id", made->id);
      if (!stored)
        return fail(stored.error());
      // Loads the withdrawal afresh for each decision, because the previous one moved its stage
      // and apply_decision judges by the copy it is given.
      auto step = [&](Decision d, const Decider& who, std::optional<std::string> note,
                      int64_t when) -> DemoStep {
        auto current = load(db, "id", made->id);
        if (!current)
          return fail(current.error());
        if (auto r = apply_decision(db, *current, d, who, note, when); !r)
          return fail(r.error());
        return {};
      };
      int64_t later = at + 2 * 3'600'000;
      // The two administrators swap roles from case to case but are never the same variable, as
      // the separate-duties check on a second approval needs two people.
      const Decider& first = n % 2 == 0 ? *finance : *approver;
      const Decider& second = n % 2 == 0 ? *approver : *finance;
      bool manual = c.route != Route::kAutomatic;
      // Starts as success, so a case that needs no decision passes the check after the switch.
      DemoStep done;
      switch (c.ends) {
        case Ends::kWaitFirst:
          break;
        case Ends::kWaitSecond:
          done = step(Decision::kApprove, first, "金额较大，转交复核", later);
          break;
        case Ends::kRejectFirst:
          done = step(Decision::kReject, first, "收款身份与实名信息不一致", later);
          break;
        case Ends::kRejectSecond:
          done = step(Decision::kApprove, first, std::nullopt, later);
          if (done)
            done = step(Decision::kReject, second, "复核发现近期存在异常退款，暂缓提现",
                        later + 3'600'000);
          break;
        case Ends::kPayout:
        case Ends::kPaid:
        case Ends::kFailed:
          // An automatic withdrawal is already PAYOUT_PENDING, and a decision on it would be
          // refused as a conflict.
          if (manual) {
            done = step(Decision::kApprove, first, "核对无误", later);
            if (done && c.route == Route::kSecondApproval)
              done = step(Decision::kSecondApprove, second, std::nullopt, later + 3'600'000);
          }
          if (done && c.ends != Ends::kPayout) {
            // Both the transfer number and the failure texts are filled in, but finish_payout
            // stores only those that match `paid`.
            PayoutResult result{.paid = c.ends == Ends::kPaid,
                                .channel_transfer_no = numbered("ALI", 880'000'000 + n),
                                .failure_code = kFailures[n % 2][0],
                                .failure_message = kFailures[n % 2][1],
                                .now = later + 5 * 3'600'000};
            // This raises the version by itself, so the update after the switch adds only the
            // decisions. A paid withdrawal with two approvals goes from 1 to 2 here and then to 4.
            if (auto r = finish_payout(db, made->document_id, result); !r)
              return fail(r.error());
          }
          break;
      }
      if (!done)
        return done;
      // Decisions of the demo count as one version step each, like those of the routes.
      if (auto r = db.exec("UPDATE withdrawals SET version = version + (SELECT (first_approved_at "
                           "IS NOT NULL) + (second_approved_at IS NOT NULL) + (status = "
                           "'REJECTED')) WHERE id = " +
                           std::to_string(made->id));
          !r)
        return r;
      ++n;
    }
  }
  return {};
}

}  // namespace quvo::server::money
