// Reviews and appeals: the schema, the lists, moderation, appeal decisions, the review window,
// and the growth and rating bookkeeping every change goes through.
#include "reviews/reviews.h"

#include <vector>

#include "accounts/provider_growth.h"
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "list_page.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::reviews {
namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// Both this table and kAppeals are keyed by the integer id, so moderate_review and decide_appeal
// load the row first and hand bump_version its id rather than the document id from the route.
constexpr VersionedTable kReviews{"reviews", "id", kOrderVersionConflict, "REVIEW_NOT_FOUND",
                                  "评价不存在"};
constexpr VersionedTable kAppeals{"review_appeals", "id", kOrderVersionConflict,
                                  "REVIEW_APPEAL_NOT_FOUND", "评价申诉不存在"};

ApiError review_not_found() {
  return make_error(404, "REVIEW_NOT_FOUND", "评价不存在");
}
ApiError appeal_not_found() {
  return make_error(404, "REVIEW_APPEAL_NOT_FOUND", "评价申诉不存在");
}
ApiError state_conflict(std::string message) {
  return make_error(409, std::string(kOrderStateConflict), std::move(message));
}

nlohmann::json time_or_null(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json(nullptr)
                             : nlohmann::json(iso_time(row.int_at(column)));
}
nlohmann::json text_or_null(const Statement& row, int column) {
  auto text = row.optional_text_at(column);
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}
nlohmann::json int_or_null(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json(nullptr) : nlohmann::json(row.int_at(column));
}

// ---- growth and rating ----

// The review as the growth and rating bookkeeping sees it.
struct ReviewRow {
  // The order of the fields is fixed: load_review and submit_review fill the struct by position,
  // so a new or moved field has to change the SELECT in load_review and both initialisers too.
  // Status is one of the stored values, except for the NEW that submit_review gives a review it
  // has just inserted.
  int64_t id = 0;
  std::string document_id;
  int64_t version = 0;
  std::string status;
  int64_t rating = 0;
  std::string content;
  int64_t provider_id = 0;
  int64_t growth_points = 0;  // what the review holds in the ledger now
  int64_t order_id = 0;
  std::string order_no;
};

