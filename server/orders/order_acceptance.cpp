// The first-review queue and its decision, the arbitration decision, and the provider's,
// owner's and clock's steps around them as module functions.
#include "orders/order_acceptance.h"

#include <array>
#include <utility>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "list_page.h"
#include "money/settlements.h"
#include "orders/order_detail.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"
#include "system/added_columns.h"

namespace quvo::server::orders {
namespace {

// ?1 is the submission's row id, not its document id. file_id settles equal sort_order values, so
// the files keep one order between reads.
constexpr const char* kCompletionFiles =
    "SELECT file_id FROM order_file_attachments WHERE owner_kind = 'COMPLETION' AND owner_id = "
    "?1 ORDER BY sort_order, file_id";

// The submission that counts for an order: its newest.
constexpr const char* kLatestSubmission =
    "SELECT id FROM order_completion_submissions WHERE order_id = ?1 ORDER BY submitted_at DESC, "
    "id DESC LIMIT 1";

// Audit actions that dispatch an order, and those that set its shares.
constexpr const char* kDutySql =
    "SELECT CASE WHEN a.action IN ('ORDER_ASSIGN', 'ORDER_REASSIGN_INVITE') THEN 'DISPATCH' ELSE "
    "'SHARES' END, a.actor_id FROM audit_logs a WHERE a.actor_id = ?2 AND ((a.target_type "
    "= 'ORDER' AND a.target_document_id = (SELECT document_id FROM orders WHERE id = ?1) AND "
    "a.action IN ('ORDER_ASSIGN', 'ORDER_REASSIGN_INVITE', 'ORDER_COLLABORATOR_INVITE', "
    "'ORDER_SHARES_UPDATE', 'ORDER_PROVIDER_REMOVE')) OR (a.target_type = "
    "'COLLABORATION_REQUEST' AND a.action = 'COLLABORATION_REQUEST_DECISION' AND "
    "json_extract(a.after_json, '$.status') = 'APPLIED' AND a.target_document_id IN (SELECT "
    "document_id FROM collaboration_requests WHERE order_id = ?1)))";

// submission_json reads these by position, so a column put in the middle shifts the numbers after
// it; add new ones at the end.
constexpr const char* kSubmissionColumns =
    "s.id, s.document_id, s.submission_no, s.attempt_no, s.status, s.description, "
    "s.submitted_at, o.document_id, o.order_no, o.version, o.game_name, sp.display_name, "
    "sp.provider_no, sp.document_id, o.id, o.status";
// The provider stored on the submission wins over the one now assigned to the order, so a later
// reassignment does not change who is shown. The left join keeps a submission whose provider is
// not found.
constexpr const char* kSubmissionFrom =
    "FROM order_completion_submissions s JOIN orders o ON o.id = s.order_id LEFT JOIN "
    "service_providers sp ON sp.id = COALESCE(s.provider_id, o.assigned_provider_id)";

// Runs one more query for each row, to read its evidence files.
nlohmann::json submission_json(Database& db, const Statement& row) {
  nlohmann::json provider = nullptr;
  // Column 11 is the display name; it is null when the left join found no provider, and the reply
  // then carries a null provider.
  if (!row.is_null(11)) {
    provider = {{"documentId", row.text_at(13)},
                {"displayName", row.text_at(11)},
                {"serviceProviderNo", row.text_at(12)}};
  }
  return {{"documentId", row.text_at(1)},
          {"submissionNo", row.text_at(2)},
          {"attemptNo", row.int_at(3)},
          {"status", row.text_at(4)},
          {"description", row.text_at(5)},
          {"evidence", business_files(db, kCompletionFiles, row.int_at(0))},
          {"submittedAt", iso_time(row.int_at(6))},
          {"orderId", row.text_at(7)},
          {"orderNo", row.text_at(8)},
          {"orderVersion", row.int_at(9)},
          {"game",
           row.is_null(10) ? nlohmann::json(nullptr) : nlohmann::json{{"name", row.text_at(10)}}},
          {"serviceProvider", std::move(provider)}};
}

// Zero is a valid result here; review and arbitrate turn it into a refusal.
ApiResult<int64_t> evidence_count(Database& db, int64_t submission_id) {
  auto count = db.prepare(
      "SELECT COUNT(*) FROM order_file_attachments WHERE owner_kind = 'COMPLETION' AND "
      "owner_id = ?1");
  // COUNT(*) gives a row even for no attachments, so a failed step can only mean a database error.
  if (!count || !count->bind(1, submission_id).step())
    return std::unexpected(internal_failure("counting the completion evidence"));
  int64_t n = count->int_at(0);
  count->reset();
  return n;
}

ApiError evidence_required() {
  return make_error(422, "COMPLETION_EVIDENCE_REQUIRED",
                    "该完工申请没有交付凭证，不能作出验收决定");
}

// An empty optional means the order has no submission, apart from a failed prepare, which is an
// error. review compares the optional with an id, so empty counts as stale; arbitrate tests for it
// before dereferencing.
ApiResult<std::optional<int64_t>> latest_submission(Database& db, int64_t order_id) {
  auto latest = db.prepare(kLatestSubmission);
  if (!latest)
    return std::unexpected(internal_failure(latest.error()));
  std::optional<int64_t> id;
  if (latest->bind(1, order_id).step())
    id = latest->int_at(0);
  latest->reset();
  return id;
}

// Values bind in order to ?1, ?2 and so on, and `what` leads the error text. The number of changed
// rows is not reported, so a caller that depends on it reads db.changes() itself, as
// submit_completion does for the evidence.
ApiResult<void> exec_bound(Database& db, std::string_view sql,
                           std::initializer_list<DbValue> values, std::string_view what) {
  if (auto r = run_statement(db, sql, std::span<const DbValue>(values.begin(), values.size())); !r)
    return std::unexpected(internal_failure(std::string(what) + ": " + r.error()));
  return {};
}

// The owner's acceptance starts now and ends after the configured hours.
ApiResult<void> start_owner_acceptance(Database& db, int64_t order_id, int64_t now) {
  // The setting is read when the wait starts and stored as an absolute time: 48 hours gives now +
  // 172,800,000 ms.
  auto hours = configuration::live_integer(db, "ORDER_FULFILLMENT", "ownerAcceptanceTimeoutHours");
  if (!hours)
    return std::unexpected(internal_failure("reading the acceptance window: " + hours.error()));
  // An order has one row here, so a second round after rework overwrites the first. source must go
  // back to NULL: the timeout pass takes a row with a source as already answered and would not
  // accept the order.
  return exec_bound(db,
                    "INSERT INTO order_acceptances(order_id, source, accepted_at, deadline_at, "
                    "due_at) VALUES(?1, NULL, NULL, ?2, ?2) ON CONFLICT(order_id) DO UPDATE SET "
                    "source = NULL, accepted_at = NULL, deadline_at = excluded.deadline_at, due_at "
                    "= excluded.due_at",
                    {order_id, now + *hours * 3'600'000}, "starting the owner's acceptance");
}

ApiResult<void> record_acceptance(Database& db, int64_t order_id, std::string_view source,
                                  int64_t at) {
  // Clearing due_at takes the row out of the partial index, so the timeout pass no longer finds
  // it. On conflict deadline_at keeps its old value; an order that had no row gets one with no
  // deadline.
  return exec_bound(db,
                    "INSERT INTO order_acceptances(order_id, source, accepted_at, deadline_at) "
                    "VALUES(?1, ?2, ?3, NULL) ON CONFLICT(order_id) DO UPDATE SET source = "
                    "excluded.source, accepted_at = excluded.accepted_at, due_at = NULL",
                    {order_id, std::string(source), at}, "recording the acceptance");
}

// For steps that come with no expected version from a client. Operators who read the order earlier
// then hold an older number than the one stored.
ApiResult<void> raise_version(Database& db, int64_t order_id) {
  return exec_bound(db, "UPDATE orders SET version = version + 1 WHERE id = ?1", {order_id},
                    "raising the order version");
}

// ---- the first-review queue ----

ApiResult<ApiReply> list_pending(RequestContext& ctx) {
  static constexpr SortKey kSorts[] = {{"submittedAt", "s.submitted_at", "s.id"}};
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // The readers collect their complaints in errors and go on, so one reply can name several bad
  // parameters; errors.result() below is the single check.
  auto request = read_list_request(query, kSorts, "submittedAt:asc");
  auto provider_no = query.text("serviceProviderNo", {.required = false, .max_chars = 32});
  auto game_id = query.text("gameId", {.required = false, .max_chars = 64});
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // Equal times are allowed. Both bounds are inclusive in the filters below, so this selects that
  // one millisecond.
  if (from && to && *to < *from)
    query.refuse("to", "结束时间不能早于开始时间");
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  // Runs after the checks, so a refused query writes nothing, and before the select, so the list
  // is read with overdue acceptances already settled.
  if (auto r = apply_acceptance_timeouts(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  ListQuery list(kSubmissionColumns, kSubmissionFrom);
  // Only the newest submission of an order under review is waiting.
  list.where(kPendingCompletionWhere, {});
  // A parameter given as empty text counts as no filter.
  if (provider_no && !provider_no->empty()) {
    std::string upper = *provider_no;
    // Only ASCII letters change ('a' is 97, 97 - 32 is 'A'), so "sp12" is looked up as "SP12" and
    // other bytes pass untouched.
    for (char& c : upper)
      c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    list.where("sp.provider_no = ?", {upper});
  }
  // An unknown game makes the subquery NULL, and a comparison with NULL holds for no row: the
  // result is an empty page, not an error.
  if (game_id && !game_id->empty())
    list.where("o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game_id});
  if (from)
    list.where("s.submitted_at >= ?", {*from});
  if (to)
    list.where("s.submitted_at <= ?", {*to});
  Database& db = ctx.db;
  auto page =
      list.run(db, *request, [&db](const Statement& row) { return submission_json(db, row); });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// ---- decisions ----

struct SubmissionRef {
  // The row ids serve the SQL in this source; bump_version and load_order take the order's
  // document id, so the lookup brings both.
  int64_t id = 0;
  std::string status;
  int64_t order_id = 0;
  std::string order_document_id;
};

// The inner join means a submission without its order also gives 404. review calls this inside its
// transaction, so the status it judges is read together with its writes.
ApiResult<SubmissionRef> find_submission(Database& db, std::string_view document_id) {
  auto row = db.prepare(
      "SELECT s.id, s.status, s.order_id, o.document_id FROM order_completion_submissions s "
      "JOIN orders o ON o.id = s.order_id WHERE s.document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, document_id).step()) {
    return std::unexpected(make_error(404, "COMPLETION_SUBMISSION_NOT_FOUND", "完工申请不存在"));
  }
  // The values are copied out before the reset, which gives up the current row.
  SubmissionRef ref{row->int_at(0), row->text_at(1), row->int_at(2), row->text_at(3)};
  row->reset();
  return ref;
}

// The checks run from cheap to costly: the fields first, then, in one transaction, the version,
// the submission, the order's status, the evidence and the operator's duties. Only then are the
// submission, order, timeline and acceptance written. A refusal on the way returns without a
// commit, so the version raised early is not kept either.
ApiResult<ApiReply> review(RequestContext& ctx) {
  static const std::vector<std::string> kDecisions(std::begin(kReviewDecisions),
                                                   std::end(kReviewDecisions));
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto decision = body.enumeration("decision", kDecisions);
  auto expected = body.version("expectedVersion");
  std::optional<std::string> note;
  // The field that is read depends on the decision: an approval may carry a note, a rejection must
  // give its reason. With an invalid decision neither is read, so the reply names the decision
  // alone.
  if (decision == "APPROVE")
    note = body.text("reviewNote", {.required = false, .max_chars = 2000});
  else if (decision == "REJECT")
    note = body.reason("rejectionReason", 3000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  // This opens and commits a transaction of its own, so it has to finish before the review's
  // begins.
  if (auto r = apply_acceptance_timeouts(ctx.db, now); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto submission = find_submission(ctx.db, ctx.route.param("submissionId"));
  if (!submission)
    return std::unexpected(submission.error());
  auto bumped = bump_version(ctx.db, kOrderTable, submission->order_document_id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  auto latest = latest_submission(ctx.db, submission->order_id);
  if (!latest)
    return std::unexpected(latest.error());
  // Both tests are needed. If submissions 7 and 9 belong to one order, 7 is refused even while its
  // status is still pending, because 9 has replaced it.
  if (submission->status != kSubmissionPending || *latest != submission->id) {
    return std::unexpected(make_error(409, std::string(kCompletionSubmissionStale),
                                      "该完工申请已不是最新的待初验申请，请刷新队列"));
  }
  auto order = load_order(ctx.db, submission->order_document_id);
  if (!order)
    return std::unexpected(order.error());
  // The submission's status and the order's are stored apart, so a pending submission alone does
  // not prove that the order is under review.
  if (order->status != "PLATFORM_REVIEW")
    return std::unexpected(state_conflict("订单已不在平台初验状态"));
  auto files = evidence_count(ctx.db, submission->id);
  if (!files)
    return std::unexpected(files.error());
  // Holds for both decisions: without evidence a rejection is refused as well.
  if (*files == 0)
    return std::unexpected(evidence_required());
  // Looks up only this operator's own past part in the order; check_acceptance_duty decides which
  // parts rule him out.
  auto duties = order_duties(ctx.db, order->id, ctx.actor->user_id);
  if (!duties)
    return std::unexpected(duties.error());
  if (auto r = check_acceptance_duty(AcceptanceDuty::kReview, ctx.actor->user_id, *duties); !r)
    return std::unexpected(r.error());

  bool approve = *decision == "APPROVE";
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  std::string text = note.value_or("");
  // At most one of the two texts is stored. An approval without a note leaves both NULL rather
  // than empty, and a rejection fills rejection_reason only.
  if (auto r = exec_bound(
          ctx.db,
          "UPDATE order_completion_submissions SET status = ?2, reviewed_at = ?3, "
          "reviewed_by_id = ?4, reviewed_by_name = ?5, review_note = ?6, rejection_reason = ?7 "
          "WHERE id = ?1",
          {submission->id, std::string(approve ? kSubmissionApproved : kSubmissionRejected), now,
           ctx.actor->user_id, audit.actor_name,
           approve && !text.empty() ? DbValue(text) : DbValue(nullptr),
           approve ? DbValue(nullptr) : DbValue(text)},
          "recording the review");
      !r)
    return std::unexpected(r.error());
  // Dereferenced without a test because the decision came from kReviewDecisions; a value added
  // there needs a target in review_target_status too.
  std::string_view target = *review_target_status(*decision);
  // The loaded order keeps its old status after this call. The timeline and the audit entry below
  // use it as the "before" value, so do not update it here.
  if (auto r = move_status(ctx.db, order->id, order->status, target, now); !r)
    return std::unexpected(r.error());
  std::string reason =
      approve ? (text.empty() ? "平台初验通过" : "平台初验通过：" + text) : "平台初验驳回：" + text;
  if (auto r =
          append_timeline(ctx.db, order->id, order->status, target, reason, audit.actor_name, now);
      !r)
    return std::unexpected(r.error());
  // Only an approval hands the order to the owner. The clock starts in the same transaction as the
  // status change, so an order cannot be left waiting for him without a deadline.
  if (approve) {
    if (auto r = start_owner_acceptance(ctx.db, order->id, now); !r)
      return std::unexpected(r.error());
  }
  // The order in memory takes the version that bump_version returned, so the reply is built from
  // the new number.
  order->version = *bumped;
  AuditEntry entry;
  entry.action = approve ? "COMPLETION_REVIEW_APPROVE" : "COMPLETION_REVIEW_REJECT";
  entry.action_label = approve ? "完工初验通过" : "完工初验驳回";
  entry.reason = text;
  entry.before = {{"status", order->status}, {"submissionStatus", submission->status}};
  entry.after = {{"status", target},
                 {"submissionId", ctx.route.param("submissionId")},
                 {"submissionStatus", approve ? kSubmissionApproved : kSubmissionRejected}};
  // Nothing above commits. The open transaction goes along with the audit entry, so the entry can
  // be stored together with the change it describes.
  return reply_with_order(ctx, tx, audit, *order, std::move(entry));
}

// Follows the shape of review, with differences: the route names the order and not the submission,
// a reason is required for both outcomes, and the submission row stays as it is. No timeout pass
// is needed first, since that accepts only orders in PENDING_OWNER_ACCEPTANCE, a status this
// refuses anyway.
ApiResult<ApiReply> arbitrate(RequestContext& ctx) {
  static const std::vector<std::string> kDecisions(std::begin(kArbitrationDecisions),
                                                   std::end(kArbitrationDecisions));
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto decision = body.enumeration("decision", kDecisions);
  auto reason = body.reason("reason", 3000);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  // Comes before the status test, yet a refusal there returns before the commit, so the raised
  // version is dropped with it.
  auto bumped = bump_version(ctx.db, kOrderTable, order->document_id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  if (order->status != "ACCEPTANCE_ARBITRATION")
    return std::unexpected(state_conflict("订单已不在验收仲裁状态"));
  auto latest = latest_submission(ctx.db, order->id);
  if (!latest)
    return std::unexpected(latest.error());
  // Must precede the evidence count, which dereferences the optional. An order with no submission
  // gets the same answer as one with no files.
  if (!*latest)
    return std::unexpected(evidence_required());
  auto files = evidence_count(ctx.db, **latest);
  if (!files)
    return std::unexpected(files.error());
  if (*files == 0)
    return std::unexpected(evidence_required());
  auto duties = order_duties(ctx.db, order->id, ctx.actor->user_id);
  if (!duties)
    return std::unexpected(duties.error());
  // The arbitration has a duty of its own, so the same past part in the order can be judged
  // differently here than in review.
  if (auto r = check_acceptance_duty(AcceptanceDuty::kArbitrate, ctx.actor->user_id, *duties); !r)
    return std::unexpected(r.error());

  bool complete = *decision == "COMPLETE";
  // As in review, each value of kArbitrationDecisions needs a target status, or this dereference
  // has nothing to read.
  std::string_view target = *arbitration_target_status(*decision);
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  if (auto r = move_status(ctx.db, order->id, order->status, target, now); !r)
    return std::unexpected(r.error());
  if (auto r = append_timeline(ctx.db, order->id, order->status, target,
                               (complete ? "验收仲裁裁定完成：" : "验收仲裁裁定返工：") + *reason,
                               audit.actor_name, now);
      !r)
    return std::unexpected(r.error());
  // A ruling for rework records no acceptance and owes no settlement; it changes only the status,
  // version, timeline and audit entry.
  if (complete) {
    // The ruling stands in for the owner's answer, so its own time is stored as the time of
    // acceptance.
    if (auto r = record_acceptance(ctx.db, order->id, "ARBITRATION", now); !r)
      return std::unexpected(r.error());
    // The providers' settlements are owed from the moment the order completes.
    if (auto r = money::on_order_completed(ctx.db, order->id, now); !r)
      return std::unexpected(r.error());
  }
  order->version = *bumped;
  AuditEntry entry;
  entry.action = complete ? "ACCEPTANCE_ARBITRATION_COMPLETE" : "ACCEPTANCE_ARBITRATION_REWORK";
  entry.action_label = complete ? "验收仲裁裁定完成" : "验收仲裁裁定返工";
  entry.reason = *reason;
  entry.before = {{"status", order->status}};
  entry.after = {{"status", target}, {"decision", *decision}};
  return reply_with_order(ctx, tx, audit, *order, std::move(entry));
}

}  // namespace

// Both queries filter on actor_id, so each set holds that operator or is empty; the result does
// not list other people with a part in the order. The first query reads the audit log, so an audit
// action renamed elsewhere must be renamed in kDutySql, or the duty is silently no longer seen.
ApiResult<OrderDuties> order_duties(Database& db, int64_t order_id, int64_t actor_id) {
  OrderDuties duties;
  auto rows = db.prepare(kDutySql);
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order_id).bind(2, actor_id);
  // ORDER_ASSIGN puts the operator among the dispatchers, ORDER_SHARES_UPDATE among the share
  // setters. An applied collaboration request also counts as setting shares. Repeated actions
  // collapse in the set.
  while (rows->step())
    (rows->text_at(0) == "DISPATCH" ? duties.dispatchers : duties.share_setters)
        .insert(rows->int_at(1));
  // step() returns false at the end and on failure alike. Without this test a failed read would
  // look like an operator with no duties, and he would pass the check.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  auto reviewers = db.prepare(
      "SELECT DISTINCT reviewed_by_id FROM order_completion_submissions WHERE order_id = ?1 AND "
      "reviewed_by_id = ?2");
  if (!reviewers)
    return std::unexpected(internal_failure(reviewers.error()));
  reviewers->bind(1, order_id).bind(2, actor_id);
  // Reviews of earlier attempts count too, not just the newest submission's.
  while (reviewers->step())
    duties.reviewers.insert(reviewers->int_at(0));
  if (!reviewers->error().empty())
    return std::unexpected(internal_failure(reviewers->error()));
  return duties;
}

// Records one attempt with its evidence and sends the order to first review, in a single
// transaction: a bad file undoes the submission row as well. Returns the new submission's document
// id, which the review route takes.
ApiResult<std::string> submit_completion(Database& db, const AuditContext& ctx, int64_t order_id,
                                         const CompletionInput& input) {
  // A zero at_ms means the current time; a caller that sets it decides the time of each row
  // written here.
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto order = db.prepare("SELECT status, assigned_provider_id FROM orders WHERE id = ?1");
  if (!order || !order->bind(1, order_id).step())
    return std::unexpected(make_error(404, "ORDER_NOT_FOUND", "订单不存在"));
  std::string status = order->text_at(0);
  std::optional<int64_t> provider;
  // Stored on the submission below, NULL if nobody is assigned, so the attempt keeps its own
  // provider.
  if (!order->is_null(1))
    provider = order->int_at(1);
  order->reset();
  // The step below leaves IN_PROGRESS, so a second submission is refused while the first is under
  // review.
  if (status != "IN_PROGRESS")
    return std::unexpected(state_conflict("只有履约中的订单可以提交完工申请"));
  auto attempts =
      db.prepare("SELECT COUNT(*) FROM order_completion_submissions WHERE order_id = ?1");
  if (!attempts || !attempts->bind(1, order_id).step())
    return std::unexpected(internal_failure("counting the attempts"));
  // Counts submissions of every status, so two rejected attempts make this one number 3.
  int64_t attempt = attempts->int_at(0) + 1;
  attempts->reset();
  std::string document_id = crypto::uuid_v4();
  // submission_no first takes the document id (?1 twice), since the real number needs the row id
  // that this insert creates. Row 12 becomes CS600012 in the update below.
  if (auto r = exec_bound(db,
                          "INSERT INTO order_completion_submissions(document_id, order_id, "
                          "submission_no, status, description, submitted_at, attempt_no, "
                          "provider_id) VALUES(?1, ?2, ?1, 'PENDING_REVIEW', ?3, ?4, ?5, ?6)",
                          {document_id, order_id, input.description, now, attempt,
                           provider ? DbValue(*provider) : DbValue(nullptr)},
                          "recording the submission");
      !r)
    return std::unexpected(r.error());
  // Read before the attachments are inserted, because each of those inserts replaces the last id.
  int64_t submission_id = db.last_insert_id();
  // The number follows the row id, so it is unique without a counter of its own.
  if (auto r = exec_bound(db,
                          "UPDATE order_completion_submissions SET submission_no = 'CS' || "
                          "(600000 + id) WHERE id = ?1",
                          {submission_id}, "numbering the submission");
      !r)
    return std::unexpected(r.error());
  // The files keep the order in which the caller listed them, starting at 0.
  int64_t sort = 0;
  for (int64_t file : input.evidence_file_ids) {
    // Inserting from a select adds a row only if the file exists and was uploaded for this
    // purpose. Otherwise nothing is inserted and SQL reports no error, which is why the change
    // count is tested next.
    if (auto r = exec_bound(db,
                            "INSERT INTO order_file_attachments(file_id, order_id, owner_kind, "
                            "owner_id, sort_order) SELECT id, ?2, 'COMPLETION', ?3, ?4 FROM "
                            "stored_files WHERE id = ?1 AND purpose = 'ORDER_COMPLETION'",
                            {file, order_id, submission_id, sort++}, "attaching the evidence");
        !r)
      return std::unexpected(r.error());
    if (db.changes() != 1) {
      return std::unexpected(
          make_error(422, "COMPLETION_EVIDENCE_INVALID", "完工凭证必须是已上传的完工凭证文件"));
    }
  }
  if (auto r = move_status(db, order_id, status, "PLATFORM_REVIEW", now); !r)
    return std::unexpected(r.error());
  // A decision sent with the version from before this submission no longer matches the order.
  if (auto r = raise_version(db, order_id); !r)
    return std::unexpected(r.error());
  if (auto r = append_timeline(db, order_id, status, "PLATFORM_REVIEW",
                               "打手提交第 " + std::to_string(attempt) + " 次完工申请",
                               ctx.actor_name, now);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return document_id;
}

// Records the owner's answer and takes the matching step in one transaction. If take_step refuses,
// the function returns before the commit, so the acceptance written just above it is not kept.
ApiResult<void> answer_owner_acceptance(Database& db, const AuditContext& ctx, int64_t order_id,
                                        bool accept, std::string_view reason) {
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // A dispute leaves the acceptance row untouched, with its due time; apply_acceptance_timeouts
  // clears that once the deadline passes.
  if (accept) {
    if (auto r = record_acceptance(db, order_id, "OWNER", now); !r)
      return r;
  }
  // Acceptance and dispute leave the order open: no chat changes with them.
  if (auto r = take_step(db, ctx, order_id, accept ? "OWNER_ACCEPT" : "OWNER_DISPUTE", reason); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// Returns how many orders were accepted by the clock, without those merely closed. The batch is
// one transaction, so a failure leaves it whole for the next call. Handled rows lose their due_at,
// so repeating the call does not accept an order twice.
ApiResult<int> apply_acceptance_timeouts(Database& db, int64_t now) {
  // Every order read runs this first, so it reads only the due index: nothing when nothing is
  // due.
  auto due = db.prepare(
      "SELECT a.order_id, a.deadline_at, o.status = 'PENDING_OWNER_ACCEPTANCE' AND a.source IS "
      "NULL FROM order_acceptances a JOIN orders o ON o.id = a.order_id WHERE a.due_at <= ?1 "
      "ORDER BY a.due_at, a.order_id");
  if (!due)
    return std::unexpected(internal_failure(due.error()));
  // The rows are gathered before anything is written, because the writes change due_at, the column
  // the query walks. orders keeps each deadline for its acceptance time; left needs only the id.
  std::vector<std::pair<int64_t, int64_t>> orders;
  std::vector<int64_t> left;
  due->bind(1, now);
  while (due->step()) {
    if (due->int_at(2) != 0)
      orders.emplace_back(due->int_at(0), due->int_at(1));
    else
      left.push_back(due->int_at(0));
  }
  if (!due->error().empty())
    return std::unexpected(internal_failure(due->error()));
  // A stepped statement holds a read snapshot that would block the writes below.
  due->reset();
  // Returns before a transaction is opened, so a read with nothing due writes nothing.
  if (orders.empty() && left.empty())
    return 0;
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // An order the owner disputed left his acceptance without answering it: nothing is due.
  for (int64_t order_id : left) {
    // source stays NULL, since nobody accepted; only the due time goes.
    if (auto r = exec_bound(db, "UPDATE order_acceptances SET due_at = NULL WHERE order_id = ?1",
                            {order_id}, "closing a left acceptance");
        !r)
      return std::unexpected(r.error());
  }
  AuditContext system;
  system.at_ms = now;
  for (const auto& [order_id, deadline] : orders) {
    // The acceptance is dated at the deadline, not when the pass ran: with a deadline of 10:00 and
    // a first read at 14:00, the order counts as accepted at 10:00, while the step itself carries
    // 14:00.
    if (auto r = record_acceptance(db, order_id, "AUTO_TIMEOUT", deadline); !r)
      return std::unexpected(r.error());
    if (auto r = take_step(db, system, order_id, "EXPIRE", "老板验收超时，系统自动验收"); !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return static_cast<int>(orders.size());
}

// Creates no table, so both tables named here must exist before it runs. It can run again on a
// folder that already has the columns and indexes.
std::expected<void, std::string> create_acceptance_schema(Database& db) {
  // The submissions table predates these columns; adding them in place keeps an existing data
  // folder's rows.
  static constexpr system::AddedColumn kColumns[] = {
      {"order_completion_submissions", "attempt_no", "INTEGER NOT NULL DEFAULT 1"},
      {"order_completion_submissions", "provider_id", "INTEGER"},
      {"order_completion_submissions", "review_note", "TEXT"},
      {"order_completion_submissions", "rejection_reason", "TEXT"},
      {"order_completion_submissions", "reviewed_by_id", "INTEGER"},
      {"order_completion_submissions", "reviewed_by_name", "TEXT"},
      // When the owner's acceptance times out; none once nothing waits for him.
      {"order_acceptances", "due_at", "INTEGER"}};
  // Has to come before the SQL below, whose index and update both name due_at.
  if (auto r = system::add_missing_columns(db, kColumns); !r)
    return r;
  // The due index holds only rows that still wait, which keeps the check before each read small.
  // The update can be repeated: answered rows have a source, and a disputed order has left the
  // status it asks for, so neither gets its due time back.
  return db.exec(R"sql(
CREATE INDEX IF NOT EXISTS order_completion_submissions_status
  ON order_completion_submissions(status, submitted_at, id);
CREATE INDEX IF NOT EXISTS order_acceptances_due
  ON order_acceptances(due_at) WHERE due_at IS NOT NULL;
-- An acceptance written before the due column existed still waits for its deadline.
UPDATE order_acceptances SET due_at = deadline_at
  WHERE due_at IS NULL AND source IS NULL AND deadline_at IS NOT NULL
    AND order_id IN (SELECT id FROM orders WHERE status = 'PENDING_OWNER_ACCEPTANCE');
)sql");
}

// The ids must match entries of the operation table. The handlers read submissionId and orderId by
// name from the matched route, so renaming a placeholder in a path template breaks them.
void register_acceptance_routes(RouteRegistry& routes, ModuleServices& /*services*/) {
  routes.add("admin_get_admin_esports_v1_completions_pending", {list_pending});
  routes.add("admin_post_admin_esports_v1_completion_submissions_submissionId_review", {review});
  routes.add("admin_post_admin_esports_v1_orders_orderId_acceptance_arbitration", {arbitrate});
}

const DomainModule kAcceptanceModule{.name = "order-acceptance",
                                     .create_schema = create_acceptance_schema,
                                     .register_routes = register_acceptance_routes,
                                     .seed_demo = seed_acceptance_demo};

}  // namespace quvo::server::orders
