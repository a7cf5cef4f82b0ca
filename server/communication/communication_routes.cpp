/*
 * Answers the administrators' conversation requests: queue counts, lists, messages, assignment,
 * read positions and one-to-one conversations. A typical handler checks the module mode,
 * identifies the caller, collects input errors and only then touches the conversation, which it
 * loads through a visibility check that makes hidden and missing look alike. Handlers that write
 * do the checks, the change and any audit entry inside one transaction, commit it, and after that
 * attach the events to be published once the reply is out. No state is kept between requests apart
 * from references to the auth service and the event bus; everything else is read from the
 * database.
 */
#include "communication/communication_routes.h"

#include <algorithm>

#include "audit.h"
#include "communication/conversations.h"
#include "crypto.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::communication {

// A code matches only in full, except that a lone "*" in the list grants whatever is asked. A
// holder of "communication-center.*" would therefore not pass for "communication-center.read".
bool Caller::has(std::string_view code) const {
  return std::ranges::any_of(permissions,
                             [&](const std::string& c) { return c == "*" || c == code; });
}

// Only the literal "*" counts here; holding each single code of this module does not make a super
// admin.
bool Caller::super_admin() const {
  return std::ranges::find(permissions, "*") != permissions.end();
}

// Handlers that later call audit depend on this having succeeded, because audit dereferences
// ctx.actor without a check of its own. Permissions come from the auth service by user id, not
// from anything the client sent.
ApiResult<Caller> caller_of(RequestContext& ctx, AuthService& auth) {
  if (!ctx.actor)
    return std::unexpected(make_error(401, "UNAUTHORIZED", "登录状态已失效，请重新登录"));
  Caller caller;
  caller.admin_id = ctx.actor->user_id;
  auto codes = auth.permissions(ctx.db, caller.admin_id);
  if (!codes)
    return std::unexpected(codes.error());
  caller.permissions = std::move(*codes);
  auto name = admin_name(ctx.db, caller.admin_id);
  if (!name)
    return std::unexpected(name.error());
  caller.name = std::move(*name);
  return caller;
}

// DISABLED refuses reads and writes alike, while READ_ONLY refuses only callers that pass write =
// true. The settings it returns are then used for the rest of the request, so limits and access
// mode do not change halfway through a handler.
ApiResult<Settings> module_open(Database& db, bool write) {
  Settings settings = read_settings(db);
  if (settings.mode == "DISABLED")
    return std::unexpected(make_error(409, "COMMUNICATION_MODULE_DISABLED", "通讯模块已停用"));
  if (write && settings.mode == "READ_ONLY") {
    return std::unexpected(make_error(409, "COMMUNICATION_MODULE_READ_ONLY",
                                      "通讯模块当前为只读模式，不能发送、上传、认领、转派或关闭"));
  }
  return settings;
}

// A reply has one after_reply slot, so each turn wraps the callback built so far. With two events,
// the second then_publish receives the callback that already carries the first; assigning without
// passing the old one on would lose it. Call it after the commit, so that no event is attached to
// a change that was not stored.
void publish_after(ApiReply& reply, EventBus& bus, std::vector<DomainEvent> events) {
  for (auto& event : events)
    reply.after_reply = then_publish(std::move(reply.after_reply), bus, std::move(event));
}

namespace {

// Borrowed references, not owned. The route handlers keep copies of this struct, so both services
// have to outlive the registered routes.
struct Deps {
  AuthService& auth;
  EventBus& bus;
};

ApiError not_found() {
  // The same answer whether the conversation is missing or hidden from this operator.
  return make_error(404, "CONVERSATION_NOT_FOUND", "会话不存在或无权查看");
}

// Used when the conversation's own state rules an action out for anyone; forbidden below is for
// actions that this particular operator may not take.
ApiError state_conflict(std::string message) {
  return make_error(409, "CONVERSATION_STATE_CONFLICT", std::move(message));
}

ApiError forbidden(std::string message) {
  return make_error(403, "CONVERSATION_ACTION_FORBIDDEN", std::move(message));
}

// Whether the operator is a holder depends on the conversation, so it is passed in rather than
// read from the caller: visible looks it up for each row.
Operator operator_for(const Caller& caller, bool holder) {
  return {caller.admin_id, caller.has("communication-center.assign"), caller.super_admin(), holder};
}

// The conversation of the route, when this operator may see it.
ApiResult<ConversationRow> visible(Database& db, std::string_view document_id, const Caller& caller,
                                   const Settings& settings, Operator* seen_as = nullptr) {
  // The result is nested: the outer level reports a failed lookup, the inner one is empty when no
  // conversation has this id. Only the second case becomes the 404.
  auto found = find_conversation(db, document_id);
  if (!found)
    return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(not_found());
  auto holder = is_holder(db, (*found)->id, caller.admin_id);
  if (!holder)
    return std::unexpected(holder.error());
  Operator op = operator_for(caller, *holder);
  // The holder flag has to be known before this test, since can_see judges the operator together
  // with the row's facts and the access mode.
  if (!can_see((*found)->facts(), op, settings.access))
    return std::unexpected(not_found());
  // Written only on success. Callers that go on to ask can_reply, can_transfer or can_close reuse
  // this operator instead of looking the holder up again.
  if (seen_as != nullptr)
    *seen_as = op;
  return std::move(**found);
}

// The entry is recorded through the caller's transaction, so it is committed together with the
// change it describes. The target label falls back from subject to order number to type: a SUPPORT
// conversation with neither subject nor order is labelled "SUPPORT".
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, std::string action, std::string label,
                      const ConversationRow& row, std::string reason, nlohmann::json before,
                      nlohmann::json after) {
  AuditEntry entry{.module = "COMMUNICATION",
                   .action = std::move(action),
                   .action_label = std::move(label),
                   .target = {.type = "CONVERSATION",
                              .label = row.subject.value_or(row.order_no.value_or(row.type)),
                              .business_no = row.order_no.value_or(""),
                              .document_id = row.document_id},
                   .reason = std::move(reason),
                   .before = std::move(before),
                   .after = std::move(after)};
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

// The part of a row that claiming, transferring and closing are audited by, taken once before and
// once after the change. Without an assignee the key stays present with a JSON null, so both
// pictures have the same shape.
nlohmann::json holder_state(const ConversationRow& row) {
  return {{"status", row.status},
          {"assigneeAdminId",
           row.assignee_admin_id ? nlohmann::json(*row.assignee_admin_id) : nlohmann::json()},
          {"version", row.version}};
}

// The operator's id goes along because the JSON is built for one reader. The status is left at the
// reply's default; create_direct overrides it afterwards.
ApiResult<ApiReply> conversation_reply(Database& db, const ConversationRow& row, int64_t admin_id) {
  auto json = conversation_json(db, row, admin_id);
  if (!json)
    return std::unexpected(json.error());
  ApiReply reply;
  reply.data = std::move(*json);
  return reply;
}

// ---- reads ----

ApiResult<ApiReply> queue_summary(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, false);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  // The joins are LEFT JOINs because an operator who has not read a conversation may have no row
  // in conversation_reads. COALESCE then takes 0 as the position, so a conversation with
  // latest_sequence 3 counts as unread, and one without messages at 0 does not. Only OPEN
  // conversations assigned to the operator enter the two unread counts.
  auto count = ctx.db.prepare(
      "SELECT "
      "(SELECT COUNT(*) FROM conversations WHERE type = 'SUPPORT' AND status = 'OPEN' AND "
      " assignee_admin_id IS NULL), "
      "(SELECT COUNT(*) FROM conversations c LEFT JOIN conversation_reads r ON "
      " r.conversation_id = c.id AND r.participant_type = 'ADMIN' AND r.participant_id = ?2 "
      " WHERE c.type = ?3 AND c.status = 'OPEN' AND c.assignee_admin_id = ?1 AND "
      " c.latest_sequence > COALESCE(r.read_sequence, 0)), "
      "(SELECT COUNT(*) FROM conversations c LEFT JOIN conversation_reads r ON "
      " r.conversation_id = c.id AND r.participant_type = 'ADMIN' AND r.participant_id = ?2 "
      " WHERE c.type = ?4 AND c.status = 'OPEN' AND c.assignee_admin_id = ?1 AND "
      " c.latest_sequence > COALESCE(r.read_sequence, 0))");
  if (!count)
    return std::unexpected(internal_failure(count.error()));
  // The same id is bound twice in two forms: as a number for assignee_admin_id and as text for
  // participant_id, which is handled as text throughout this module.
  count->bind(1, caller->admin_id).bind(2, std::to_string(caller->admin_id));
  count->bind(3, "SUPPORT").bind(4, "DIRECT");
  // A SELECT made only of scalar subqueries yields exactly one row, so no row here means the query
  // failed, not that the counts are zero.
  if (!count->step())
    return std::unexpected(internal_failure(count->error()));
  ApiReply reply;
  reply.data = {{"unassignedSupportCount", count->int_at(0)},
                {"myUnreadSupportCount", count->int_at(1)},
                {"myUnreadDirectCount", count->int_at(2)}};
  return reply;
}