// Reads the review by its public document id, together with its order's number for audit entries.
// Callers use the result as the state before their change, so it is not refreshed after an update.
ApiResult<ReviewRow> load_review(Database& db, std::string_view document_id) {
  auto row = db.prepare(
      "SELECT r.id, r.document_id, r.version, r.status, r.rating, r.content, r.provider_id, "
      "r.growth_points, r.order_id, o.order_no FROM reviews r JOIN orders o ON o.id = "
      "r.order_id WHERE r.document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, document_id).step())
    return std::unexpected(review_not_found());
  ReviewRow out{row->int_at(0),  row->text_at(1), row->int_at(2), row->text_at(3), row->int_at(4),
                row->text_at(5), row->int_at(6),  row->int_at(7), row->int_at(8),  row->text_at(9)};
  row->reset();
  return out;
}

// Counts the provider's visible reviews afresh instead of adding or subtracting, so it has to run
// after the change to reviews is written. An aggregate without GROUP BY yields one row even for no
// matches, and COALESCE turns the missing sum into 0, so a provider whose last visible review is
// hidden ends with 0 and 0. With visible ratings 5, 4 and 4 it stores 3 and 13; after hiding the 5
// it stores 2 and 8.
ApiResult<void> recompute_rating(Database& db, int64_t provider_id, int64_t at) {
  // In SQLite the WHERE also keeps the parser from taking ON CONFLICT for a join constraint of the
  // SELECT.
  auto upsert = db.prepare(
      "INSERT INTO service_provider_ratings(provider_id, review_count, rating_sum, updated_at) "
      "SELECT ?1, COUNT(*), COALESCE(SUM(rating), 0), ?2 FROM reviews WHERE provider_id = ?1 AND "
      "status = 'VISIBLE' ON CONFLICT(provider_id) DO UPDATE SET review_count = "
      "excluded.review_count, rating_sum = excluded.rating_sum, updated_at = excluded.updated_at");
  if (!upsert || !upsert->bind(1, provider_id).bind(2, at).run())
    return std::unexpected(internal_failure("recomputing the provider's rating"));
  return {};
}

// Brings the review's growth to what its state now earns: takes back the entry that stands
// for it and books the current rules' event for `rating` while the review is visible. A review
// that stays visible with the same rating keeps its entry: rule changes reach new events only.
ApiResult<void> settle_growth(Database& db, const AuditContext& actor, std::string_view actor_type,
                              const ReviewRow& before, std::string_view status, int64_t rating,
                              std::string_view why, int64_t at) {
  // Only visible to visible at the same rating is left alone. Hidden to deleted counts as a
  // change, but where no entry stands for the review it books nothing, since the target is not
  // visible either.
  bool same = before.status == "VISIBLE" && status == "VISIBLE" && before.rating == rating;
  // Starts from the stored points and follows each entry booked below. If a review holds 10, its
  // reversal is booked as -10 and the new rating earns 4, held goes 10, 0, 4.
  int64_t held = before.growth_points;
  if (!same) {
    auto rules = accounts::load_growth_rules(db);
    if (!rules)
      return std::unexpected(rules.error());
    accounts::GrowthBooking booking{.provider_id = before.provider_id,
                                    .actor_name = actor.actor_name,
                                    .actor_type = std::string(actor_type),
                                    .review_id = before.id,
                                    .at = at};
    auto standing = accounts::standing_review_entry(db, before.id);
    if (!standing)
      return std::unexpected(standing.error());
    if (*standing) {
      booking.reverses = *standing;
      booking.reason = std::string(why) + "：冲正原评价成长值";
      auto entry = accounts::book_growth(db, *rules, booking);
      if (!entry)
        return std::unexpected(entry.error());
      held += entry->points;
    }
    if (status == "VISIBLE") {
      // Without the reset, the second entry would still point at the entry just reversed. The
      // event name carries the rating: 4 gives REVIEW_4_STAR, which is looked up in the rules
      // loaded above.
      booking.reverses.reset();
      booking.event_type = growth_event_type(rating);
      booking.points = rules->points_for(booking.event_type);
      booking.reason = std::string(why);
      auto entry = accounts::book_growth(db, *rules, booking);
      if (!entry)
        return std::unexpected(entry.error());
      held += entry->points;
    }
  }
  // Runs for an unchanged review too and then writes the same points back. The rating is
  // recomputed from the table, so the caller has to have stored the new status and rating by now;
  // change_review and submit_review both do.
  auto update = db.prepare("UPDATE reviews SET growth_points = ?2 WHERE id = ?1");
  if (!update || !update->bind(1, before.id).bind(2, held).run())
    return std::unexpected(internal_failure("recording the review's growth"));
  return recompute_rating(db, before.provider_id, at);
}

// Moves the review to `status` with `rating` and `content`, and settles growth and rating.
// The caller has checked the move and raised the version.
ApiResult<void> change_review(Database& db, const AuditContext& actor, const ReviewRow& before,
                              std::string_view status, int64_t rating, std::string_view content,
                              std::string_view reason, std::string_view why, int64_t at) {
  // ?2 and ?6 each serve twice: a move to DELETED stamps deleted_at with the moderation time, and
  // other moves keep what is there. The row is updated before settle_growth, which still compares
  // against the old values in before.
  auto update = db.prepare(
      "UPDATE reviews SET status = ?2, rating = ?3, content = ?4, moderation_reason = ?5, "
      "moderated_at = ?6, deleted_at = CASE WHEN ?2 = 'DELETED' THEN ?6 ELSE deleted_at END "
      "WHERE id = ?1");
  if (!update || !update->bind(1, before.id)
                      .bind(2, status)
                      .bind(3, rating)
                      .bind(4, content)
                      .bind(5, reason)
                      .bind(6, at)
                      .run())
    return std::unexpected(internal_failure("changing the review"));
  return settle_growth(db, actor, "ADMIN", before, status, rating, why, at);
}

// ---- records ----

constexpr const char* kReviewColumns =
    "r.id, r.document_id, r.version, o.document_id, o.order_no, sp.document_id, "
    "sp.display_name, sp.provider_no, ow.nickname, o.owner_no, r.is_anonymous, r.rating, "
    "r.content, r.status, r.submitted_at";
// What the columns read beside the review; a list joins it to the rows it shows only, so its
// count reads the review indexes alone.
constexpr const char* kReviewJoins =
    "LEFT JOIN orders o ON o.id = r.order_id LEFT JOIN service_providers sp ON sp.id = "
    "r.provider_id LEFT JOIN owners ow ON ow.owner_no = o.owner_no";

// Reads columns by position, so this and kReviewColumns have to change together; column 0, the row
// id, stays out of the answer. The owner's nickname and number may be NULL after the LEFT JOINs
// and are then sent as null.
nlohmann::json review_json(const Statement& row) {
  return {{"documentId", row.text_at(1)},
          {"version", row.int_at(2)},
          {"orderId", row.text_at(3)},
          {"orderNo", row.text_at(4)},
          {"order", {{"documentId", row.text_at(3)}, {"orderNo", row.text_at(4)}}},
          {"serviceProvider",
           {{"documentId", row.text_at(5)},
            {"displayName", row.text_at(6)},
            {"serviceProviderNo", row.text_at(7)}}},
          {"owner", {{"nickname", text_or_null(row, 8)}, {"ownerNo", text_or_null(row, 9)}}},
          {"isAnonymous", row.int_at(10) != 0},
          {"rating", row.int_at(11)},
          {"content", row.text_at(12)},
          {"status", row.text_at(13)},
          {"submittedAt", iso_time(row.int_at(14))}};
}

// moderate_review calls this before its commit, on the same connection, so the record shows the
// change just made.
ApiResult<nlohmann::json> review_record(Database& db, int64_t id) {
  auto row = db.prepare(std::string("SELECT ") + kReviewColumns + " FROM reviews r " +
                        kReviewJoins + " WHERE r.id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, id).step())
    return std::unexpected(review_not_found());
  nlohmann::json out = review_json(*row);
  row->reset();
  return out;
}

// appeal_json reads positions 1 to 24 by number, so a column added in the middle shifts every
// index after it; one added at the end moves none.
constexpr const char* kAppealColumns =
    "a.id, a.document_id, a.appeal_no, a.appeal_index, a.version, a.status, a.expected_action, "
    "a.reason, a.original_rating, a.original_content, a.suggested_rating, a.suggested_content, "
    "a.submitted_at, r.document_id, o.document_id, o.order_no, sp.document_id, sp.display_name, "
    "sp.provider_no, a.applied_action, a.resolved_rating, a.resolved_content, "
    "a.decision_reason, a.decided_by_name, a.decided_at";
constexpr const char* kAppealJoins =
    "LEFT JOIN reviews r ON r.id = a.review_id LEFT JOIN orders o ON o.id = r.order_id LEFT "
    "JOIN service_providers sp ON sp.id = a.provider_id";

nlohmann::json appeal_json(const Statement& row) {
  return {{"documentId", row.text_at(1)},
          {"appealNo", row.text_at(2)},
          {"appealIndex", row.int_at(3)},
          {"version", row.int_at(4)},
          {"status", row.text_at(5)},
          {"expectedAction", text_or_null(row, 6)},
          {"reason", row.text_at(7)},
          {"originalRatingSnapshot", row.int_at(8)},
          {"originalContentSnapshot", row.text_at(9)},
          {"suggestedRating", int_or_null(row, 10)},
          {"suggestedContent", text_or_null(row, 11)},
          {"submittedAt", iso_time(row.int_at(12))},
          {"review",
           {{"documentId", row.text_at(13)},
            {"order", {{"documentId", row.text_at(14)}, {"orderNo", row.text_at(15)}}}}},
          {"serviceProvider",
           {{"documentId", row.text_at(16)},
            {"displayName", row.text_at(17)},
            {"serviceProviderNo", row.text_at(18)}}},
          {"appliedAction", text_or_null(row, 19)},
          {"resolvedRating", int_or_null(row, 20)},
          {"resolvedContent", text_or_null(row, 21)},
          {"decisionReason", text_or_null(row, 22)},
          {"decidedByNameSnapshot", text_or_null(row, 23)},
          {"decidedAt", time_or_null(row, 24)}};
}

ApiResult<nlohmann::json> appeal_record(Database& db, int64_t id) {
  auto row = db.prepare(std::string("SELECT ") + kAppealColumns + " FROM review_appeals a " +
                        kAppealJoins + " WHERE a.id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, id).step())
    return std::unexpected(appeal_not_found());
  nlohmann::json out = appeal_json(*row);
  row->reset();
  return out;
}

// Business numbers are upper case; an operator may type them in either case.
std::string upper_ascii(std::string text) {
  // Only a to z change, so v123456 becomes V123456 and the bytes of other UTF-8 characters are
  // left intact. SQLite compares text by case unless told otherwise, which is why the provider
  // filters need this.
  for (char& c : text)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// ---- lists ----

constexpr SortKey kReviewSorts[] = {{"submittedAt", "r.submitted_at", "r.id"}};

ApiResult<ApiReply> list_reviews(RequestContext& ctx) {
  static const std::vector<std::string> kStatuses = {"VISIBLE", "HIDDEN", "DELETED"};
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kReviewSorts, "submittedAt:desc");
  auto provider = query.text("serviceProviderNo", {.required = false, .max_chars = 40});
  auto rating = query.integer("rating", 1, 5, Presence::kOptional);
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // Compared only when both ends parsed. Equal ends are allowed, and since both conditions below
  // include their bound, they select that one millisecond.
  if (from && to && *to < *from)
    query.refuse("to", "结束时间不能早于开始时间");
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  ListQuery list(kReviewColumns, "FROM reviews r");
  list.joined(kReviewJoins).memoized("reviews");
  // An unknown number makes the subquery NULL, which equals nothing, so the list comes back empty
  // instead of failing.
  if (provider && !provider->empty())
    list.where("r.provider_id = (SELECT id FROM service_providers WHERE provider_no = ?)",
               {upper_ascii(*provider)});
  if (rating)
    list.where("r.rating = ?", {*rating});
  if (status)
    list.where("r.status = ?", {*status});
  if (from)
    list.where("r.submitted_at >= ?", {*from});
  if (to)
    list.where("r.submitted_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, review_json);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// Pending appeals first and oldest first, so the queue is worked in arrival order; decided
// ones after them, the latest first.
constexpr SortKey kAppealSorts[] = {
    {"queue",
     "CASE WHEN a.status = 'PENDING' THEN 0 ELSE 1 END ASC, CASE WHEN a.status = 'PENDING' "
     "THEN a.submitted_at ELSE -a.submitted_at END",
     "a.id"}};

// Works like list_reviews with the queue as its order. Pending appeals submitted at 100 and 200
// and decided ones submitted at 50 and 150 come out as 100, 200, 150, 50: the first key puts the
// pending ones in front, and the negated time turns the rest round.
ApiResult<ApiReply> list_appeals(RequestContext& ctx) {
  static const std::vector<std::string> kStatuses = {"PENDING", "UPHELD", "REJECTED"};
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kAppealSorts, "queue");
  auto provider = query.text("serviceProviderNo", {.required = false, .max_chars = 40});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  ListQuery list(kAppealColumns, "FROM review_appeals a");
  list.joined(kAppealJoins).memoized("review appeals");
  if (provider && !provider->empty())
    list.where("a.provider_id = (SELECT id FROM service_providers WHERE provider_no = ?)",
               {upper_ascii(*provider)});
  if (status) {
    // With the status pinned, the sort on submitted_at and id follows review_appeals_queue, which
    // SQLite can walk in either direction; the CASE expressions of the general order match no
    // index in the schema below.
    list.where("a.status = ?", {*status});
    // One status: the same order by the queue index alone.
    request->order_by =
        *status == "PENDING" ? "a.submitted_at ASC, a.id ASC" : "a.submitted_at DESC, a.id DESC";
  }
  auto page = list.run(ctx.db, *request, appeal_json);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// ---- moderation ----

ApiResult<ApiReply> set_visibility(RequestContext& ctx) {
  // DELETED is not a target here, so this route cannot delete; delete_review passes that status
  // itself.
  static const std::vector<std::string> kTargets = {"HIDDEN", "VISIBLE"};
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason", 1000);
  auto status = body.enumeration("status", kTargets);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto record =
      moderate_review(ctx.db, audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id),
                      ctx.route.param("reviewId"), *status, *reason, *expected);
  if (!record)
    return std::unexpected(record.error());
  return data_reply(std::move(*record));
}

// Takes no status from the body: the target is fixed to DELETED, and moderation_refusal lets no
// review leave that state afterwards.
ApiResult<ApiReply> delete_review(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason", 1000);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto record =
      moderate_review(ctx.db, audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id),
                      ctx.route.param("reviewId"), "DELETED", *reason, *expected);
  if (!record)
    return std::unexpected(record.error());
  return data_reply(std::move(*record));
}

// ---- appeals ----

ApiResult<ApiReply> decide_appeal_route(RequestContext& ctx) {
  static const std::vector<std::string> kDecisions = {"REJECT", "UPHOLD"};
  static const std::vector<std::string> kActions = {"DELETE", "MODIFY_RATING", "MODIFY_CONTENT",
                                                    "MODIFY_BOTH"};
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto decision = body.enumeration("decision", kDecisions);
  auto reason = body.reason("reason");
  auto expected = body.version("expectedVersion");
  std::optional<std::string> action_code;
  std::optional<int64_t> rating;
  std::optional<std::string> content;
  AppealAction action;
  // An optional without a value compares unequal to UPHOLD, so a missing or bad decision skips
  // this block and is reported along with the other fields.
  if (decision == "UPHOLD") {
    action_code = body.enumeration("appliedAction", kActions);
    // The dereference relies on kActions holding only codes that appeal_action knows; a code added
    // to the list has to be added there as well.
    if (action_code)
      action = *appeal_action(*action_code);
  }
  // A value the decision does not use is refused rather than silently dropped.
  if (action.needs_rating)
    rating = body.integer("resolvedRating", 1, 5);
  else if (body.has("resolvedRating"))
    body.refuse("resolvedRating", "当前处理动作不修改星级");
  if (action.needs_content)
    content = body.text("resolvedContent", {.required = true, .max_chars = 2000});
  else if (body.has("resolvedContent"))
    body.refuse("resolvedContent", "当前处理动作不修改评价文字");
  if (decision != "UPHOLD" && body.has("appliedAction"))
    body.refuse("appliedAction", "驳回申诉时不执行处理动作");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Filled by position. decide_appeal reads applied_action without a check when the decision is
  // UPHOLD, and the verdict above makes sure it is set by then.
  AppealDecision input{*decision, *reason, *expected, action_code, rating, content};
  auto record = decide_appeal(ctx.db, audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id),
                              ctx.route.param("appealId"), input);
  if (!record)
    return std::unexpected(record.error());
  return data_reply(std::move(*record));
}

// ---- review window ----

bool has_review(Database& db, int64_t order_id) {
  // Any status counts, so a hidden or deleted review still blocks a second one and a window reset.
  // order_id is UNIQUE in reviews, so at most one row can match.
  auto row = db.prepare("SELECT 1 FROM reviews WHERE order_id = ?1");
  bool found = row && row->bind(1, order_id).step();
  if (row)
    row->reset();
  return found;
}

// Gives an order without a review a new period for one. Version check, state check, window,
// timeline, order timestamp and audit entry share one transaction, and an error at any step
// returns before the commit.
ApiResult<ApiReply> reset_window(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  auto order = orders::load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  // The version is raised before the state is judged, so a client with a stale order gets the
  // version conflict first. A refusal further down returns before commit(), so the raise is not
  // committed with it.
  auto bumped = bump_version(ctx.db, orders::kOrderTable, order->document_id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  if ((order->status != "COMPLETED" && order->status != "PARTIALLY_REFUNDED") ||
      has_review(ctx.db, order->id))
    return std::unexpected(state_conflict("当前订单不符合“已完成/部分退款且尚未评价”的重置条件。"));
  // The length comes from the live configuration at the moment of the reset, and the new deadline
  // counts from now, not from the old one: with 7 days it is now + 604,800,000 ms.
  auto days = configuration::live_integer(ctx.db, "SERVICE_PROVIDER_REVIEW", "reviewWindowDays");
  if (!days)
    return std::unexpected(internal_failure("reading the review window: " + days.error()));
  int64_t deadline = now + *days * kDayMs;
  // With no row for the order, the insert stores a count of 1. A later reset hits the conflict,
  // where the bare reset_count is the stored value and excluded is the new row, so 1 becomes 2.
  auto window = ctx.db.prepare(
      "INSERT INTO order_review_windows(order_id, deadline_at, reset_count, reset_at) "
      "VALUES(?1, ?2, 1, ?3) ON CONFLICT(order_id) DO UPDATE SET deadline_at = "
      "excluded.deadline_at, reset_count = reset_count + 1, reset_at = excluded.reset_at");
  if (!window || !window->bind(1, order->id).bind(2, deadline).bind(3, now).run())
    return std::unexpected(internal_failure("restarting the review window"));
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  // The order's status does not move, so it stands on both sides of the timeline entry; the entry
  // is there for the reason and the actor's name.
  if (auto r = orders::append_timeline(ctx.db, order->id, order->status, order->status,
                                       "重置评价期限：" + *reason, audit.actor_name, now);
      !r)
    return std::unexpected(r.error());
  auto touch = ctx.db.prepare("UPDATE orders SET updated_at = ?2 WHERE id = ?1");
  if (!touch || !touch->bind(1, order->id).bind(2, now).run())
    return std::unexpected(internal_failure("touching the order"));
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "REVIEW_WINDOW_RESET";
  entry.action_label = "重置订单评价期限";
  entry.target = {"ORDER", order->order_no, order->order_no, order->document_id};
  entry.reason = *reason;
  entry.before = {{"version", order->version}};
  entry.after = {{"version", *bumped}, {"reviewDeadlineAt", iso_time(deadline)}};
  // The audit entry is written inside the transaction, and its failure ends the request before the
  // commit, so no reset is committed without its entry.
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return data_reply({{"orderId", order->document_id},
                     {"orderNo", order->order_no},
                     {"version", *bumped},
                     {"reviewDeadlineAt", iso_time(deadline)}});
}

}  // namespace

// ---- reads other domains use ----

nlohmann::json order_review(Database& db, int64_t order_id) {
  // Returns JSON null when the order has no review. A hidden or deleted review is returned as
  // well, so a caller that should not show it has to look at the status.
  auto row = db.prepare("SELECT document_id, rating, status FROM reviews WHERE order_id = ?1");
  if (!row || !row->bind(1, order_id).step())
    return nullptr;
  nlohmann::json out = {
      {"id", row->text_at(0)}, {"rating", row->int_at(1)}, {"status", row->text_at(2)}};
  row->reset();
  return out;
}

nlohmann::json public_rating(Database& db, int64_t provider_id) {
  auto row = db.prepare(
      "SELECT review_count, rating_sum FROM service_provider_ratings WHERE provider_id = ?1");
  // A provider without a row keeps 0 and 0, for which average_hundredths has no value, so the
  // average is sent as null rather than as 0.
  int64_t count = 0, sum = 0;
  if (row && row->bind(1, provider_id).step()) {
    count = row->int_at(0);
    sum = row->int_at(1);
    row->reset();
  }
  auto hundredths = average_hundredths(sum, count);
  // A stored count of 3 and sum of 13 give 433, sent as 4.33; the rounding is done in integers
  // first, and only the last division uses a double.
  return {{"averageRating", hundredths ? nlohmann::json(static_cast<double>(*hundredths) / 100.0)
                                       : nlohmann::json(nullptr)},
          {"reviewCount", count}};
}

// Moves a review to another status with its rating and content kept; both console routes for
// moderation come here. The order is load, version check, move check, change, audit, read back,
// commit, and an error at any step returns before the commit.
ApiResult<nlohmann::json> moderate_review(Database& db, const AuditContext& audit,
                                          std::string_view review_document_id, std::string_view to,
                                          std::string_view reason, int64_t expected_version) {
  // A zero at_ms means the context sets no time. The one value of now then goes to the review, the
  // ledger and the rating alike.
  int64_t now = audit.at_ms ? audit.at_ms : now_millis();
  Transaction tx(db);
  auto review = load_review(db, review_document_id);
  if (!review)
    return std::unexpected(review.error());
  if (auto bumped = bump_version(db, kReviews, review->id, expected_version); !bumped)
    return std::unexpected(bumped.error());
  if (auto refusal = moderation_refusal(review->status, to))
    return std::unexpected(state_conflict(*refusal));
  const char* label = to == "HIDDEN" ? "隐藏评价" : to == "VISIBLE" ? "恢复评价" : "软删除评价";
  if (auto r = change_review(db, audit, *review, to, review->rating, review->content, reason, label,
                             now);
      !r)
    return std::unexpected(r.error());
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = to == "DELETED" ? "REVIEW_DELETE" : "REVIEW_VISIBILITY";
  entry.action_label = label;
  entry.target = {"REVIEW", review->order_no, review->order_no, review->document_id};
  entry.reason = std::string(reason);
  entry.before = {{"status", review->status}, {"version", review->version}};
  entry.after = {{"status", to}, {"version", review->version + 1}};
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  auto record = review_record(db, review->id);
  if (!record)
    return std::unexpected(record.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return record;
}

// Closes a pending appeal and, if it is upheld, applies the action to the review; appeal, review,
// ledger, rating and audit entry are committed together. The expected version is the appeal's, not
// the review's. With the decision UPHOLD the input must carry an applied_action that appeal_action
// knows.
ApiResult<nlohmann::json> decide_appeal(Database& db, const AuditContext& audit,
                                        std::string_view appeal_document_id,
                                        const AppealDecision& input) {
  int64_t now = audit.at_ms ? audit.at_ms : now_millis();
  Transaction tx(db);
  auto found = db.prepare(
      "SELECT a.id, a.status, a.appeal_no, r.document_id FROM review_appeals a JOIN reviews r ON "
      "r.id = a.review_id WHERE a.document_id = ?1");
  if (!found)
    return std::unexpected(internal_failure(found.error()));
  if (!found->bind(1, appeal_document_id).step())
    return std::unexpected(appeal_not_found());
  int64_t id = found->int_at(0);
  std::string status = found->text_at(1), appeal_no = found->text_at(2);
  std::string review_document = found->text_at(3);
  found->reset();
  if (auto bumped = bump_version(db, kAppeals, id, input.expected_version); !bumped)
    return std::unexpected(bumped.error());
  // UPHELD and REJECTED are final here: a second decision is refused even with the current
  // version, so the action cannot run a second time.
  if (status != "PENDING")
    return std::unexpected(state_conflict("该申诉已处理，请刷新后查看"));
  // Loaded for a rejection as well, since the audit entry below records the rating.
  auto review = load_review(db, review_document);
  if (!review)
    return std::unexpected(review.error());
  std::string outcome = input.decision == "UPHOLD" ? "UPHELD" : "REJECTED";
  if (input.decision == "UPHOLD") {
    // Only upholding needs a review that is not deleted; an appeal whose review has since been
    // deleted can still be rejected.
    if (review->status == "DELETED")
      return std::unexpected(state_conflict("评价已软删除，申诉无法再执行处理动作"));
    // The request carries no review version, so this one is raised without a comparison. A console
    // that still holds the old number then fails its own version check instead of overwriting the
    // result.
    auto raise = db.prepare("UPDATE reviews SET version = version + 1 WHERE id = ?1");
    if (!raise || !raise->bind(1, review->id).run())
      return std::unexpected(internal_failure("raising the review version"));
    std::string why = "评价申诉 " + appeal_no + " 成立";
    // Deleting keeps rating and content; the other actions keep the status, so a hidden review
    // that is changed stays hidden and earns no points. A value the action does not set falls back
    // to the present one: MODIFY_RATING from 1 to 4 leaves the text as it is and, on a visible
    // review, reverses the standing entry and books REVIEW_4_STAR.
    auto r = appeal_action(*input.applied_action)->deletes
                 ? change_review(db, audit, *review, "DELETED", review->rating, review->content,
                                 input.reason, why, now)
                 : change_review(db, audit, *review, review->status,
                                 input.resolved_rating.value_or(review->rating),
                                 input.resolved_content.value_or(review->content), input.reason,
                                 why, now);
    if (!r)
      return std::unexpected(r.error());
  }
  auto update = db.prepare(
      "UPDATE review_appeals SET status = ?2, applied_action = ?3, resolved_rating = ?4, "
      "resolved_content = ?5, decision_reason = ?6, decided_by_name = ?7, decided_at = ?8 WHERE "
      "id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, id).bind(2, outcome).bind(3, input.applied_action);
  // A parameter with no value bound is NULL in SQLite, so resolved_rating stays empty for a
  // rejection and for actions that leave the rating alone.
  if (input.resolved_rating)
    update->bind(4, *input.resolved_rating);
  update->bind(5, input.resolved_content)
      .bind(6, input.reason)
      .bind(7, audit.actor_name)
      .bind(8, now);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure("deciding the appeal"));
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "REVIEW_APPEAL_DECISION";
  entry.action_label = "处理评价申诉";
  entry.target = {"REVIEW_APPEAL", appeal_no, appeal_no, std::string(appeal_document_id)};
  entry.reason = input.reason;
  // review was loaded before change_review ran, so this is the old rating even when the table
  // already has the new one.
  entry.before = {{"status", status}, {"rating", review->rating}};
  entry.after = {{"status", outcome},
                 {"appliedAction", input.applied_action ? *input.applied_action : "NONE"}};
  if (input.resolved_rating)
    entry.after["resolvedRating"] = *input.resolved_rating;
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  auto record = appeal_record(db, id);
  if (!record)
    return std::unexpected(record.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return record;
}

// ---- steps outside the console ----

ApiResult<std::string> submit_review(Database& db, const AuditContext& ctx,
                                     std::string_view order_document_id, const ReviewInput& input) {
  // Checked here for a message that names the field; the CHECK on reviews.rating would refuse the
  // same values only as a failed insert. The rating also picks the ledger event.
  if (input.rating < 1 || input.rating > 5)
    return std::unexpected(validation_error("评分必须是 1 到 5 的整数", {"rating"}));
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  auto order = orders::load_order(db, order_document_id);
  if (!order)
    return std::unexpected(order.error());
  // The assigned provider is required as well, because provider_id is NOT NULL and the growth is
  // booked to that provider.
  if ((order->status != "COMPLETED" && order->status != "PARTIALLY_REFUNDED") ||
      !order->assigned_provider_id)
    return std::unexpected(state_conflict("只有已完成或部分退款的订单可以评价"));
  if (has_review(db, order->id))
    return std::unexpected(state_conflict("该订单已有评价"));
  std::string document_id = crypto::uuid_v4();
  auto insert = db.prepare(
      "INSERT INTO reviews(document_id, order_id, provider_id, is_anonymous, rating, content, "
      "status, submitted_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'VISIBLE', ?7) RETURNING id");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, document_id).bind(2, order->id).bind(3, *order->assigned_provider_id);
  insert->bind(4, int64_t{input.anonymous}).bind(5, input.rating).bind(6, input.content);
  // RETURNING makes the insert yield a row, so step() is true on success and the new id is read
  // from it. The reset() after that finishes the INSERT before the later statements and the
  // commit.
  if (!insert->bind(7, now).step())
    return std::unexpected(internal_failure("writing the review: " + insert->error()));
  int64_t id = insert->int_at(0);
  insert->reset();
  // NEW is not a stored status: it stands for no earlier state. Were it VISIBLE with the same
  // rating, settle_growth would see no change and book nothing. Version 1 and 0 points match the
  // column defaults of the row just inserted.
  ReviewRow fresh{id,
                  document_id,
                  1,
                  "NEW",
                  input.rating,
                  input.content,
                  *order->assigned_provider_id,
                  0,
                  order->id,
                  order->order_no};
  // No entry stands for the fresh review, so this books one event, REVIEW_5_STAR for a rating of
  // 5, and then recounts the provider's rating with the new row in it.
  if (auto r = settle_growth(db, ctx, "OWNER", fresh, "VISIBLE", input.rating,
                             "订单 " + order->order_no + " 收到评价", now);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return document_id;
}

// Files an appeal against a review that is not deleted; a hidden one may be appealed. The rating
// and content are copied into the appeal, so it keeps what it was about after the review changes.
// The review itself is not touched.
ApiResult<std::string> submit_appeal(Database& db, const AuditContext& ctx,
                                     std::string_view review_document_id,
                                     const AppealInput& input) {
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  auto review = load_review(db, review_document_id);
  if (!review)
    return std::unexpected(review.error());
  if (review->status == "DELETED")
    return std::unexpected(state_conflict("已删除的评价不能申诉"));
  if (input.expected_action && !appeal_action(*input.expected_action))
    return std::unexpected(validation_error("不支持的申诉诉求", {"expectedAction"}));
  std::string document_id = crypto::uuid_v4();
  // appeal_no is NOT NULL and UNIQUE but is built from the row id, which exists only after the
  // insert, so the document id ?1 fills it until the UPDATE below. appeal_index is the count of
  // the review's earlier appeals plus 1: after two appeals the next gets 3.
  auto insert = db.prepare(
      "INSERT INTO review_appeals(document_id, appeal_no, appeal_index, review_id, provider_id, "
      "status, expected_action, reason, original_rating, original_content, suggested_rating, "
      "suggested_content, submitted_at) VALUES(?1, ?1, (SELECT COUNT(*) + 1 FROM review_appeals "
      "WHERE review_id = ?2), ?2, ?3, 'PENDING', ?4, ?5, ?6, ?7, ?8, ?9, ?10) RETURNING id");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, document_id).bind(2, review->id).bind(3, review->provider_id);
  insert->bind(4, input.expected_action).bind(5, input.reason).bind(6, review->rating);
  insert->bind(7, review->content);
  if (input.suggested_rating)
    insert->bind(8, *input.suggested_rating);
  insert->bind(9, input.suggested_content).bind(10, now);
  if (!insert->step())
    return std::unexpected(internal_failure("writing the appeal: " + insert->error()));
  int64_t id = insert->int_at(0);
  insert->reset();
  // Replaces the temporary number in the same transaction; a row id of 7 goes into numbered() as
  // 100,007.
  auto number = db.prepare("UPDATE review_appeals SET appeal_no = ?2 WHERE id = ?1");
  if (!number || !number->bind(1, id).bind(2, numbered("RA", 100'000 + id)).run())
    return std::unexpected(internal_failure("numbering the appeal"));
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return document_id;
}

std::expected<void, std::string> create_schema(Database& db) {
  // IF NOT EXISTS makes the script repeatable, but it leaves an existing table as it is, so a
  // changed column here does not reach a database that already has the table. The CHECK lists
  // repeat the status and action codes used in the code above and have to be extended with them; a
  // NULL action passes its CHECK.
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS reviews (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  version INTEGER NOT NULL DEFAULT 1,
  order_id INTEGER NOT NULL UNIQUE REFERENCES orders(id),
  provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  is_anonymous INTEGER NOT NULL DEFAULT 0,
  rating INTEGER NOT NULL CHECK (rating BETWEEN 1 AND 5),
  content TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL CHECK (status IN ('VISIBLE', 'HIDDEN', 'DELETED')),
  -- The points the review holds in the growth ledger now (0 unless visible).
  growth_points INTEGER NOT NULL DEFAULT 0,
  submitted_at INTEGER NOT NULL,
  moderation_reason TEXT,
  moderated_at INTEGER,
  deleted_at INTEGER);
CREATE INDEX IF NOT EXISTS reviews_submitted ON reviews(submitted_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS reviews_status ON reviews(status, submitted_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS reviews_rating ON reviews(rating, submitted_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS reviews_provider ON reviews(provider_id, status, rating);
CREATE TABLE IF NOT EXISTS review_appeals (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  appeal_no TEXT NOT NULL UNIQUE,
  appeal_index INTEGER NOT NULL DEFAULT 1,
  version INTEGER NOT NULL DEFAULT 1,
  review_id INTEGER NOT NULL REFERENCES reviews(id),
  provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'UPHELD', 'REJECTED')),
  expected_action TEXT CHECK (expected_action IN ('DELETE', 'MODIFY_RATING', 'MODIFY_CONTENT', 'MODIFY_BOTH')),
  reason TEXT NOT NULL,
  original_rating INTEGER NOT NULL,
  original_content TEXT NOT NULL,
  suggested_rating INTEGER CHECK (suggested_rating BETWEEN 1 AND 5),
  suggested_content TEXT,
  submitted_at INTEGER NOT NULL,
  applied_action TEXT CHECK (applied_action IN ('DELETE', 'MODIFY_RATING', 'MODIFY_CONTENT', 'MODIFY_BOTH')),
  resolved_rating INTEGER,
  resolved_content TEXT,
  decision_reason TEXT,
  decided_by_name TEXT,
  decided_at INTEGER);
CREATE INDEX IF NOT EXISTS review_appeals_queue
  ON review_appeals(status, submitted_at, id);
CREATE INDEX IF NOT EXISTS review_appeals_provider
  ON review_appeals(provider_id, status, submitted_at);
-- The public rating over each provider's visible reviews, recomputed with every change.
CREATE TABLE IF NOT EXISTS service_provider_ratings (
  provider_id INTEGER PRIMARY KEY REFERENCES service_providers(id),
  review_count INTEGER NOT NULL,
  rating_sum INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS order_review_windows (
  order_id INTEGER PRIMARY KEY REFERENCES orders(id),
  deadline_at INTEGER NOT NULL,
  reset_count INTEGER NOT NULL DEFAULT 0,
  reset_at INTEGER);
)sql");
}

// Binds operation names to the console handlers above; submit_review and submit_appeal get no
// route here and are called as functions.
void register_routes(RouteRegistry& routes, ModuleServices& /*services*/) {
  routes.add("admin_get_admin_esports_v1_reviews", {list_reviews});
  routes.add("admin_post_admin_esports_v1_reviews_reviewId_visibility", {set_visibility});
  routes.add("admin_post_admin_esports_v1_reviews_reviewId_deletion", {delete_review});
  routes.add("admin_get_admin_esports_v1_review_appeals", {list_appeals});
  routes.add("admin_post_admin_esports_v1_review_appeals_appealId_decision", {decide_appeal_route});
  routes.add("admin_post_admin_esports_v1_orders_orderId_review_window_reset", {reset_window});
}

const DomainModule kModule{.name = "reviews",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::reviews
