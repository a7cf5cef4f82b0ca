// The three request queues: their schema, lists and reads, the operators' decisions, and the
// owner's and invitee's answers and the expiries as module functions.
#include "orders/order_requests.h"

#include <array>
#include <span>

#include "configuration/configuration_store.h"
#include "configuration/dictionary_cache.h"
#include "crypto.h"
#include "list_page.h"
#include "orders/order_detail.h"
#include "orders/orders.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

// Serves three queues of requests about an order's providers: changes of the designated provider,
// owner reassignments and collaborations. List and read handlers turn joined rows into JSON by
// column position. The operators' commands validate the body, open a transaction, check the
// version and status, write the request with its audit entry, and reload it for the reply before
// the commit. Due expiries are written before change and collaboration requests are read or
// decided, so stored statuses can be relied on. The owner's and invitee's answers are functions
// without a route here, and the schema step must run before the handlers.
struct AddedColumn {
  const char* table;
  const char* name;
  const char* definition;
};
// The request tables predate these columns; adding them in place keeps an existing data
// folder's rows.
constexpr std::array<AddedColumn, 12> kAddedColumns = {{
    {"service_provider_change_requests", "version", "INTEGER NOT NULL DEFAULT 1"},
    {"service_provider_change_requests", "proposed_deadline_at", "INTEGER"},
    {"service_provider_change_requests", "requested_by_name", "TEXT"},
    {"service_provider_change_requests", "response_note", "TEXT"},
    {"service_provider_change_requests", "responded_at", "INTEGER"},
    {"service_provider_change_requests", "forced_reason", "TEXT"},
    {"service_provider_change_requests", "forced_by_name", "TEXT"},
    {"owner_reassignment_requests", "current_provider_id", "INTEGER"},
    {"owner_reassignment_requests", "responded_by_name", "TEXT"},
    {"owner_reassignment_requests", "applied_at", "INTEGER"},
    {"owner_reassignment_requests", "withdraw_reason", "TEXT"},
    {"owner_reassignment_requests", "withdrawn_at", "INTEGER"},
}};

std::expected<bool, std::string> has_column(Database& db, const char* table, const char* name) {
  auto info =
      db.prepare(std::string("SELECT 1 FROM pragma_table_info('") + table + "') WHERE name = ?1");
  if (!info)
    return std::unexpected(info.error());
  info->bind(1, name);
  bool found = info->step();
  // A step that returns no row can mean a missing column or a failed read. The error check tells
  // them apart, so a failure is not taken as a reason to add the column.
  if (!info->error().empty())
    return std::unexpected(info->error());
  return found;
}

// Keeps an unset time as JSON null; read as a plain integer, a NULL column would turn into the
// start of 1970.
nlohmann::json time_or_null(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json(nullptr)
                             : nlohmann::json(iso_time(row.int_at(column)));
}
nlohmann::json text_or_null(const Statement& row, int column) {
  auto text = row.optional_text_at(column);
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}
// Keeps a missing provider apart from a real id, as a plain integer read would give 0 for NULL.
std::optional<int64_t> id_or_none(const Statement& row, int column) {
  if (row.is_null(column))
    return std::nullopt;
  return row.int_at(column);
}

ApiError change_request_not_found() {
  return make_error(404, "SERVICE_PROVIDER_CHANGE_REQUEST_NOT_FOUND", "指定打手更换申请不存在");
}
ApiError collaboration_request_not_found() {
  return make_error(404, "COLLABORATION_REQUEST_NOT_FOUND", "协作打手申请不存在");
}

// A stale request version is answered with the same conflict code as a stale order version, so a
// client handles both in one way.
constexpr VersionedTable kChangeRequests{
    "service_provider_change_requests", "id", kOrderVersionConflict,
    "SERVICE_PROVIDER_CHANGE_REQUEST_NOT_FOUND", "指定打手更换申请不存在"};
constexpr VersionedTable kCollaborationRequests{
    "collaboration_requests", "id", kOrderVersionConflict, "COLLABORATION_REQUEST_NOT_FOUND",
    "协作打手申请不存在"};

// ---- change requests ----

constexpr const char* kChangeColumns =
    "r.id, r.document_id, r.request_no, r.version, r.status, o.document_id, o.order_no, "
    "o.title, o.status, r.original_provider_id, r.proposed_provider_id, r.reason, "
    "r.proposed_deadline_at, r.requested_by_name, r.requested_at, r.expires_at, "
    "r.response_note, r.responded_at, r.forced_reason, r.forced_by_name, r.forced_at";
// The joined order supplies the document id, number, title and status shown with the request, and
// the list's order filter uses its alias o.
constexpr const char* kChangeFrom =
    "FROM service_provider_change_requests r JOIN orders o ON o.id = r.order_id";

// The indexes follow kChangeColumns, so a column added in the middle shifts the ones after it.
// Column 0, the internal id, is left out of the reply. The status is worked out from the stored
// one, the expiry in column 15 and the present time.
nlohmann::json change_request_json(Database& db, const Statement& row) {
  nlohmann::json order = {{"documentId", row.text_at(5)},
                          {"orderNo", row.text_at(6)},
                          {"title", row.text_at(7)},
                          {"status", row.text_at(8)}};
  return {{"documentId", row.text_at(1)},
          {"requestNo", row.text_at(2)},
          {"version", row.int_at(3)},
          {"status", change_request_status_at(row.text_at(4), row.int_at(15), now_millis())},
          {"orderId", row.text_at(5)},
          {"order", std::move(order)},
          {"originalDesignatedServiceProvider", provider_summary(db, id_or_none(row, 9))},
          {"proposedServiceProvider", provider_summary(db, row.int_at(10))},
          {"reason", row.text_at(11)},
          {"proposedDeadlineAt", time_or_null(row, 12)},
          {"requestedByName", text_or_null(row, 13)},
          {"requestedAt", iso_time(row.int_at(14))},
          {"expiresAt", iso_time(row.int_at(15))},
          {"responseNote", text_or_null(row, 16)},
          {"respondedAt", time_or_null(row, 17)},
          {"forcedReason", text_or_null(row, 18)},
          {"forcedByName", text_or_null(row, 19)},
          {"forcedAt", time_or_null(row, 20)}};
}