// Active administrators who may read and reply: the ones a conversation can go to.
ApiResult<nlohmann::json> assignee_list(Database& db) {
  // Read and reply may come from two different roles, hence two separate EXISTS: a single
  // role_permissions row carries one code and could not equal both. A "*" from any role is enough
  // alone. The display name falls back to the email when the joined and trimmed names are empty.
  auto rows = db.prepare(
      "SELECT a.id, COALESCE(NULLIF(TRIM(COALESCE(a.lastname, '') || a.firstname), ''), a.email) "
      "FROM admin_users a WHERE a.is_active = 1 AND a.password_hash IS NOT NULL AND ("
      "EXISTS (SELECT 1 FROM admin_user_roles ur JOIN role_permissions p ON p.role_id = "
      "ur.role_id WHERE ur.user_id = a.id AND p.permission_code = '*') OR ("
      "EXISTS (SELECT 1 FROM admin_user_roles ur JOIN role_permissions p ON p.role_id = "
      "ur.role_id WHERE ur.user_id = a.id AND p.permission_code = 'communication-center.read') "
      "AND EXISTS (SELECT 1 FROM admin_user_roles ur JOIN role_permissions p ON p.role_id = "
      "ur.role_id WHERE ur.user_id = a.id AND p.permission_code = 'communication-center.reply')"
      ")) ORDER BY a.id");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  nlohmann::json out = nlohmann::json::array();
  // The id is given as text, and transfer relies on that when it compares the requested assignee
  // with this list.
  while (rows->step())
    out.push_back(
        {{"adminId", std::to_string(rows->int_at(0))}, {"displayName", rows->text_at(1)}});
  // step() returns false at the end of the rows and also on failure, so the error has to be looked
  // at after the loop. Otherwise a broken read would pass for a short list.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return out;
}

ApiResult<ApiReply> assignees(RequestContext& ctx) {
  if (auto s = module_open(ctx.db, false); !s)
    return std::unexpected(s.error());
  auto list = assignee_list(ctx.db);
  if (!list)
    return std::unexpected(list.error());
  ApiReply reply;
  reply.data = std::move(*list);
  return reply;
}

// In both filters "ALL" is accepted but adds no condition, the same as leaving the parameter out.
const std::vector<std::string> kTypeFilter = {"ALL", "ORDER", "SUPPORT", "DIRECT"};
const std::vector<std::string> kStatusFilter = {"ALL", "OPEN", "READ_ONLY", "CLOSED"};

// Works in two passes: one query picks the ids of the page, then each row is loaded and rendered
// on its own. The SQL grows with the filters and uses plain "?" placeholders, so values must be
// appended in exactly the order in which the placeholders appear in the text.
ApiResult<ApiReply> list_conversations(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, false);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto cursor_text = query.text("cursor", {.required = false, .max_chars = 64});
  int64_t limit = query.integer("limit", 1, kMaxPageSize, Presence::kOptional).value_or(50);
  auto type = query.enumeration("type", kTypeFilter, Presence::kOptional);
  auto status = query.enumeration("status", kStatusFilter, Presence::kOptional);
  auto assignee = query.text("assigneeAdminId", {.required = false, .max_chars = 32});
  bool unread_only = query.boolean("unreadOnly", Presence::kOptional).value_or(false);
  auto q = query.text("q", {.required = false, .max_chars = 100});
  std::optional<ListPosition> after;
  if (cursor_text) {
    // A cursor that cannot be read is refused as a field error rather than ignored, which would
    // silently send the client back to the first page.
    after = read_list_cursor(*cursor_text);
    if (!after)
      query.refuse("cursor", "分页游标无效");
  }
  std::optional<int64_t> assignee_id;
  if (assignee && *assignee != "ALL" && *assignee != "UNASSIGNED") {
    int64_t parsed = 0;
    // The length test keeps the text to 17 digits at most, which fits int64_t, so stoll cannot
    // overflow or throw. "42" gives 42; "", "-5" and "0" are refused, the last one by the parsed <
    // 1 test.
    bool digits = !assignee->empty() && assignee->size() < 18 &&
                  std::ranges::all_of(*assignee, [](char c) { return c >= '0' && c <= '9'; });
    if (digits)
      parsed = std::stoll(*assignee);
    if (!digits || parsed < 1)
      query.refuse("assigneeAdminId", "取值必须是 ALL、UNASSIGNED 或客服编号");
    assignee_id = parsed;
  }
  // Input errors are gathered up to this point and returned together. Values parsed above may be
  // placeholders after a refusal, such as an assignee id of 0, so nothing may use them before this
  // check.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());

  std::string me = std::to_string(caller->admin_id);
  // Fixes the first three placeholders: reader id, shared flag, operator id. ORDER and SUPPORT
  // rows pass for any caller; DIRECT rows need shared access or a holder row. The rule is written
  // here in SQL while visible asks can_see, so a change to one has to be carried over to the
  // other, or the list and the single view will disagree.
  std::string sql =
      "SELECT c.id, c.updated_at FROM conversations c "
      "LEFT JOIN orders o ON o.id = c.order_id "
      "LEFT JOIN admin_users aa ON aa.id = c.assignee_admin_id "
      "LEFT JOIN conversation_reads r ON r.conversation_id = c.id AND "
      "r.participant_type = 'ADMIN' AND r.participant_id = ? "
      "WHERE (c.type <> 'DIRECT' OR ? = 1 OR EXISTS (SELECT 1 FROM conversation_holders h "
      "WHERE h.conversation_id = c.id AND h.admin_id = ?))";
  std::vector<SqlValue> values = {me, int64_t{settings->access == DirectAccess::kShared ? 1 : 0},
                                  caller->admin_id};
  if (type && *type != "ALL") {
    sql += " AND c.type = ?";
    values.emplace_back(*type);
  }
  if (status && *status != "ALL") {
    sql += " AND c.status = ?";
    values.emplace_back(*status);
  }
  // UNASSIGNED needs IS NULL, because an equality test with null matches no row in SQL. It binds
  // no value, so nothing is appended for it.
  if (assignee && *assignee == "UNASSIGNED")
    sql += " AND c.assignee_admin_id IS NULL";
  else if (assignee_id) {
    sql += " AND c.assignee_admin_id = ?";
    values.emplace_back(*assignee_id);
  }
  if (unread_only)
    sql += " AND c.latest_sequence > COALESCE(r.read_sequence, 0)";
  // The document id must match in full, the other five fields only need to contain the text. That
  // makes six placeholders, filled by the plain text once and the pattern five times; a further
  // searched field means raising the loop count as well. The doubled backslash in the C++ literal
  // reaches SQLite as one.
  if (q) {
    sql +=
        " AND (c.document_id = ? OR o.order_no LIKE ? ESCAPE '\\' OR c.subject LIKE ? ESCAPE '\\' "
        "OR c.counterpart_name LIKE ? ESCAPE '\\' OR c.counterpart_business_id LIKE ? ESCAPE '\\' "
        "OR (COALESCE(aa.lastname, '') || aa.firstname) LIKE ? ESCAPE '\\')";
    std::string pattern = like_contains(*q);
    values.emplace_back(*q);
    for (int k = 0; k < 5; ++k)
      values.emplace_back(pattern);
  }
  // Continues strictly after the cursor in the sort order below, with the id breaking ties between
  // equal times. After a row with updated_at 500 and id 7, the rows (500, 6) and (499, 90) qualify
  // but (500, 8) does not. Without the id, rows sharing a time across a page border would be
  // skipped or repeated.
  if (after) {
    sql += " AND (c.updated_at < ? OR (c.updated_at = ? AND c.id < ?))";
    values.emplace_back(after->updated_at);
    values.emplace_back(after->updated_at);
    values.emplace_back(after->id);
  }
  sql += " ORDER BY c.updated_at DESC, c.id DESC LIMIT ?";
  // One row more than asked for is fetched, only to learn whether another page exists.
  values.emplace_back(limit + 1);
  auto rows = ctx.db.prepare(sql);
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  for (size_t i = 0; i < values.size(); ++i) {
    // visit picks the bind overload for the type held in each value. Parameters are numbered from
    // 1 in SQLite, the vector from 0.
    std::visit([&](const auto& v) { rows->bind(static_cast<int>(i + 1), v); }, values[i]);
  }
  std::vector<std::pair<int64_t, int64_t>> found;
  while (rows->step())
    found.emplace_back(rows->int_at(0), rows->int_at(1));
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  // The ids are fully collected and the statement released before the loop below runs its own
  // queries for each row.
  rows->reset();
  // With a limit of 50, a 51st row proves there is more and is then dropped; 50 rows or fewer mean
  // this is the last page.
  bool more = static_cast<int64_t>(found.size()) > limit;
  if (more)
    found.resize(static_cast<size_t>(limit));
  nlohmann::json items = nlohmann::json::array();
  for (auto [id, updated] : found) {
    auto row = conversation_by_id(ctx.db, id);
    if (!row)
      return std::unexpected(row.error());
    auto json = conversation_json(ctx.db, *row, caller->admin_id);
    if (!json)
      return std::unexpected(json.error());
    items.push_back(std::move(*json));
  }
  ApiReply reply;
  nlohmann::json next = nullptr;
  // The cursor names the last row kept, not the extra one, so the next page begins with the row
  // that was dropped. The pairs hold id first and time second, while the cursor wants the time
  // first, hence the swap.
  if (more && !found.empty())
    next = list_cursor({found.back().second, found.back().first});
  reply.data = {{"items", std::move(items)}, {"page", {{"nextCursor", next}, {"hasMore", more}}}};
  return reply;
}

ApiResult<ApiReply> get_conversation(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, false);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  // A conversation the operator may not see comes back as the same 404 as one that does not exist.
  auto row = visible(ctx.db, ctx.route.param("conversationId"), *caller, *settings);
  if (!row)
    return std::unexpected(row.error());
  return conversation_reply(ctx.db, *row, caller->admin_id);
}

// A page's reads in one read transaction: its rows come from one state of the database, and
// the file is locked once for the page instead of once for each of its statements.
class ReadSnapshot {
 public:
  // Begins a transaction only when none is open, since SQLite does not nest BEGIN. If it was open
  // already or BEGIN failed, began_ is false and the reads simply run without a transaction of
  // this object's own.
  explicit ReadSnapshot(Database& db)
      : db_(db), began_(!db.in_transaction() && db.exec("BEGIN").has_value()) {}
  ~ReadSnapshot() {
    // Ends only a transaction this object began; committing one that belongs to the caller would
    // end the caller's work early.
    if (began_)
      (void)db_.exec("COMMIT");
  }
  // A copy would carry began_ along and send a second COMMIT.
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Database& db_;
  bool began_;
};