// The reading the three lists share: the page, the order, the status and the time range.
struct RequestListQuery {
  ListRequest page;
  // The order's public document id. An empty parameter is stored as no value, so it lists requests
  // of every order instead of matching none.
  std::optional<std::string> order_id;
  std::optional<std::string> status;
  // Filled for callers that pass a list of types, which here is the collaboration list.
  std::optional<std::string> request_type;
  // Both ends of the range are inclusive, and either may be missing.
  std::optional<int64_t> from;
  std::optional<int64_t> to;
};

// Collects problems from the paging, filter and time parameters before it answers, so a client
// sees them together. The allowed statuses and types come from the caller because the three queues
// have different ones.
ApiResult<RequestListQuery> read_request_list(RequestContext& ctx, std::span<const SortKey> sorts,
                                              std::string_view default_sort,
                                              const std::vector<std::string>& statuses,
                                              const std::vector<std::string>& types = {}) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, sorts, default_sort);
  auto order_id = query.text("orderId", {.required = false, .max_chars = 64});
  auto status = query.enumeration("status", statuses, Presence::kOptional);
  std::optional<std::string> type;
  // Without a list of types the parameter is not read at all, and the filter stays empty.
  if (!types.empty())
    type = query.enumeration("requestType", types, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // Equal times are accepted and select that single instant; an end before the start is reported
  // on the "to" field.
  if (from && to && *to < *from)
    query.refuse("to", "结束时间不能早于开始时间");
  // The paging result is tested as well, because it is dereferenced below and holds nothing when
  // its own parameters were refused.
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  return RequestListQuery{
      *request, order_id && !order_id->empty() ? order_id : std::nullopt, status, type, from, to};
}

// The column name is joined into the SQL and comes from the calling code; the two times from the
// request are passed as bound values.
void filter_time(ListQuery& list, const RequestListQuery& input, const char* column) {
  if (input.from)
    list.where(std::string(column) + " >= ?", {*input.from});
  if (input.to)
    list.where(std::string(column) + " <= ?", {*input.to});
}

constexpr SortKey kRequestSorts[] = {{"requestedAt", "r.requested_at", "r.id"}};

ApiResult<ApiReply> list_change_requests(RequestContext& ctx) {
  static const std::vector<std::string> kStatuses = {"PENDING_OWNER", "APPROVED", "REJECTED",
                                                     "EXPIRED"};
  auto input = read_request_list(ctx, kRequestSorts, "requestedAt:desc", kStatuses);
  if (!input)
    return std::unexpected(input.error());
  // Expiry comes before the query because the filter compares the stored status. Otherwise a
  // request past its window would still be found under PENDING_OWNER, and be missing under
  // EXPIRED.
  if (auto r = expire_due_requests(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  ListQuery list(kChangeColumns, kChangeFrom);
  if (input->order_id)
    list.where("o.document_id = ?", {*input->order_id});
  if (input->status)
    list.where("r.status = ?", {*input->status});
  filter_time(list, *input, "r.requested_at");
  Database& db = ctx.db;
  // The callback takes the database along, since the provider summaries are looked up for each
  // row.
  auto page = list.run(db, input->page,
                       [&db](const Statement& row) { return change_request_json(db, row); });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), input->page);
}