// Pages in two directions. With afterSequence it walks forward from a known message, to catch up;
// otherwise it walks backward from the newest message or from the cursor. In both cases the items
// of a page are returned in ascending sequence.
ApiResult<ApiReply> list_messages(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, false);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto cursor_text = query.text("cursor", {.required = false, .max_chars = 32});
  auto after = query.integer("afterSequence", 0, INT64_MAX / 2, Presence::kOptional);
  int64_t limit = query.integer("limit", 1, 100, Presence::kOptional).value_or(50);
  // Left empty when no cursor is given, which later means starting from the newest message. The
  // cursor runs backward and afterSequence forward, so a request carrying both has no single
  // meaning and is refused.
  std::optional<int64_t> before;
  if (cursor_text) {
    before = read_message_cursor(*cursor_text);
    if (!before)
      query.refuse("cursor", "分页游标无效");
    else if (after)
      query.refuse("afterSequence", "cursor 与 afterSequence 不能同时使用");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Opened before the conversation is loaded, so that latestSequence and the messages come from
  // the same state. It is also declared before the statement, and locals are destroyed in reverse
  // order, so the statement is gone by the time COMMIT runs.
  ReadSnapshot snapshot(ctx.db);
  auto row = visible(ctx.db, ctx.route.param("conversationId"), *caller, *settings);
  if (!row)
    return std::unexpected(row.error());
  // Both variants take the same three parameters and return the same columns, so the binding and
  // reading below serve either one.
  auto rows = ctx.db.prepare(
      after ? "SELECT id, sequence FROM conversation_messages WHERE conversation_id = ?1 AND "
              "sequence > ?2 ORDER BY sequence ASC LIMIT ?3"
            : "SELECT id, sequence FROM conversation_messages WHERE conversation_id = ?1 AND "
              "sequence < ?2 ORDER BY sequence DESC LIMIT ?3");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  // Without a cursor the bound is INT64_MAX, so "sequence < ?2" lets the newest messages in. Again
  // one row beyond the limit is asked for.
  rows->bind(1, row->id).bind(2, after ? *after : before.value_or(INT64_MAX)).bind(3, limit + 1);
  std::vector<std::pair<int64_t, int64_t>> found;
  while (rows->step())
    found.emplace_back(rows->int_at(0), rows->int_at(1));
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  rows->reset();
  bool more = static_cast<int64_t>(found.size()) > limit;
  // Trimming has to come before the reversal: in a backward page the extra row is the oldest and
  // stands last. With messages 1 to 10 and a limit of 3 the query gives 10, 9, 8, 7; 7 is dropped
  // and the rest becomes 8, 9, 10.
  if (more)
    found.resize(static_cast<size_t>(limit));
  if (!after)
    std::ranges::reverse(found);  // each page runs oldest first
  nlohmann::json items = nlohmann::json::array();
  if (!found.empty()) {
    // After the reversal the front holds the lowest and the back the highest sequence in both
    // directions, so the page can be loaded as one range instead of message by message.
    auto page = message_page_json(ctx.db, row->id, found.front().second, found.back().second);
    if (!page)
      return std::unexpected(page.error());
    for (auto& message : *page)
      items.push_back(std::move(message));
  }
  nlohmann::json next = nullptr;
  // Only backward pages get a cursor, taken from their oldest message: after 8, 9, 10 it is built
  // from 8 and the next page ends at 7. A forward reader sees hasMore and goes on with the last
  // sequence it received.
  if (more && !after && !found.empty())
    next = message_cursor(found.front().second);
  ApiReply reply;
  reply.data = {{"items", std::move(items)},
                {"page", {{"nextCursor", next}, {"hasMore", more}}},
                {"latestSequence", row->latest_sequence}};
  return reply;
}

// ---- messages ----

struct MessageBody {
  // Chosen by the client. It travels in the message input that earlier_message uses to find out
  // whether this message was stored before.
  std::string client_message_id;
  std::string text;
  std::vector<std::string> attachments;
};

// Reads and checks a message body against the settings; the attachments are checked later
// against the store.
std::optional<MessageBody> read_message(Reader& body, const Settings& settings) {
  // Problems are reported through the reader, and the result is empty whenever the reader holds
  // any error, including one recorded before this call. Callers must therefore return on their
  // collected errors before dereferencing it.
  MessageBody message;
  message.client_message_id =
      body.text("clientMessageId", {.required = true, .max_chars = 256}).value_or("");
  if (body.has("text")) {
    // The million characters are only an outer bound; the configured limit applies to UTF-16
    // units. A character outside the basic plane takes two, so with a limit of 4, three letters
    // plus one such character make 5 and are refused. Text whose length cannot be determined is
    // refused in the same way.
    if (auto text = body.text("text", {.required = false, .max_chars = 1'000'000})) {
      auto units = checked_utf16_length(*text);
      if (!units || static_cast<int64_t>(*units) > settings.message_max_length) {
        body.refuse("text", "消息最多 " + std::to_string(settings.message_max_length) + " 个字符");
      } else {
        message.text = std::move(*text);
      }
    }
  }
  auto ids = body.texts("attachmentFileIds", static_cast<size_t>(settings.attachment_max_count),
                        {.required = true, .max_chars = 64}, Presence::kOptional);
  if (ids) {
    for (auto& id : *ids) {
      // Must be caught here: check_attachments looks at each id alone and would find the same
      // unbound upload acceptable twice.
      if (std::ranges::find(message.attachments, id) != message.attachments.end())
        body.refuse("attachmentFileIds", "附件不能重复");
      message.attachments.push_back(std::move(id));
    }
  }
  // Asked only when nothing else went wrong. A text that was too long leaves message.text empty,
  // and it would otherwise be reported as missing too.
  if (body.errors().empty() && message.text.empty() && message.attachments.empty())
    body.refuse("text", "消息内容不能为空");
  if (!body.errors().empty())
    return std::nullopt;
  return message;
}

// Only the sender's own checked, unbound uploads may go out, within the video limit.
ApiResult<void> check_attachments(Database& db, const std::vector<std::string>& ids,
                                  int64_t admin_id, const Settings& settings) {
  // Goes through the ids in the order sent and stops at the first one that fails, naming it in the
  // error. Both senders call it inside their transaction, before the message is stored.
  int64_t videos = 0;
  for (const auto& id : ids) {
    auto find = db.prepare(
        "SELECT uploader_admin_id, validation_status, message_id, media_type FROM "
        "chat_attachments WHERE document_id = ?1");
    if (!find)
      return std::unexpected(internal_failure(find.error()));
    find->bind(1, id);
    // An unknown id and another operator's upload get the same 404, so the answer does not reveal
    // that the file exists. A failed step is told apart by its error text.
    if (!find->step() || find->int_at(0) != admin_id) {
      if (!find->error().empty())
        return std::unexpected(internal_failure(find->error()));
      return std::unexpected(make_error(404, "COMMUNICATION_ATTACHMENT_NOT_FOUND",
                                        "附件不存在或不属于当前客服", {{"documentId", id}}));
    }
    if (find->text_at(1) != "PASSED") {
      return std::unexpected(make_error(409, "COMMUNICATION_ATTACHMENT_REJECTED",
                                        "附件未通过安全校验，不能发送", {{"documentId", id}}));
    }
    // message_id stays null until an upload belongs to a message, so any value here means it has
    // already gone out.
    if (!find->is_null(2)) {
      return std::unexpected(make_error(409, "COMMUNICATION_ATTACHMENT_BOUND",
                                        "附件已随其他消息发送", {{"documentId", id}}));
    }
    if (find->text_at(3) == "VIDEO")
      ++videos;
  }
  // Can be judged only after the loop, because the type of each file is known from its row and not
  // from the request. A count equal to the limit is allowed.
  if (videos > settings.video_max_count) {
    return std::unexpected(
        validation_error("单条消息最多 " + std::to_string(settings.video_max_count) + " 个视频",
                         {"attachmentFileIds"}));
  }
  return {};
}

// Consumes the body. The sender id is the administrator's id as text, the same form in which
// mark_conversation_read names the participant.
MessageInput admin_message(const Caller& caller, MessageBody body) {
  return {.sender_type = "ADMIN",
          .sender_id = std::to_string(caller.admin_id),
          .sender_name = caller.name,
          .sender_avatar_url = std::nullopt,
          .client_message_id = std::move(body.client_message_id),
          .text = std::move(body.text),
          .attachments = std::move(body.attachments)};
}

// Input is checked before the transaction opens, so a malformed request does not hold one.
// Visibility, repeat, status, reply right and attachments are then checked inside it, in that
// order, so the message is judged and stored within one transaction.
ApiResult<ApiReply> send_message(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto message = read_message(body, *settings);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  Operator op;
  auto row = visible(ctx.db, ctx.route.param("conversationId"), *caller, *settings, &op);
  if (!row)
    return std::unexpected(row.error());
  MessageInput input = admin_message(*caller, std::move(*message));
  // Looked up before the status and the reply right are tested. A client that retries because it
  // missed the first answer thus still gets its message back, even if the conversation has been
  // closed or transferred since.
  auto earlier = earlier_message(ctx.db, row->id, input);
  if (!earlier)
    return std::unexpected(earlier.error());
  if (*earlier) {
    // A repeat of a stored message: the same answer, nothing written again.
    ApiReply reply;
    reply.data = std::move(**earlier);
    // The flag tells the client that this was a repeat. The status stays at the default instead of
    // 201 and no event is attached; the audit entry is the only thing recorded, which is why a
    // commit follows.
    reply.meta = {{"duplicate", true}};
    if (auto r = audit(ctx, tx, "MESSAGE_REPEAT", "重复发送会话消息", *row, "", nullptr, nullptr);
        !r)
      return std::unexpected(r.error());
    if (auto r = tx.commit(); !r)
      return std::unexpected(internal_failure(r.error()));
    return reply;
  }
  if (row->status != "OPEN")
    return std::unexpected(state_conflict("会话当前状态不允许发送消息"));
  // Being able to see a conversation does not imply being allowed to answer in it. The wording
  // separates a support conversation that nobody has claimed, where claiming helps, from one that
  // somebody else handles.
  if (!can_reply(row->facts(), op, settings->access))
    return std::unexpected(forbidden(row->type == "SUPPORT" && !row->assignee_admin_id
                                         ? "请先认领客服会话后开始回复"
                                         : "该会话已由其他客服承接"));
  if (auto r = check_attachments(ctx.db, input.attachments, caller->admin_id, *settings); !r)
    return std::unexpected(r.error());
  auto stored = append_message(ctx.db, *row, input, now_millis());
  if (!stored)
    return std::unexpected(stored.error());
  if (auto r = audit(
          ctx, tx, "MESSAGE_SEND", "发送会话消息", *row, "", nullptr,
          {{"sequence", (*stored)["sequence"]}, {"attachmentCount", input.attachments.size()}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.status = 201;
  reply.data = *stored;
  // The events are built after the commit, with the new message first and the changed conversation
  // second. They go out only after the reply, through the callback publish_after installs.
  publish_after(reply, deps.bus,
                {message_created(ctx.db, *row, *stored, settings->access, ctx.request_id),
                 conversation_updated(ctx.db, *row, settings->access, ctx.request_id)});
  return reply;
}

// ---- commands ----

// The conversation under a command: visible, at the version the operator saw.
ApiResult<ConversationRow> commanded(RequestContext& ctx, const Caller& caller,
                                     const Settings& settings, int64_t expected_version,
                                     Operator& op) {
  // Visibility is tested before the version, so an operator who may not see the conversation gets
  // the plain 404 and does not learn its version.
  auto row = visible(ctx.db, ctx.route.param("conversationId"), caller, settings, &op);
  if (!row)
    return std::unexpected(row.error());
  // Guards against acting on an outdated view. If the operator saw version 7 and the row now
  // stands at 8, the command is refused and 8 is returned as currentVersion. It runs inside the
  // command's transaction, which also covers the update that follows.
  if (row->version != expected_version) {
    return std::unexpected(make_error(409, "CONVERSATION_VERSION_CONFLICT",
                                      "会话已被其他操作更新，请刷新后重试",
                                      {{"currentVersion", row->version}}));
  }
  return row;
}

// Common end of claim, transfer and close. The caller must have made its change and its audit
// entry in tx, which is still open on entry. The event is attached only after the commit has
// succeeded.
ApiResult<ApiReply> finish_command(Deps& deps, RequestContext& ctx, Transaction& tx,
                                   ConversationRow& row, const Settings& settings,
                                   const Caller& caller) {
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  auto reply = conversation_reply(ctx.db, row, caller.admin_id);
  if (!reply)
    return reply;
  publish_after(*reply, deps.bus,
                {conversation_updated(ctx.db, row, settings.access, ctx.request_id)});
  return reply;
}

// The operator takes an unassigned support conversation for themselves. Two operators may try at
// once; the expected version and the test for an existing assignee let only a request that still
// matches the stored row through.
ApiResult<ApiReply> claim(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto version = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Depends on the caller alone, so it is settled before a transaction is opened.
  if (!caller->has("communication-center.assign"))
    return std::unexpected(forbidden("认领会话需要 communication-center.assign 权限"));
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  Operator op;
  auto row = commanded(ctx, *caller, *settings, *version, op);
  if (!row)
    return std::unexpected(row.error());
  if (row->type != "SUPPORT" || row->status != "OPEN" || row->assignee_admin_id)
    return std::unexpected(state_conflict("只有未指派的进行中客服会话可以认领"));
  // Must be taken before the row is changed, as it is the audit entry's "before".
  auto before = holder_state(*row);
  // The assignment sequence counts how often the conversation was handed to someone: null becomes
  // 1, 3 becomes 4. COALESCE is needed because null + 1 stays null in SQL.
  auto update = ctx.db.prepare(
      "UPDATE conversations SET assignee_admin_id = ?2, assignment_sequence = "
      "COALESCE(assignment_sequence, 0) + 1 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  if (auto r = update->bind(1, row->id).bind(2, caller->admin_id).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // In isolated mode the holder rows decide who may see a DIRECT conversation, so a change of
  // assignee comes with one here, in transfer and in open_direct.
  if (auto r = add_holder(ctx.db, row->id, caller->admin_id); !r)
    return std::unexpected(r.error());
  // Comes after the UPDATE and before the second holder_state, because the row in memory was read
  // before the assignment was written.
  if (auto r = touch(ctx.db, *row, now_millis()); !r)
    return std::unexpected(r.error());
  if (auto r = audit(ctx, tx, "CONVERSATION_CLAIM", "认领客服会话", *row, "", before,
                     holder_state(*row));
      !r)
    return std::unexpected(r.error());
  return finish_command(deps, ctx, tx, *row, *settings, *caller);
}

// Hands an assigned conversation to another administrator. The reason is required and goes into
// the audit entry.
ApiResult<ApiReply> transfer(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto target = body.text("assigneeAdminId", {.required = true, .max_chars = 32});
  auto version = body.version("expectedVersion");
  auto reason = body.text("reason", {.required = true, .max_chars = 200});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  Operator op;
  auto row = commanded(ctx, *caller, *settings, *version, op);
  if (!row)
    return std::unexpected(row.error());
  // An unassigned conversation is claimed, not transferred, and ORDER conversations are outside
  // this command altogether. Past this test the assignee may be dereferenced, as is done below.
  if ((row->type != "SUPPORT" && row->type != "DIRECT") || row->status != "OPEN" ||
      !row->assignee_admin_id)
    return std::unexpected(state_conflict("只有已指派的进行中客服或主动会话可以转派"));
  if (!can_transfer(row->facts(), op, settings->access))
    return std::unexpected(forbidden("当前账号不能转派该会话"));
  // The same list that the assignees route offers, read again now, because the target may have
  // lost a role or been deactivated since the client fetched it.
  auto candidates = assignee_list(ctx.db);
  if (!candidates)
    return std::unexpected(candidates.error());
  // Compared as text, so "042" does not match the administrator "42" and is refused. A target that
  // matches is the printed form of a database id, which is what lets stoll below run without a
  // check.
  bool eligible = std::ranges::any_of(*candidates, [&](const nlohmann::json& a) {
    return a["adminId"].get<std::string>() == *target;
  });
  // The request's own errors were already settled above; these depend on the database and are
  // collected separately, so that they too come back as field errors.
  FieldErrors target_errors;
  if (!eligible)
    target_errors.add({"assigneeAdminId"}, "目标客服必须具备会话读取与回复权限");
  else if (*target == std::to_string(*row->assignee_admin_id))
    target_errors.add({"assigneeAdminId"}, "目标客服不能是当前承接客服");
  if (auto r = target_errors.result(); !r)
    return std::unexpected(r.error());
  int64_t target_id = std::stoll(*target);
  auto before = holder_state(*row);
  auto update = ctx.db.prepare(
      "UPDATE conversations SET assignee_admin_id = ?2, assignment_sequence = "
      "COALESCE(assignment_sequence, 0) + 1 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  if (auto r = update->bind(1, row->id).bind(2, target_id).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Adds the new assignee without removing any holder row here.
  if (auto r = add_holder(ctx.db, row->id, target_id); !r)
    return std::unexpected(r.error());
  if (auto r = touch(ctx.db, *row, now_millis()); !r)
    return std::unexpected(r.error());
  if (auto r = audit(ctx, tx, "CONVERSATION_TRANSFER", "转派会话", *row, *reason, before,
                     holder_state(*row));
      !r)
    return std::unexpected(r.error());
  return finish_command(deps, ctx, tx, *row, *settings, *caller);
}

// Ends an assigned SUPPORT or DIRECT conversation. The assignee column is left alone, so the row
// still tells who handled it; for a DIRECT one, open_direct can later undo the closing.
ApiResult<ApiReply> close(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto version = body.version("expectedVersion");
  auto reason = body.text("reason", {.required = true, .max_chars = 200});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  Operator op;
  auto row = commanded(ctx, *caller, *settings, *version, op);
  if (!row)
    return std::unexpected(row.error());
  if ((row->type != "SUPPORT" && row->type != "DIRECT") || row->status != "OPEN" ||
      !row->assignee_admin_id)
    return std::unexpected(state_conflict("只有已指派的进行中客服或主动会话可以关闭"));
  if (!can_close(row->facts(), op, settings->access))
    return std::unexpected(forbidden("当前账号不能关闭该会话"));
  auto before = holder_state(*row);
  // Read once and used for closed_at and touch, so both work with the same moment.
  int64_t now = now_millis();
  auto update = ctx.db.prepare(
      "UPDATE conversations SET status = 'CLOSED', closed_at = ?2, closed_by_admin_id = ?3, "
      "close_reason = ?4 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, row->id).bind(2, now).bind(3, caller->admin_id).bind(4, *reason);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  if (auto r = touch(ctx.db, *row, now); !r)
    return std::unexpected(r.error());
  if (auto r = audit(ctx, tx, "CONVERSATION_CLOSE", "关闭会话", *row, *reason, before,
                     holder_state(*row));
      !r)
    return std::unexpected(r.error());
  return finish_command(deps, ctx, tx, *row, *settings, *caller);
}

ApiResult<ApiReply> mark_conversation_read(Deps& deps, RequestContext& ctx) {
  // Read positions move in READ_ONLY mode too.
  auto settings = module_open(ctx.db, false);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto sequence = body.integer("readSequence", 0, INT64_MAX / 2);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto row = visible(ctx.db, ctx.route.param("conversationId"), *caller, *settings);
  if (!row)
    return std::unexpected(row.error());
  // A position beyond the newest message would make later ones count as read, since unread means
  // latest_sequence > read_sequence. With the latest at 12, 12 is accepted and 13 refused; were 13
  // stored, message 13 would arrive already read.
  if (*sequence > row->latest_sequence) {
    FieldErrors above;
    above.add({"readSequence"},
              "已读位置不能超过会话最新序号 " + std::to_string(row->latest_sequence));
    return std::unexpected(above.to_error());
  }
  // Read positions are kept per participant, with the type and the id as text forming the key that
  // the unread queries join on. No audit entry is written for them.
  auto state =
      mark_read(ctx.db, *row, "ADMIN", std::to_string(caller->admin_id), *sequence, now_millis());
  if (!state)
    return std::unexpected(state.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = state->record;
  // The stored position is returned either way, but an event is attached only when it moved, so
  // repeating the same position does not notify anyone.
  if (state->moved) {
    DomainEvent event;
    event.type = "read.updated";
    event.payload = state->record;
    event.request_id = ctx.request_id;
    // Sets the event's recipients from the conversation and the access mode; it needs the row, so
    // it happens here and not in publish_after.
    address(event, ctx.db, *row, settings->access);
    publish_after(reply, deps.bus, {std::move(event)});
  }
  return reply;
}

// ---- direct conversations ----

struct Target {
  // Holds the upper-cased number. visible_direct searches by it and open_direct stores it, so both
  // must see the same spelling for a conversation to be found again.
  std::string business_no;
  std::string type;  // OWNER or SERVICE_PROVIDER
  std::string profile_id;
  std::string name;
  // Filled for owners only; the provider query selects NULL in its place.
  std::optional<std::string> avatar;
  bool blocked = false;
};

// Takes the number by value because it is upper-cased in place: "v…" and "V…" lead to the same
// user. The cast to unsigned char is required, since toupper is undefined for negative values
// other than EOF.
ApiResult<Target> find_target(Database& db, std::string no) {
  for (auto& c : no)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first letter picks the table: V for owners, D for providers. Anything else is parsed as D
  // and then turned away by the prefix test, so a malformed number and an unknown one both end in
  // the same 404.
  bool owner = no.starts_with("V");
  auto checked = parse_business_no(no, owner ? 'V' : 'D');
  ApiError missing = make_error(404, "BUSINESS_USER_NOT_FOUND", "未找到该业务用户");
  if (!checked || (!owner && !no.starts_with("D")))
    return std::unexpected(missing);
  // Both queries return the same four columns in the same order, so one piece of code reads either
  // result.
  auto find = db.prepare(owner ? "SELECT document_id, nickname, avatar_url, blocked FROM owners "
                                 "WHERE owner_no = ?1"
                               : "SELECT document_id, display_name, NULL, blocked FROM "
                                 "service_providers WHERE provider_no = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, no);
  if (!find->step())
    return std::unexpected(find->error().empty() ? missing : internal_failure(find->error()));
  return Target{no,
                owner ? "OWNER" : "SERVICE_PROVIDER",
                find->text_at(0),
                find->text_at(1),
                find->optional_text_at(2),
                find->int_at(3) == 1};
}

// The operator's visible DIRECT conversations with the target, OPEN ones first.
ApiResult<std::vector<int64_t>> visible_direct(Database& db, const Target& target,
                                               const Caller& caller, const Settings& settings) {
  // Comparisons yield 1 or 0 in SQLite, so sorting them descending puts the matching rows first:
  // OPEN, then CLOSED, then the rest, each group by latest change. open_direct depends on this
  // order. In isolated mode only conversations the operator holds are returned.
  auto find = db.prepare(
      "SELECT c.id FROM conversations c WHERE c.type = 'DIRECT' AND "
      "c.direct_target_business_id = ?1 AND (?2 = 1 OR EXISTS (SELECT 1 FROM "
      "conversation_holders h WHERE h.conversation_id = c.id AND h.admin_id = ?3)) "
      "ORDER BY c.status = 'OPEN' DESC, c.status = 'CLOSED' DESC, c.updated_at DESC, c.id DESC");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, target.business_no);
  find->bind(2, int64_t{settings.access == DirectAccess::kShared ? 1 : 0});
  find->bind(3, caller.admin_id);
  std::vector<int64_t> ids;
  while (find->step())
    ids.push_back(find->int_at(0));
  if (!find->error().empty())
    return std::unexpected(internal_failure(find->error()));
  return ids;
}

struct Opened {
  ConversationRow row;
  // At most one of the two flags is set. Both false means an open conversation was found and left
  // unchanged.
  bool created = false;
  bool reopened = false;
};

// An OPEN visible conversation as it is, a CLOSED one reopened, or a new one.
ApiResult<Opened> open_direct(RequestContext& ctx, const Target& target, const Caller& caller,
                              const Settings& settings, const std::optional<std::string>& subject) {
  // Refused before looking for a conversation, so an existing open one does not help either.
  if (target.blocked)
    return std::unexpected(
        make_error(409, "DIRECT_TARGET_BLOCKED", "该用户账号已停用，不能发起会话"));
  auto ids = visible_direct(ctx.db, target, caller, settings);
  if (!ids)
    return std::unexpected(ids.error());
  int64_t now = now_millis();
  // Because of the sort order a CLOSED row is reached only when no OPEN one exists. With an OPEN 5
  // and a CLOSED 9 the answer is 5; with a CLOSED 9 and a READ_ONLY 2, 9 is reopened. READ_ONLY
  // rows match neither branch, so if there is nothing else a new conversation is created.
  for (int64_t id : *ids) {
    auto row = conversation_by_id(ctx.db, id);
    if (!row)
      return std::unexpected(row.error());
    // Returned untouched, assignee included. Under shared access that may be another operator,
    // which is why send_direct still asks can_reply afterwards. A subject in the request is not
    // applied here, nor on reopening.
    if (row->status == "OPEN")
      return Opened{std::move(*row), false, false};
    if (row->status == "CLOSED") {
      // Clears all three closing fields together with the status and makes the caller the
      // assignee, whoever had it before. The reassignment counts in assignment_sequence like a
      // claim.
      auto update = ctx.db.prepare(
          "UPDATE conversations SET status = 'OPEN', closed_at = NULL, closed_by_admin_id = NULL, "
          "close_reason = NULL, assignee_admin_id = ?2, assignment_sequence = "
          "COALESCE(assignment_sequence, 0) + 1 WHERE id = ?1");
      if (!update)
        return std::unexpected(internal_failure(update.error()));
      if (auto r = update->bind(1, id).bind(2, caller.admin_id).run(); !r)
        return std::unexpected(internal_failure(r.error()));
      if (auto r = add_holder(ctx.db, id, caller.admin_id); !r)
        return std::unexpected(r.error());
      if (auto r = touch(ctx.db, *row, now); !r)
        return std::unexpected(r.error());
      return Opened{std::move(*row), false, true};
    }
  }
  // Several parameters fill more than one column: ?4 is the counterpart's id, its business id and
  // the direct target; ?8 is both originator and assignee; ?9 is both times. The conversation
  // starts assigned, so its assignment sequence begins at 1 rather than null.
  auto insert = ctx.db.prepare(
      "INSERT INTO conversations(document_id, type, status, version, subject, counterpart_type, "
      "counterpart_id, counterpart_profile_id, counterpart_business_id, counterpart_name, "
      "counterpart_avatar_url, direct_target_type, direct_target_business_id, origin_admin_id, "
      "assignee_admin_id, assignment_sequence, created_at, updated_at) VALUES(?1, 'DIRECT', "
      "'OPEN', 1, ?2, ?3, ?4, ?5, ?4, ?6, ?7, ?3, ?4, ?8, ?8, 1, ?9, ?9)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, subject).bind(3, target.type);
  insert->bind(4, target.business_no).bind(5, target.profile_id).bind(6, target.name);
  insert->bind(7, target.avatar).bind(8, caller.admin_id).bind(9, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Must be read before add_holder, as another insert on this connection could replace the value.
  int64_t id = ctx.db.last_insert_id();
  if (auto r = add_holder(ctx.db, id, caller.admin_id); !r)
    return std::unexpected(r.error());
  // Read back instead of assembled from the parameters, so the caller gets the row as the database
  // holds it.
  auto row = conversation_by_id(ctx.db, id);
  if (!row)
    return std::unexpected(row.error());
  return Opened{std::move(*row), true, false};
}

struct DirectBody {
  std::string target;
  std::optional<std::string> subject;
};

// Empty only when the target is unusable. A bad subject shows up just in the reader's errors, so
// callers have to check those and not rely on the result alone.
std::optional<DirectBody> read_direct(Reader& body) {
  auto target = body.text("targetBusinessId", {.required = true, .max_chars = 32});
  auto subject = body.text("subject", {.required = false, .max_chars = 100});
  if (!target)
    return std::nullopt;
  return DirectBody{*target, subject};
}

// Opens a conversation without sending anything, and can be repeated: a second call finds the
// conversation of the first while it is open and visible to the caller.
ApiResult<ApiReply> create_direct(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto direct = read_direct(body);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  if (!caller->has("communication-center.read"))
    return std::unexpected(forbidden("发起会话需要 communication-center.read 权限"));
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto target = find_target(ctx.db, direct->target);
  if (!target)
    return std::unexpected(target.error());
  auto opened = open_direct(ctx, *target, *caller, *settings, direct->subject);
  if (!opened)
    return std::unexpected(opened.error());
  // Created is tested first, then reopened; what remains is an existing conversation. That case is
  // audited too, so the transaction is committed even when no conversation changed.
  const char* action = opened->created    ? "DIRECT_CONVERSATION_CREATE"
                       : opened->reopened ? "DIRECT_CONVERSATION_REOPEN"
                                          : "DIRECT_CONVERSATION_OPEN";
  const char* label = opened->created    ? "发起一对一会话"
                      : opened->reopened ? "重新开启一对一会话"
                                         : "打开现有一对一会话";
  if (auto r = audit(ctx, tx, action, label, opened->row, "", nullptr, holder_state(opened->row));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  auto reply = conversation_reply(ctx.db, opened->row, caller->admin_id);
  if (!reply)
    return reply;
  // 201 only for a new row; a reopened or existing conversation answers 200, with meta telling the
  // two apart.
  reply->status = opened->created ? 201 : 200;
  reply->meta = {{"created", opened->created}, {"reopened", opened->reopened}};
  // Finding an open conversation changes nothing other operators would need to see, so no event is
  // attached.
  if (opened->created || opened->reopened) {
    publish_after(*reply, deps.bus,
                  {conversation_updated(ctx.db, opened->row, settings->access, ctx.request_id)});
  }
  return reply;
}

// Finds or opens the conversation and sends the first message under a single commit, so a new or
// reopened conversation is not committed on its own when the message is refused.
ApiResult<ApiReply> send_direct(Deps& deps, RequestContext& ctx) {
  auto settings = module_open(ctx.db, true);
  if (!settings)
    return std::unexpected(settings.error());
  auto caller = caller_of(ctx, deps.auth);
  if (!caller)
    return std::unexpected(caller.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // Both readers report into the same error list, so one answer covers the target, the subject and
  // the message.
  auto direct = read_direct(body);
  auto message = read_message(body, *settings);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto target = find_target(ctx.db, direct->target);
  if (!target)
    return std::unexpected(target.error());
  MessageInput input = admin_message(*caller, std::move(*message));
  // A repeat finds its message in whichever visible conversation took it.
  auto ids = visible_direct(ctx.db, *target, *caller, *settings);
  if (!ids)
    return std::unexpected(ids.error());
  // Runs before open_direct and covers closed conversations too. Otherwise a retry after the
  // conversation was closed would reopen it and store the message a second time.
  for (int64_t id : *ids) {
    auto earlier = earlier_message(ctx.db, id, input);
    if (!earlier)
      return std::unexpected(earlier.error());
    if (!*earlier)
      continue;
    auto row = conversation_by_id(ctx.db, id);
    if (!row)
      return std::unexpected(row.error());
    auto json = conversation_json(ctx.db, *row, caller->admin_id);
    if (!json)
      return std::unexpected(json.error());
    if (auto r = audit(ctx, tx, "MESSAGE_REPEAT", "重复发送会话消息", *row, "", nullptr, nullptr);
        !r)
      return std::unexpected(r.error());
    if (auto r = tx.commit(); !r)
      return std::unexpected(internal_failure(r.error()));
    // The same values go into the data and into the reply's meta, in this branch and in the normal
    // one below, so a client can read the outcome in either place.
    nlohmann::json meta = {{"created", false}, {"reopened", false}, {"duplicate", true}};
    ApiReply reply;
    reply.data = {
        {"conversation", std::move(*json)}, {"message", std::move(**earlier)}, {"meta", meta}};
    reply.meta = meta;
    return reply;
  }
  // Checked before a conversation is opened, so an unusable file ends the request without that
  // work.
  if (auto r = check_attachments(ctx.db, input.attachments, caller->admin_id, *settings); !r)
    return std::unexpected(r.error());
  auto opened = open_direct(ctx, *target, *caller, *settings, direct->subject);
  if (!opened)
    return std::unexpected(opened.error());
  Operator op = operator_for(*caller, true);
  // A conversation just created or reopened belongs to the caller. The test matters for one that
  // was already open and may be assigned to somebody else.
  if (!can_reply(opened->row.facts(), op, settings->access))
    return std::unexpected(forbidden("该会话已由其他客服承接"));
  auto stored = append_message(ctx.db, opened->row, input, now_millis());
  if (!stored)
    return std::unexpected(stored.error());
  // One entry covers both steps: it gives the message's sequence and whether the conversation was
  // created for it.
  if (auto r = audit(ctx, tx, "DIRECT_MESSAGE_SEND", "发送一对一会话消息", opened->row, "", nullptr,
                     {{"sequence", (*stored)["sequence"]}, {"created", opened->created}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Rendered after the message was appended, so the conversation is not described as it stood
  // before the send.
  auto json = conversation_json(ctx.db, opened->row, caller->admin_id);
  if (!json)
    return std::unexpected(json.error());
  nlohmann::json meta = {
      {"created", opened->created}, {"reopened", opened->reopened}, {"duplicate", false}};
  ApiReply reply;
  reply.status = 201;
  reply.data = {{"conversation", std::move(*json)}, {"message", *stored}, {"meta", meta}};
  reply.meta = meta;
  publish_after(reply, deps.bus,
                {message_created(ctx.db, opened->row, *stored, settings->access, ctx.request_id),
                 conversation_updated(ctx.db, opened->row, settings->access, ctx.request_id)});
  return reply;
}

}  // namespace

// Binds each operation name to its handler. Names are plain strings, so a misspelt one is not
// caught by the compiler.
void register_conversation_routes(RouteRegistry& routes, ModuleServices& services) {
  Deps deps{services.auth, services.events};
  // Turns a handler that takes Deps into one that takes only the request. Each route gets its own
  // copy of deps, which still refers to the shared services; mutable is needed because handlers
  // take Deps by non-const reference.
  auto with = [deps](auto handler) {
    return RouteSpec{[deps, handler](RequestContext& ctx) mutable { return handler(deps, ctx); }};
  };
  routes.add("communication_admin_get_queue_summary", with(queue_summary));
  // Registered directly, because this handler uses neither the auth service nor the bus.
  routes.add("communication_admin_get_assignees", {assignees});
  routes.add("communication_admin_get_conversations", with(list_conversations));
  routes.add("communication_admin_get_conversation", with(get_conversation));
  routes.add("communication_admin_get_messages", with(list_messages));
  routes.add("communication_admin_post_message", with(send_message));
  routes.add("communication_admin_post_claim", with(claim));
  routes.add("communication_admin_post_transfer", with(transfer));
  routes.add("communication_admin_post_close", with(close));
  routes.add("communication_admin_post_read", with(mark_conversation_read));
  routes.add("communication_admin_post_direct_conversation", with(create_direct));
  routes.add("communication_admin_post_direct_conversation_message", with(send_direct));
}

}  // namespace quvo::server::communication