// Shared by the read and by both commands. The commands call it inside their transaction, on the
// same connection, so it sees their uncommitted changes.
ApiResult<nlohmann::json> load_change_request(Database& db, std::string_view document_id) {
  auto row = db.prepare(std::string("SELECT ") + kChangeColumns + " " + kChangeFrom +
                        " WHERE r.document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, document_id).step())
    return std::unexpected(change_request_not_found());
  return change_request_json(db, *row);
}

ApiResult<ApiReply> get_change_request(RequestContext& ctx) {
  if (auto r = expire_due_requests(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  auto request = load_change_request(ctx.db, ctx.route.param("requestId"));
  if (!request)
    return std::unexpected(request.error());
  ApiReply reply;
  reply.data = std::move(*request);
  return reply;
}

// Opens a request for the owner to decide. The body is checked before the transaction starts; then
// come the order's version, its state, the provider and the deadline, in that order, and the first
// failure is returned. The request row, its number, the timeline entry and the audit entry are
// committed together.
ApiResult<ApiReply> create_change_request(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto provider = body.text("proposedServiceProviderId", {.max_chars = 64});
  auto reason = body.reason("reason");
  auto deadline = body.time("proposedDeadlineAt", Presence::kOptional);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  // The expected version is the order's, as the request does not exist yet. An operator working
  // from an outdated view is stopped here, before the state checks.
  auto bumped = bump_version(ctx.db, kOrderTable, order->document_id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  // The code below dereferences the designated provider, so it relies on this refusal to turn away
  // an order that has none.
  if (auto refusal =
          change_request_refusal(order->status, order->designated_provider_id.has_value()))
    return std::unexpected(*refusal);
  int64_t now = now_millis();
  auto provider_id = provider_id_of(ctx.db, *provider);
  // The checks run from left to right, so the id is used only once it is known. An unknown
  // provider, the one already designated and one that is no candidate for the order get the same
  // 422.
  if (!provider_id || *provider_id == *order->designated_provider_id ||
      !is_candidate(ctx.db, order->id, *provider_id)) {
    return std::unexpected(
        make_error(422, "DISPATCH_PROVIDER_NOT_CANDIDATE", "所选打手当前不符合该订单承接条件"));
  }
  // A deadline equal to the present moment is refused too, as no time would be left for the
  // service.
  if (deadline && *deadline <= now) {
    return std::unexpected(
        make_error(422, "ORDER_DEADLINE_IN_PAST", "建议服务截止时间必须晚于当前时间"));
  }
  // The setting is read when the request is created and fixed in expires_at, so a later change of
  // the window applies to new requests alone.
  auto hours =
      configuration::live_integer(ctx.db, "ORDER_FULFILLMENT", "serviceProviderChangeRequestHours");
  if (!hours)
    return std::unexpected(internal_failure("reading the owner's answer window: " + hours.error()));
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  std::string document_id = crypto::uuid_v4();
  // Parameter 1 is used twice: the document id stands in as the request number until the row id is
  // known.
  auto insert = ctx.db.prepare(
      "INSERT INTO service_provider_change_requests(document_id, request_no, order_id, "
      "original_provider_id, proposed_provider_id, status, reason, proposed_deadline_at, "
      "requested_by_name, requested_at, expires_at) VALUES(?1, ?1, ?2, ?3, ?4, 'PENDING_OWNER', "
      "?5, ?6, ?7, ?8, ?9)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, document_id).bind(2, order->id).bind(3, *order->designated_provider_id);
  insert->bind(4, *provider_id).bind(5, *reason);
  // With no proposed deadline the parameter stays unbound and the column is stored as NULL.
  if (deadline)
    insert->bind(6, *deadline);
  // The window is set in hours and stored as an instant in milliseconds. A window of 24 hours ends
  // 86400000 milliseconds after the request.
  insert->bind(7, audit.actor_name).bind(8, now).bind(9, now + *hours * 3'600'000);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The number follows the row id, so it is unique without a counter of its own.
  auto number = ctx.db.prepare(
      "UPDATE service_provider_change_requests SET request_no = 'SCR' || (100000 + id) WHERE "
      "document_id = ?1 RETURNING request_no");
  // The update returns the new number in the same step: row id 7 becomes SCR100007.
  if (!number || !number->bind(1, document_id).step())
    return std::unexpected(internal_failure("numbering the change request"));
  std::string request_no = number->text_at(0);
  // The number is copied out first, then the reset ends the statement. SQLite refuses a COMMIT
  // while a writing statement with a RETURNING row is still open.
  number->reset();
  // The same status on both sides records the event in the order's timeline without moving the
  // order.
  if (auto r = append_timeline(ctx.db, order->id, order->status, order->status,
                               "发起指定打手更换申请：" + *reason, audit.actor_name, now);
      !r)
    return std::unexpected(r.error());
  // Sets the time of the last change alone; the expected version was already dealt with by
  // bump_version above.
  auto touch = ctx.db.prepare("UPDATE orders SET updated_at = ?2 WHERE id = ?1");
  if (!touch || !touch->bind(1, order->id).bind(2, now).run())
    return std::unexpected(internal_failure("touching the order"));
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "SERVICE_PROVIDER_CHANGE_REQUEST_CREATE";
  entry.action_label = "发起指定打手更换申请";
  entry.target = {"SERVICE_PROVIDER_CHANGE_REQUEST", request_no, request_no, document_id};
  entry.reason = *reason;
  entry.after = {{"orderNo", order->order_no},
                 {"proposedServiceProviderId", *provider},
                 {"status", "PENDING_OWNER"}};
  // The audit entry takes the open transaction, so it is stored with the request or not at all.
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  // The reply is built before the commit, so a failed reload returns an error while the new
  // request is still uncommitted.
  auto created = load_change_request(ctx.db, document_id);
  if (!created)
    return std::unexpected(created.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.status = 201;
  reply.data = std::move(*created);
  return reply;
}

// Lets an operator decide in the owner's place, also after the owner's window has passed. The
// allowed decisions come from the dictionary, the reason is compulsory, and the result goes into
// the forced columns, apart from the owner's own answer.
ApiResult<ApiReply> force_change_request(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  // The dictionary decides what is accepted, so REJECT works because the schema step below adds it
  // where an older data folder lacks it.
  auto decisions = configuration::dictionary_values(ctx.db, "SERVICE_PROVIDER_CHANGE_DECISION");
  if (!decisions)
    return std::unexpected(decisions.error());
  auto decision = body.enumeration("decision", *decisions);
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  // Expiry runs before the row is read and raises the request's version. A request at version 1
  // that is now past its window becomes EXPIRED at version 2, and an operator who still sends 1
  // gets a version conflict instead of deciding something they have not seen.
  if (auto r = expire_due_requests(ctx.db, now); !r)
    return std::unexpected(r.error());
  auto found = ctx.db.prepare(
      "SELECT r.id, r.status, r.request_no, o.id, o.status FROM service_provider_change_requests "
      "r JOIN orders o ON o.id = r.order_id WHERE r.document_id = ?1");
  if (!found)
    return std::unexpected(internal_failure(found.error()));
  if (!found->bind(1, ctx.route.param("requestId")).step())
    return std::unexpected(change_request_not_found());
  // The values are copied out before the reset, which ends the read and makes the row's columns
  // unavailable.
  int64_t id = found->int_at(0), order_id = found->int_at(3);
  std::string status = found->text_at(1), request_no = found->text_at(2);
  std::string order_status = found->text_at(4);
  found->reset();
  // The version is the request's own here, unlike in the creation, where it is the order's.
  auto bumped = bump_version(ctx.db, kChangeRequests, id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  // A request the owner has answered, or that was forced before, is final; the waiting and the
  // expired ones can still be decided.
  if (!can_force_change_request(status))
    return std::unexpected(state_conflict("只有待老板处理或已过期的申请可以强制处理"));
  // The enumeration has already limited the decision to dictionary values; whatever is not APPROVE
  // is stored as REJECTED.
  std::string outcome = *decision == "APPROVE" ? "APPROVED" : "REJECTED";
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  auto update = ctx.db.prepare(
      "UPDATE service_provider_change_requests SET status = ?2, forced_reason = ?3, "
      "forced_by_name = ?4, forced_at = ?5 WHERE id = ?1");
  if (!update || !update->bind(1, id)
                      .bind(2, outcome)
                      .bind(3, *reason)
                      .bind(4, audit.actor_name)
                      .bind(5, now)
                      .run())
    return std::unexpected(internal_failure("forcing the change request"));
  // Both sides carry the order's present status, so the entry documents the decision without a
  // status change.
  if (auto r = append_timeline(
          ctx.db, order_id, order_status, order_status,
          (outcome == "APPROVED" ? "强制批准指定打手更换申请：" : "强制驳回指定打手更换申请：") +
              *reason,
          audit.actor_name, now);
      !r)
    return std::unexpected(r.error());
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "SERVICE_PROVIDER_CHANGE_REQUEST_FORCE";
  entry.action_label = "强制处理指定打手更换申请";
  entry.target = {"SERVICE_PROVIDER_CHANGE_REQUEST", request_no, request_no,
                  ctx.route.param("requestId")};
  entry.reason = *reason;
  // The earlier status was read after the expiry step, so the audit shows EXPIRED when the owner's
  // time had run out.
  entry.before = {{"status", status}};
  entry.after = {{"status", outcome}, {"decision", *decision}};
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  auto after = load_change_request(ctx.db, ctx.route.param("requestId"));
  if (!after)
    return std::unexpected(after.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = std::move(*after);
  return reply;
}

// ---- owner reassignment requests ----

constexpr SortKey kOwnerRequestSorts[] = {{"createdAt", "r.created_at", "r.id"},
                                          {"requestedAt", "r.created_at", "r.id"}};

// A plain read with no expiry step, because the statuses of this queue do not depend on a time
// limit. The owner is joined by number with a LEFT JOIN, so an order without a matching owner row
// is still listed.
ApiResult<ApiReply> list_owner_requests(RequestContext& ctx) {
  static const std::vector<std::string> kStatuses = {"PENDING", "APPROVED", "REJECTED"};
  auto input = read_request_list(ctx, kOwnerRequestSorts, "createdAt:desc", kStatuses);
  if (!input)
    return std::unexpected(input.error());
  // The callback reads these columns by position, and the order's title stands apart from its
  // other fields at index 12. New columns belong at the end, or the indexes below must move with
  // them.
  ListQuery list(
      "r.document_id, r.version, r.request_no, r.status, o.document_id, o.order_no, o.status, "
      "ow.nickname, ow.owner_no, r.preferred_provider_id, r.reason, r.created_at, o.title, "
      "r.current_provider_id, r.decision_reason, r.withdraw_reason, r.responded_by_name, "
      "r.decided_at, r.applied_at, r.withdrawn_at",
      "FROM owner_reassignment_requests r JOIN orders o ON o.id = r.order_id "
      "LEFT JOIN owners ow ON ow.owner_no = o.owner_no");
  if (input->order_id)
    list.where("o.document_id = ?", {*input->order_id});
  if (input->status)
    list.where("r.status = ?", {*input->status});
  filter_time(list, *input, "r.created_at");
  Database& db = ctx.db;
  auto page = list.run(db, input->page, [&db](const Statement& row) {
    // requestedAt and createdAt repeat the same stored time. The owner is null when no owner
    // number was joined, which column 8 tells.
    return nlohmann::json{{"documentId", row.text_at(0)},
                          {"version", row.int_at(1)},
                          {"requestNo", row.text_at(2)},
                          {"status", row.text_at(3)},
                          {"order",
                           {{"documentId", row.text_at(4)},
                            {"orderNo", row.text_at(5)},
                            {"title", row.text_at(12)},
                            {"status", row.text_at(6)}}},
                          {"owner", row.is_null(8) ? nlohmann::json(nullptr)
                                                   : nlohmann::json{{"nickname", row.text_at(7)},
                                                                    {"ownerNo", row.text_at(8)}}},
                          {"currentServiceProvider", provider_summary(db, id_or_none(row, 13))},
                          {"preferredServiceProvider", provider_summary(db, id_or_none(row, 9))},
                          {"reason", row.text_at(10)},
                          {"decisionReason", text_or_null(row, 14)},
                          {"withdrawReason", text_or_null(row, 15)},
                          {"respondedByNameSnapshot", text_or_null(row, 16)},
                          {"requestedAt", iso_time(row.int_at(11))},
                          {"createdAt", iso_time(row.int_at(11))},
                          {"respondedAt", time_or_null(row, 17)},
                          {"appliedAt", time_or_null(row, 18)},
                          {"withdrawnAt", time_or_null(row, 19)}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), input->page);
}

// ---- collaboration requests ----

constexpr const char* kCollaborationColumns =
    "r.id, r.document_id, r.request_no, r.version, r.request_type, r.status, o.document_id, "
    "o.order_no, o.title, o.status, r.requester_provider_id, r.target_provider_id, r.reason, "
    "r.plan_json, r.requested_at, r.expires_at, r.invitee_responded_at, r.reviewed_at, "
    "r.resolution_source, r.reviewed_by_name, r.resolution_reason, o.id";
// The order's internal id is selected last, at index 21, because the shares are looked up by it.
constexpr const char* kCollaborationFrom =
    "FROM collaboration_requests r JOIN orders o ON o.id = r.order_id";

// Shows each planned share next to the provider's present place in the order's team. A missing or
// unreadable plan gives an empty array, so one bad row does not break a whole list.
nlohmann::json shares_json(Database& db, int64_t order_id, std::optional<std::string> plan_text) {
  nlohmann::json out = nlohmann::json::array();
  if (!plan_text)
    return out;
  auto plan = parse_plan_json(*plan_text);
  if (!plan)
    return out;
  for (const auto& entry : *plan) {
    auto provider = provider_id_of(db, entry.provider_id);
    // PENDING stays when the provider has no participant row on this order yet, as with an invited
    // collaborator. Otherwise the participant's status is shown, and DELETED when the provider
    // itself can no longer be found.
    std::string status = "PENDING";
    if (provider) {
      auto participant = db.prepare(
          "SELECT status FROM order_participants WHERE order_id = ?1 AND provider_id = ?2");
      if (participant && participant->bind(1, order_id).bind(2, *provider).step())
        status = participant->text_at(0);
    }
    out.push_back({{"serviceProviderId", entry.provider_id},
                   {"serviceProvider", provider_summary(db, provider)},
                   {"rateBps", entry.rate_bps},
                   {"afterSaleCountEnabled", entry.after_sale_count_enabled},
                   {"allocationStatus", provider ? status : "DELETED"}});
  }
  return out;
}

// Reads the row by the positions in kCollaborationColumns. The order's document id appears twice,
// alone as orderId and within the order object.
nlohmann::json collaboration_json(Database& db, const Statement& row, bool with_files) {
  int64_t order_id = row.int_at(21);
  nlohmann::json out = {
      {"documentId", row.text_at(1)},
      {"requestNo", row.text_at(2)},
      {"version", row.int_at(3)},
      {"requestType", row.text_at(4)},
      {"status", row.text_at(5)},
      {"orderId", row.text_at(6)},
      {"order",
       {{"documentId", row.text_at(6)},
        {"orderNo", row.text_at(7)},
        {"title", row.text_at(8)},
        {"status", row.text_at(9)}}},
      {"requesterServiceProvider", provider_summary(db, row.int_at(10))},
      {"targetServiceProvider", provider_summary(db, id_or_none(row, 11))},
      {"reason", row.text_at(12)},
      {"collaborationShares", shares_json(db, order_id, row.optional_text_at(13))},
      {"requestedAt", iso_time(row.int_at(14))},
      {"expiresAt", iso_time(row.int_at(15))},
      {"inviteeRespondedAt", time_or_null(row, 16)},
      {"reviewedAt", time_or_null(row, 17)},
      {"resolutionSource", text_or_null(row, 18)},
      {"reviewedByName", text_or_null(row, 19)},
      {"resolutionReason", text_or_null(row, 20)}};
  // Attachments need a further query for each request, so the list leaves them out and the single
  // read includes them.
  if (with_files) {
    out["attachments"] = business_files(
        db,
        "SELECT file_id FROM collaboration_request_attachments WHERE request_id = ?1 ORDER BY "
        "sort_order, file_id",
        row.int_at(0));
  }
  return out;
}

ApiResult<ApiReply> list_collaboration_requests(RequestContext& ctx) {
  // The constant arrays are copied once into vectors, the form read_request_list takes.
  static const std::vector<std::string> kStatuses(std::begin(kCollaborationStatuses),
                                                  std::end(kCollaborationStatuses));
  static const std::vector<std::string> kTypes(std::begin(kCollaborationTypes),
                                               std::end(kCollaborationTypes));
  auto input = read_request_list(ctx, kRequestSorts, "requestedAt:desc", kStatuses, kTypes);
  if (!input)
    return std::unexpected(input.error());
  // As in the change queue, due expiries are written first so that the status filter sees
  // TIMED_OUT where the invitee's time has run out.
  if (auto r = expire_due_requests(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  ListQuery list(kCollaborationColumns, kCollaborationFrom);
  if (input->order_id)
    list.where("o.document_id = ?", {*input->order_id});
  if (input->status)
    list.where("r.status = ?", {*input->status});
  if (input->request_type)
    list.where("r.request_type = ?", {*input->request_type});
  filter_time(list, *input, "r.requested_at");
  Database& db = ctx.db;
  auto page = list.run(db, input->page,
                       [&db](const Statement& row) { return collaboration_json(db, row, false); });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), input->page);
}

// Serves the single read and the reply of a decision; this is the form with attachments.
ApiResult<nlohmann::json> load_collaboration_request(Database& db, std::string_view document_id) {
  auto row = db.prepare(std::string("SELECT ") + kCollaborationColumns + " " + kCollaborationFrom +
                        " WHERE r.document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, document_id).step())
    return std::unexpected(collaboration_request_not_found());
  return collaboration_json(db, *row, true);
}

ApiResult<ApiReply> get_collaboration_request(RequestContext& ctx) {
  if (auto r = expire_due_requests(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  auto request = load_collaboration_request(ctx.db, ctx.route.param("requestId"));
  if (!request)
    return std::unexpected(request.error());
  ApiReply reply;
  reply.data = std::move(*request);
  return reply;
}

// Returns the participants whether or not they are still active, in the order they were added. The
// comparisons in the query give 0 or 1, which become the flags for an active member, a lead and a
// member with a set rate.
ApiResult<std::vector<TeamMember>> team_of(Database& db, int64_t order_id) {
  auto rows = db.prepare(
      "SELECT sp.document_id, p.status = 'ACTIVE', p.is_lead, p.rate_bps IS NOT NULL FROM "
      "order_participants p JOIN service_providers sp ON sp.id = p.provider_id WHERE "
      "p.order_id = ?1 ORDER BY p.id");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order_id);
  std::vector<TeamMember> team;
  while (rows->step()) {
    team.push_back(
        {rows->text_at(0), rows->int_at(1) != 0, rows->int_at(2) != 0, rows->int_at(3) != 0});
  }
  // The loop also ends on a failed read; without this check a shortened team would be used to
  // judge the plan.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return team;
}

// Decides a request that waits for the back office. A rejection changes the request alone, while
// an approval also applies the plan to the order's team, with the version, the history and the
// timeline. Everything shares one transaction, so a plan that no longer fits leaves the request
// open.
ApiResult<ApiReply> decide_collaboration_request(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  static const std::vector<std::string> kDecisions = {"APPROVE", "REJECT"};
  auto decision = body.enumeration("decision", kDecisions);
  auto expected = body.version("expectedVersion");
  std::optional<std::string> reason;
  // A rejection must give a reason and an approval may add a note. When the decision is invalid
  // the reason is read as optional, so the reply does not demand one for an unknown choice.
  if (decision && *decision == "REJECT")
    reason = body.reason("reason");
  else
    reason = body.text("reason", {.required = false, .max_chars = 3000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  std::string note = reason.value_or("");
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  // Expiry ends requests still waiting for the invitee. One already in PENDING_ADMIN_REVIEW has no
  // time limit in that step and stays open to a decision.
  if (auto r = expire_due_requests(ctx.db, now); !r)
    return std::unexpected(r.error());
  auto found = ctx.db.prepare(
      "SELECT r.id, r.status, r.request_no, r.request_type, r.plan_json, o.document_id, "
      "(SELECT document_id FROM service_providers WHERE id = r.target_provider_id), "
      "r.target_provider_id FROM collaboration_requests r JOIN orders o ON o.id = r.order_id "
      "WHERE r.document_id = ?1");
  if (!found)
    return std::unexpected(internal_failure(found.error()));
  if (!found->bind(1, ctx.route.param("requestId")).step())
    return std::unexpected(collaboration_request_not_found());
  int64_t id = found->int_at(0);
  std::string status = found->text_at(1), request_no = found->text_at(2);
  std::string type = found->text_at(3);
  auto plan_text = found->optional_text_at(4);
  std::string order_document = found->text_at(5);
  // A request without a target provider gives an empty string here and no id below.
  std::string target = found->optional_text_at(6).value_or("");
  std::optional<int64_t> target_id = id_or_none(*found, 7);
  found->reset();
  auto bumped = bump_version(ctx.db, kCollaborationRequests, id, *expected);
  if (!bumped)
    return std::unexpected(bumped.error());
  // This check follows the version check, so a current version can still be refused, for example
  // while the invitee has not answered.
  if (status != "PENDING_ADMIN_REVIEW")
    return std::unexpected(state_conflict("该协作申请已不在待后台审核状态，请刷新后查看"));
  auto order = load_order(ctx.db, order_document);
  if (!order)
    return std::unexpected(order.error());
  AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  std::string outcome = *decision == "APPROVE" ? "APPLIED" : "REJECTED";
  std::vector<ShareEntry> plan;
  if (*decision == "APPROVE") {
    // An approval needs a plan it can read; a missing one and an unreadable one stop here, before
    // the team is touched.
    auto parsed = plan_text ? parse_plan_json(*plan_text) : std::nullopt;
    if (!parsed)
      return std::unexpected(internal_failure("a collaboration request holds no readable plan"));
    plan = std::move(*parsed);
    // The team is loaded as it stands now, since members may have changed after the request was
    // made, and the plan is judged against that state.
    auto team = team_of(ctx.db, order->id);
    if (!team)
      return std::unexpected(team.error());
    auto change = check_collaboration_plan(type, target, *team, plan);
    if (!change)
      return std::unexpected(change.error());
    // A plan that fits the team can still come too late for the order: the present status must
    // offer this kind of change.
    if (!offers(order->status, team_state(ctx.db, order->id), change->action))
      return std::unexpected(state_conflict("当前订单状态不支持该协作变更，请刷新后重试"));
    // The collaborator may have stopped qualifying since the request was made, so the check is
    // repeated at the moment of joining. It also makes sure that a target id exists before the
    // insert uses it.
    if (change->change == PlanChange::kAddProvider &&
        (!target_id || !is_candidate(ctx.db, order->id, *target_id))) {
      return std::unexpected(make_error(409, "COLLABORATION_REQUEST_PLAN_STALE",
                                        "目标打手当前不符合该订单承接条件，协作申请已不适用"));
    }
    if (change->change == PlanChange::kAddProvider) {
      // A provider can have one row per order, so someone who left earlier is brought back by
      // updating that row: active again, with a new joining time and no leaving time. The rate
      // starts at 0, and the plan applied below follows this step.
      auto join = ctx.db.prepare(
          "INSERT INTO order_participants(order_id, provider_id, is_lead, participation_type, "
          "status, rate_bps, joined_at) VALUES(?1, ?2, 0, 'COLLABORATOR', 'ACTIVE', 0, ?3) "
          "ON CONFLICT(order_id, provider_id) DO UPDATE SET is_lead = 0, participation_type = "
          "'COLLABORATOR', status = 'ACTIVE', rate_bps = 0, joined_at = excluded.joined_at, "
          "left_at = NULL");
      if (!join || !join->bind(1, order->id).bind(2, *target_id).bind(3, now).run())
        return std::unexpected(internal_failure("adding the collaborator"));
    } else if (change->change == PlanChange::kRemove) {
      // The participant's row is kept and marked REPLACED with a leaving time, so the order still
      // shows who took part.
      auto leave = ctx.db.prepare(
          "UPDATE order_participants SET status = 'REPLACED', left_at = ?3 WHERE order_id = ?1 "
          "AND provider_id = ?2");
      if (!leave || !leave->bind(1, order->id).bind(2, *target_id).bind(3, now).run())
        return std::unexpected(internal_failure("removing the collaborator"));
    }
    // The shares come after the membership step, when a new collaborator's row already exists and
    // a removed one is no longer active.
    if (auto r = apply_plan(ctx.db, order->id, plan, now); !r)
      return std::unexpected(r.error());
    // A change of shares alone alters no membership and so gets no history entry.
    if (change->change != PlanChange::kShares) {
      bool adds = change->change == PlanChange::kAddProvider;
      // The two provider arguments depend on the direction: a removal fills the first with the
      // target, an addition fills the second.
      if (auto r = append_history(ctx.db, order->id, adds ? "ADD_COLLABORATOR" : "REMOVE",
                                  adds ? std::nullopt : target_id, adds ? target_id : std::nullopt,
                                  "协作申请 " + request_no, order->progress_percent, std::nullopt,
                                  audit.actor_name, now);
          !r)
        return std::unexpected(r.error());
    }
    // The version sent by the operator belonged to the request, so the order's is raised here
    // without a comparison. Anyone holding the earlier order version is then refused and has to
    // reload.
    auto bump =
        ctx.db.prepare("UPDATE orders SET version = version + 1, updated_at = ?2 WHERE id = ?1");
    if (!bump || !bump->bind(1, order->id).bind(2, now).run())
      return std::unexpected(internal_failure("raising the order version"));
    if (auto r =
            append_timeline(ctx.db, order->id, order->status, order->status,
                            "协作申请 " + request_no + " 审核通过并生效", audit.actor_name, now);
        !r)
      return std::unexpected(r.error());
  }
  // Reached by both decisions. An empty note is stored as NULL, so the reply shows no reason
  // instead of an empty one.
  auto update = ctx.db.prepare(
      "UPDATE collaboration_requests SET status = ?2, reviewed_at = ?3, resolution_source = "
      "'ADMIN', reviewed_by_name = ?4, resolution_reason = NULLIF(?5, '') WHERE id = ?1");
  if (!update || !update->bind(1, id)
                      .bind(2, outcome)
                      .bind(3, now)
                      .bind(4, audit.actor_name)
                      .bind(5, note)
                      .run())
    return std::unexpected(internal_failure("deciding the collaboration request"));
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "COLLABORATION_REQUEST_DECISION";
  entry.action_label = "审核协作打手申请";
  entry.target = {"COLLABORATION_REQUEST", request_no, request_no, ctx.route.param("requestId")};
  entry.reason = note;
  entry.before = {{"status", status}};
  entry.after = {{"status", outcome}, {"decision", *decision}};
  // The plan is recorded when it took effect; after a rejection the audit holds the status and
  // decision alone.
  if (outcome == "APPLIED")
    entry.after["collaborationShares"] = plan_value(plan);
  if (auto r = record_audit(audit, tx, entry); !r)
    return std::unexpected(r.error());
  // The reload happens inside the transaction, so the returned shares already show the members'
  // new statuses.
  auto after = load_collaboration_request(ctx.db, ctx.route.param("requestId"));
  if (!after)
    return std::unexpected(after.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = std::move(*after);
  return reply;
}

}  // namespace

// Closes change requests the owner left unanswered and collaboration requests the invitee left
// unanswered. A request expires at expires_at itself, not a moment after. Running it again changes
// nothing, because a closed row no longer matches the status, so readers and commands can call it
// freely. It opens no transaction: the commands call it inside theirs.
ApiResult<void> expire_due_requests(Database& db, int64_t now) {
  auto changes = db.prepare(
      "UPDATE service_provider_change_requests SET status = 'EXPIRED', version = version + 1 "
      "WHERE status = 'PENDING_OWNER' AND expires_at <= ?1");
  if (!changes || !changes->bind(1, now).run())
    return std::unexpected(internal_failure("expiring change requests"));
  // The version rises with the status, so a decision based on the earlier state is refused. The
  // SYSTEM source tells a timeout from an invitee's refusal.
  auto collaborations = db.prepare(
      "UPDATE collaboration_requests SET status = 'TIMED_OUT', version = version + 1, "
      "resolution_source = 'SYSTEM', resolution_reason = '受邀打手未在有效期内响应' WHERE "
      "status = 'PENDING_INVITEE_RESPONSE' AND expires_at <= ?1");
  if (!collaborations || !collaborations->bind(1, now).run())
    return std::unexpected(internal_failure("expiring collaboration requests"));
  return {};
}

// Records the owner's answer. A non-zero time in the context takes the place of the clock, for the
// expiry as well as for the stored answer, so both judge the same moment.
ApiResult<void> answer_change_request(Database& db, const AuditContext& ctx,
                                      std::string_view document_id, bool approve,
                                      std::string_view note) {
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  // An answer at or after the end of the window must not count, so the expiry is applied first and
  // the update below then finds no waiting row.
  if (auto r = expire_due_requests(db, now); !r)
    return r;
  // The status is part of the WHERE clause, so the check and the change are one statement and a
  // second answer cannot overwrite the first. An empty note becomes NULL.
  auto update = db.prepare(
      "UPDATE service_provider_change_requests SET status = ?2, response_note = NULLIF(?3, ''), "
      "responded_at = ?4, version = version + 1 WHERE document_id = ?1 AND status = "
      "'PENDING_OWNER' RETURNING id");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, document_id).bind(2, approve ? "APPROVED" : "REJECTED").bind(3, note);
  // No returned row means that the request is unknown, already decided or expired; the three get
  // the same conflict.
  if (!update->bind(4, now).step())
    return std::unexpected(state_conflict("该更换申请已不在待老板处理状态"));
  // The row returned by the update is still open and has to be released before the commit.
  update->reset();
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// Takes an answer while the request is in PENDING_INVITEE_RESPONSE. Agreeing does not change the
// team: it passes the request to the back office, where decide_collaboration_request applies the
// plan. Declining ends the request at once.
ApiResult<void> answer_collaboration_request(Database& db, const AuditContext& ctx,
                                             std::string_view document_id,
                                             CollaborationAnswer answer) {
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  if (auto r = expire_due_requests(db, now); !r)
    return r;
  // The statements share the condition on the waiting status, so an answer that comes after
  // another one, or after the timeout, finds no row. Declining also stores who resolved the
  // request and why, while agreeing leaves that to the reviewer.
  const char* sql =
      answer == CollaborationAnswer::kAgree
          ? "UPDATE collaboration_requests SET status = 'PENDING_ADMIN_REVIEW', "
            "invitee_responded_at = ?2, version = version + 1 WHERE document_id = ?1 AND status "
            "= 'PENDING_INVITEE_RESPONSE' RETURNING id"
      : answer == CollaborationAnswer::kDecline
          ? "UPDATE collaboration_requests SET status = 'REJECTED', invitee_responded_at = ?2, "
            "resolution_source = 'INVITEE', resolution_reason = '受邀打手拒绝协作', version = "
            "version + 1 WHERE document_id = ?1 AND status = 'PENDING_INVITEE_RESPONSE' "
            "RETURNING id"
          : "UPDATE collaboration_requests SET status = 'CANCELLED', resolution_source = "
            "'REQUESTER', resolution_reason = '申请人撤回申请', version = version + 1 WHERE "
            "document_id = ?1 AND status = 'PENDING_INVITEE_RESPONSE' RETURNING id";
  auto update = db.prepare(sql);
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  // An unknown document id and a request that has left the waiting status both come back without a
  // row and get the same conflict.
  if (!update->bind(1, document_id).bind(2, now).step())
    return std::unexpected(state_conflict("该协作申请已不在等待受邀打手响应的状态"));
  update->reset();
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// Brings older tables up to date, then creates the collaboration tables and adds the REJECT
// decision. It can run at every start: columns are checked first, tables and indexes use IF NOT
// EXISTS, and the dictionary row is ignored when present. The two altered tables, and the orders,
// providers and files the new ones refer to, belong to other schema steps.
std::expected<void, std::string> create_requests_schema(Database& db) {
  for (const auto& column : kAddedColumns) {
    auto present = has_column(db, column.table, column.name);
    if (!present)
      return std::unexpected(present.error());
    // SQLite has no IF NOT EXISTS for a new column and would fail on a duplicate, hence the check.
    // A NOT NULL column also needs a default for the rows already there, as the version has.
    if (!*present) {
      if (auto r = db.exec(std::string("ALTER TABLE ") + column.table + " ADD COLUMN " +
                           column.name + " " + column.definition);
          !r)
        return r;
    }
  }
  // The CHECK lists repeat the types, statuses and sources that the code writes, so a new value
  // must be added here too. An existing table is not altered by this statement and keeps its old
  // list.
  if (auto r = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS collaboration_requests (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  request_no TEXT NOT NULL UNIQUE,
  version INTEGER NOT NULL DEFAULT 1,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  request_type TEXT NOT NULL CHECK (request_type IN ('ADD_COLLABORATOR', 'REMOVE_COLLABORATOR', 'ADJUST_SHARES')),
  status TEXT NOT NULL CHECK (status IN ('PENDING_INVITEE_RESPONSE', 'PENDING_ADMIN_REVIEW', 'APPLIED', 'REJECTED', 'TIMED_OUT', 'CANCELLED')),
  requester_provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  target_provider_id INTEGER REFERENCES service_providers(id),
  reason TEXT NOT NULL,
  -- The complete plan after the change; null when the request changes no rates.
  plan_json TEXT,
  requested_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  invitee_responded_at INTEGER,
  reviewed_at INTEGER,
  resolution_source TEXT CHECK (resolution_source IN ('INVITEE', 'ADMIN', 'REQUESTER', 'SYSTEM')),
  reviewed_by_name TEXT,
  resolution_reason TEXT);
CREATE INDEX IF NOT EXISTS collaboration_requests_status
  ON collaboration_requests(status, requested_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS collaboration_requests_order ON collaboration_requests(order_id, status);
CREATE TABLE IF NOT EXISTS collaboration_request_attachments (
  request_id INTEGER NOT NULL REFERENCES collaboration_requests(id),
  file_id INTEGER NOT NULL REFERENCES stored_files(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (request_id, file_id));
CREATE INDEX IF NOT EXISTS collaboration_request_attachments_file
  ON collaboration_request_attachments(file_id);
)sql");
      !r)
    return r;
  // An operator's forced decision may also reject; data folders seeded before keep working.
  return db.exec(R"sql(
INSERT OR IGNORE INTO dictionary_items(code, value, label, color, selectable, sort_order)
  SELECT 'SERVICE_PROVIDER_CHANGE_DECISION', 'REJECT', '驳回', '#dc2626', 1, 1
  WHERE EXISTS (SELECT 1 FROM dictionaries WHERE code = 'SERVICE_PROVIDER_CHANGE_DECISION');
)sql");
}

// Binds handlers to route names, which must match the names known to the registry. The owner queue
// has a list and no command, and the answers of the owner and the invitee are left to callers of
// the module functions.
void register_request_routes(RouteRegistry& routes, ModuleServices& /*services*/) {
  routes.add("admin_get_admin_esports_v1_owner_reassignment_requests", {list_owner_requests});
  routes.add("admin_get_admin_esports_v1_service_provider_change_requests", {list_change_requests});
  routes.add("admin_get_admin_esports_v1_service_provider_change_requests_requestId",
             {get_change_request});
  routes.add("admin_post_admin_esports_v1_orders_orderId_service_provider_change_requests",
             {create_change_request});
  routes.add("admin_post_admin_esports_v1_service_provider_change_requests_requestId_force",
             {force_change_request});
  routes.add("admin_get_admin_esports_v1_service_provider_collaboration_requests",
             {list_collaboration_requests});
  routes.add("admin_get_admin_esports_v1_service_provider_collaboration_requests_requestId",
             {get_collaboration_request});
  routes.add(
      "admin_post_admin_esports_v1_service_provider_collaboration_requests_requestId_decision",
      {decide_collaboration_request});
}

// Hands the schema, route and demo steps to the server as one module; the designated names show
// which function fills which step.
const DomainModule kRequestsModule{.name = "order-requests",
                                   .create_schema = create_requests_schema,
                                   .register_routes = register_request_routes,
                                   .seed_demo = seed_requests_demo};

}  // namespace quvo::server::orders
