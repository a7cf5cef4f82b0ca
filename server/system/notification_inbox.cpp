/*
 * Keeps and serves each administrator's inbox, which merges personal rows with shared
 * announcements. Both kinds pass through one subquery, so the list, the unread count and the
 * single read agree on what an administrator may see. A personal row holds its own read time,
 * while an announcement is read once a mark exists for that administrator. New notifications are
 * stored, read back in the list's own form and attached to the reply as an event. The schema step
 * needs the dictionary tables to exist already, as it queries them.
 */
#include "system/notification_inbox.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "crypto.h"
#include "json_input.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "system/error_catalogue.h"

namespace quvo::server::system {
namespace {

// Public ids are the kind, a colon and the document id. row_json builds them and mark_read takes
// them apart, so both prefixes must match the kind texts in inbox_source.
constexpr std::string_view kPersonalPrefix = "PERSONAL:";
// Counted in bytes of the serialized JSON, not in characters; exactly 8192 still passes.
constexpr size_t kPayloadLimit = 8192;

// The list serves both as the filter's allowed values and as the check on drafts. Returning a
// reference to one static vector lets callers compare iterators from separate calls.
const std::vector<std::string>& categories() {
  static const std::vector<std::string> values = {"ORDER", "BALANCE", "MESSAGE", "SYSTEM"};
  return values;
}
const std::vector<std::string>& priorities() {
  static const std::vector<std::string> values = {"LOW", "NORMAL", "HIGH"};
  return values;
}

constexpr std::string_view kAnnouncementPrefix = "ANNOUNCEMENT:";

// The WHERE condition of an announcement in force at `now` (milliseconds as text).
std::string announcements_in_force(const std::string& a, const std::string& now) {
  // An announcement without an expiry stays in force. The comparison is strict, so one that
  // expires at 1000 is already out when now is 1000.
  return a + ".status = 'PUBLISHED' AND " + a + ".audience IN ('ALL', 'ADMIN') AND (" + a +
         ".expires_at IS NULL OR " + a + ".expires_at > " + now + ")";
}

// Columns every inbox read selects, in this order.
constexpr const char* kColumns =
    "n.document_id, n.category, n.event_type, n.title, n.summary, n.resource_type, "
    "n.resource_label, n.resource_business_no, n.resource_document_id, n.payload, n.priority, "
    "n.read_at, n.occurred_at, n.kind";

// An administrator's inbox as one table: personal notifications and the announcements in
// force (published, unexpired, for everyone or for administrators) with that
// administrator's read marks. Both numbers are the server's own, never outside input.
std::string inbox_source(int64_t admin_id, int64_t now_ms) {
  // Writing the numbers into the text leaves the bind positions free, so find_own can use ?1 and
  // ?2 and the list can add its own conditions.
  std::string admin = std::to_string(admin_id);
  std::string now = std::to_string(now_ms);
  // The union takes its column names from the first SELECT, so the second must supply its values
  // in the same order. The LEFT JOIN keeps announcements that have no mark; their read_at is NULL
  // and they count as unread. Announcements carry the fixed category SYSTEM, so a filter on SYSTEM
  // returns them together with personal system notifications.
  return "FROM (SELECT 'PERSONAL' AS kind, id, document_id, category, event_type, title, summary, "
         "resource_type, resource_label, resource_business_no, resource_document_id, payload, "
         "priority, read_at, occurred_at FROM admin_notifications WHERE admin_id = " +
         admin +
         " UNION ALL SELECT 'ANNOUNCEMENT', a.id, a.document_id, 'SYSTEM', "
         "'ANNOUNCEMENT_PUBLISHED', a.title, a.summary, NULL, NULL, a.announcement_no, NULL, "
         "a.payload, a.priority, r.read_at, a.publish_at FROM announcements a LEFT JOIN "
         "announcement_reads r ON r.document_id = a.document_id AND r.admin_id = " +
         admin + " WHERE " + announcements_in_force("a", now) + ") n";
}

nlohmann::json nullable(const Statement& row, int column) {
  auto text = row.optional_text_at(column);
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Columns are read by position in kColumns: 9 is the payload, 11 the read time and 13 the kind.
// Inserting a column anywhere but at the end means renumbering here.
nlohmann::json row_json(const Statement& row) {
  // A payload that does not parse, or is not an object, is answered as an empty object, so clients
  // can rely on the type and one bad row does not fail the whole list.
  auto payload = parse_json_input(row.text_at(9));
  bool read = !row.is_null(11);
  nlohmann::json resource_type = nullable(row, 5);
  nlohmann::json resource_label = nullable(row, 6);
  std::string kind = row.text_at(13);
  // The kind is part of the id because the two tables assign document ids independently of each
  // other.
  return {{"notificationId", kind + ":" + row.text_at(0)},
          {"documentId", row.text_at(0)},
          {"kind", kind},
          {"category", row.text_at(1)},
          {"eventType", row.text_at(2)},
          {"title", row.text_at(3)},
          {"summary", row.text_at(4)},
          {"resourceType", resource_type},
          {"resourceLabel", resource_label.is_null() ? resource_type : resource_label},
          {"resourceBusinessNo", nullable(row, 7)},
          {"resourceDocumentId", nullable(row, 8)},
          {"payload", payload && payload->is_object() ? *payload : nlohmann::json::object()},
          {"priority", row.text_at(10)},
          {"read", read},
          {"readAt", read ? nlohmann::json(iso_time(row.int_at(11))) : nlohmann::json(nullptr)},
          {"occurredAt", iso_time(row.int_at(12))}};
}

// An optional text of 1..max units: empty becomes absent, longer is cut.
std::optional<std::string> optional_text(const std::optional<std::string>& text, size_t max) {
  if (!text || text->empty())
    return std::nullopt;
  return cut_utf16(*text, max);
}

// The handlers call this first, and the id it gives limits their reads and writes to the signed-in
// administrator's inbox.
ApiResult<int64_t> actor_id(const RequestContext& ctx) {
  if (!ctx.actor)
    return std::unexpected(catalogue_error("unauthorized"));
  return ctx.actor->user_id;
}

// `kind` is "PERSONAL" or "ANNOUNCEMENT"; an announcement no longer in force is not found.
ApiResult<nlohmann::json> find_own(Database& db, int64_t admin_id, std::string_view kind,
                                   std::string_view document_id) {
  // Reading through inbox_source applies the ownership and in-force rules, so another
  // administrator's document id gives the same not-found answer as one that does not exist.
  auto select =
      db.prepare(std::string("SELECT ") + kColumns + " " + inbox_source(admin_id, now_millis()) +
                 " WHERE n.kind = ?1 AND n.document_id = ?2");
  if (!select)
    return std::unexpected(internal_failure("notification read: " + select.error()));
  select->bind(1, kind).bind(2, document_id);
  // A false step means either no row or a failed read; only the error text tells them apart.
  if (!select->step()) {
    if (!select->error().empty())
      return std::unexpected(internal_failure("notification read: " + select->error()));
    return std::unexpected(catalogue_error("notification.not.found"));
  }
  return row_json(*select);
}

ApiResult<ApiReply> list(RequestContext& ctx) {
  auto admin = actor_id(ctx);
  if (!admin)
    return std::unexpected(admin.error());
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr std::array<SortKey, 1> kSorts = {{{"occurredAt", "n.occurred_at", "n.id"}}};
  auto request = read_list_request(query, kSorts, "occurredAt:desc");
  auto category = query.enumeration("category", categories(), Presence::kOptional);
  auto unread = query.boolean("unread", Presence::kOptional);
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());

  // The page and the unread count share this text and its single time, so an announcement expiring
  // between the two queries is treated alike by both.
  std::string source = inbox_source(*admin, now_millis());
  ListQuery rows(kColumns, source);
  if (category)
    rows.where("n.category = ?", {*category});
  if (unread.value_or(false))
    rows.where("n.read_at IS NULL", {});
  auto page = rows.run(ctx.db, *request, row_json);
  if (!page)
    return std::unexpected(page.error());

  // The count leaves out the category and unread filters: a list narrowed to ORDER still reports
  // the unread total of the whole inbox.
  auto count = ctx.db.prepare("SELECT COUNT(*) " + source + " WHERE n.read_at IS NULL");
  if (!count)
    return std::unexpected(internal_failure("unread count: " + count.error()));
  if (!count->step())
    return std::unexpected(internal_failure("unread count: " + count->error()));
  int64_t unread_count = count->int_at(0);
  ApiReply reply = list_reply(std::move(*page), *request);
  reply.meta["unreadCount"] = unread_count;
  return reply;
}

ApiResult<ApiReply> mark_read(RequestContext& ctx) {
  auto admin = actor_id(ctx);
  if (!admin)
    return std::unexpected(admin.error());
  std::string id = ctx.route.param("notificationId");
  bool personal = id.starts_with(kPersonalPrefix);
  bool announcement = id.starts_with(kAnnouncementPrefix);
  // Another administrator's notification, or one that never was, is simply not found.
  if (!personal && !announcement)
    return std::unexpected(catalogue_error("notification.not.found"));
  std::string kind = personal ? "PERSONAL" : "ANNOUNCEMENT";
  // "PERSONAL:42" leaves "42"; the rest of the id is not checked here, and an unknown one ends as
  // not found.
  std::string document_id =
      id.substr(personal ? kPersonalPrefix.size() : kAnnouncementPrefix.size());
  int64_t now = now_millis();
  // A personal id needs no such check: the UPDATE below touches no row that is not this
  // administrator's, and the read after it reports not found. The INSERT would store a mark for
  // whatever id it is given.
  if (announcement) {
    // Only an announcement in force can be marked: one cancelled or expired is gone.
    if (auto found = find_own(ctx.db, *admin, kind, document_id); !found)
      return std::unexpected(found.error());
  }
  // Both statements number their parameters alike, time, document, administrator, so one bind call
  // serves either. Marking twice keeps the first read time: the UPDATE skips rows already read and
  // the INSERT ignores an existing mark.
  auto update = ctx.db.prepare(
      personal ? "UPDATE admin_notifications SET read_at = ?1 WHERE document_id = ?2 AND "
                 "admin_id = ?3 AND read_at IS NULL"
               : "INSERT OR IGNORE INTO announcement_reads(read_at, document_id, admin_id) "
                 "VALUES(?1, ?2, ?3)");
  if (!update)
    return std::unexpected(internal_failure("mark read: " + update.error()));
  if (auto r = update->bind(1, now).bind(2, document_id).bind(3, *admin).run(); !r)
    return std::unexpected(internal_failure("mark read: " + r.error()));
  // Reading the row back gives the reply its data, and is also where a missing personal
  // notification is noticed, since an UPDATE that matches nothing is no error.
  auto row = find_own(ctx.db, *admin, kind, document_id);
  if (!row)
    return std::unexpected(row.error());
  ApiReply reply;
  reply.data = std::move(*row);
  return reply;
}

ApiResult<ApiReply> mark_all_read(RequestContext& ctx) {
  auto admin = actor_id(ctx);
  if (!admin)
    return std::unexpected(admin.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto before = body.time("before");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  // A clock ahead of the server's cannot mark what has not arrived yet.
  int64_t until = std::min(*before, now);
  auto update = ctx.db.prepare(
      "UPDATE admin_notifications SET read_at = ?1 WHERE admin_id = ?2 AND read_at IS NULL AND "
      "occurred_at <= ?3");
  if (!update)
    return std::unexpected(internal_failure("mark all read: " + update.error()));
  // Personal rows and announcement marks are written in one transaction, and the commit is reached
  // only when both statements have succeeded.
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure("mark all read: " + tx.error()));
  if (auto r = update->bind(1, now).bind(2, *admin).bind(3, until).run(); !r)
    return std::unexpected(internal_failure("mark all read: " + r.error()));
  // SQLite reports the changes of the latest statement only, so the count is taken before the next
  // write runs.
  int64_t updated = ctx.db.changes();
  // The announcements in force that were published by then get this administrator's mark.
  auto announcements = ctx.db.prepare(
      "INSERT OR IGNORE INTO announcement_reads(admin_id, document_id, read_at) SELECT ?1, "
      "a.document_id, ?2 FROM announcements a WHERE " +
      announcements_in_force("a", std::to_string(now)) + " AND a.publish_at <= ?3");
  if (!announcements)
    return std::unexpected(internal_failure("mark all read: " + announcements.error()));
  if (auto r = announcements->bind(1, *admin).bind(2, now).bind(3, until).run(); !r)
    return std::unexpected(internal_failure("mark all read: " + r.error()));
  // Announcements that already had a mark are ignored by the INSERT and not counted, so the total
  // covers only what this call newly marked.
  updated += ctx.db.changes();
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure("mark all read: " + r.error()));
  ApiReply reply;
  // The reply gives the limit actually applied, which is earlier than the requested one when that
  // lay in the future.
  reply.data = {{"updatedCount", updated}, {"before", iso_time(until)}};
  return reply;
}

// The two dictionaries the bell labels with; data folders seeded before they held these
// values get them replaced.
std::expected<void, std::string> ensure_dictionary(
    Database& db, const char* code, const std::vector<std::pair<const char*, const char*>>& items) {
  auto exists = db.prepare("SELECT COUNT(*) FROM dictionaries WHERE code = ?1");
  if (!exists)
    return std::unexpected(exists.error());
  exists->bind(1, code);
  // COUNT yields a row even when nothing matches, so a false step can only be a failure.
  if (!exists->step())
    return std::unexpected("dictionary check: " + exists->error());
  bool seeded = exists->int_at(0) > 0;
  // Ends the read on dictionaries before the statements below go on to rewrite the items.
  exists->reset();
  if (!seeded)
    return {};  // a new database gets them from the seed
  // Only the presence of each listed value is tested. Changed labels and additional values leave
  // the dictionary as it is.
  bool current = true;
  for (const auto& [value, label] : items) {
    auto has = db.prepare("SELECT COUNT(*) FROM dictionary_items WHERE code = ?1 AND value = ?2");
    if (!has)
      return std::unexpected(has.error());
    has->bind(1, code).bind(2, value);
    if (!has->step())
      return std::unexpected("dictionary check: " + has->error());
    current &= has->int_at(0) > 0;
  }
  if (current)
    return {};
  // One missing value replaces the whole set, so edited labels and added items of this dictionary
  // are lost in that case.
  auto drop = db.prepare("DELETE FROM dictionary_items WHERE code = ?1");
  if (!drop)
    return std::unexpected(drop.error());
  if (auto r = drop->bind(1, code).run(); !r)
    return r;
  // Items are ordered as listed, from 0: for the categories ORDER gets 0, BALANCE 1, MESSAGE 2 and
  // SYSTEM 3.
  int order = 0;
  for (const auto& [value, label] : items) {
    auto add = db.prepare(
        "INSERT INTO dictionary_items(code, value, label, selectable, sort_order) "
        "VALUES(?1, ?2, ?3, 1, ?4)");
    if (!add)
      return std::unexpected(add.error());
    if (auto r = add->bind(1, code).bind(2, value).bind(3, label).bind(4, order++).run(); !r)
      return r;
  }
  return {};
}

}  // namespace

// The limit counts UTF-16 units, as JavaScript string lengths do, while the text is UTF-8.
// Characters are kept whole: with a limit of 3, two letters followed by a character beyond the BMP
// give just the two letters, as the pair would make 4.
std::string cut_utf16(std::string_view text, size_t max_units) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length in bytes, which presumes valid UTF-8: 0xE8, which starts 订,
    // falls below 0xF0 and means three bytes but one unit.
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    size_t width = length == 4 ? 2 : 1;  // a character beyond the BMP is a surrogate pair
    // The second condition drops a last character whose bytes are incomplete, so the cut never
    // reads past the end.
    if (units + width > max_units || i + length > text.size())
      break;
    units += width;
    i += length;
  }
  return std::string(text.substr(0, i));
}

// The caller supplies the id and both times, so a row can be stored with a past date or as already
// read. A draft that breaks a rule is an internal failure, not a field error, because server code
// wrote it.
ApiResult<nlohmann::json> store_notification(Database& db, const NotificationDraft& draft,
                                             int64_t occurred_at_ms, std::string document_id,
                                             std::optional<int64_t> read_at_ms) {
  auto refuse = [](std::string what) {
    return std::unexpected(internal_failure("notification draft: " + what));
  };
  if (std::ranges::find(categories(), draft.category) == categories().end())
    return refuse("unknown category " + draft.category);
  if (std::ranges::find(priorities(), draft.priority) == priorities().end())
    return refuse("unknown priority " + draft.priority);
  // Long texts are shortened, not refused. The payload is refused when too long, since JSON cut in
  // the middle would no longer parse.
  std::string title = cut_utf16(draft.title, 120);
  std::string summary = cut_utf16(draft.summary, 500);
  std::string event_type = cut_utf16(draft.event_type, 120);
  // These three are checked after cutting, so the values tested are the ones stored.
  if (title.empty() || summary.empty() || event_type.empty())
    return refuse("empty title, summary or event type");
  if (!draft.payload.is_object())
    return refuse("payload is not an object");
  std::string payload = json_text(draft.payload);
  if (payload.size() > kPayloadLimit)
    return refuse("payload over 8192 bytes");
  auto insert = db.prepare(
      "INSERT INTO admin_notifications(document_id, admin_id, category, event_type, title, "
      "summary, resource_type, resource_label, resource_business_no, resource_document_id, "
      "payload, priority, read_at, occurred_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!insert)
    return refuse(insert.error());
  insert->bind(1, document_id).bind(2, draft.admin_id).bind(3, draft.category);
  insert->bind(4, event_type).bind(5, title).bind(6, summary);
  insert->bind(7, optional_text(draft.resource_type, 100));
  insert->bind(8, optional_text(draft.resource_label, 120));
  insert->bind(9, optional_text(draft.resource_business_no, 256));
  insert->bind(10, optional_text(draft.resource_document_id, 256));
  insert->bind(11, payload).bind(12, draft.priority);
  // NULL is what makes the row unread, both for the unread filter and for the condition in
  // mark_read.
  if (read_at_ms)
    insert->bind(13, *read_at_ms);
  else
    insert->bind(13, nullptr);
  insert->bind(14, occurred_at_ms);
  if (auto r = insert->run(); !r)
    return refuse(r.error());
  // The stored row is returned in the same form the list uses, so a client can treat a pushed
  // notification and a listed one alike.
  return find_own(db, draft.admin_id, "PERSONAL", document_id);
}

ApiResult<nlohmann::json> notify(Database& db, EventBus& bus, const std::string& request_id,
                                 const NotificationDraft& draft, ApiReply& reply) {
  auto stored = store_notification(db, draft, now_millis(), crypto::uuid_v4());
  if (!stored)
    return stored;
  DomainEvent event;
  event.type = kNotificationCreated;
  // The payload is copied, since the caller still receives the stored row as the result.
  event.payload = *stored;
  event.audience = {draft.admin_id};
  event.permission = kNotificationReadPermission;
  event.request_id = request_id;
  event.occurred_at = (*stored)["occurredAt"].get<std::string>();
  // Whatever after_reply already held is passed on with the new event, so several notifications
  // can be attached to one reply. Nothing is published when storing failed, as that returns
  // earlier.
  reply.after_reply = then_publish(std::move(reply.after_reply), bus, std::move(event));
  return stored;
}

std::expected<void, std::string> create_inbox_schema(Database& db) {
  // Each statement tolerates existing objects, so this can run at every start. The primary key of
  // announcement_reads is what lets INSERT OR IGNORE skip a mark already made; without it repeated
  // reads would add rows and duplicate announcements in the join.
  if (auto r = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS admin_notifications (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  admin_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  event_type TEXT NOT NULL,
  title TEXT NOT NULL,
  summary TEXT NOT NULL,
  resource_type TEXT,
  resource_label TEXT,
  resource_business_no TEXT,
  resource_document_id TEXT,
  payload TEXT NOT NULL DEFAULT '{}',
  priority TEXT NOT NULL,
  read_at INTEGER,
  occurred_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS admin_notifications_inbox
  ON admin_notifications(admin_id, occurred_at DESC, id DESC);
-- An administrator's read marks of announcements; the announcement itself is shared.
CREATE TABLE IF NOT EXISTS announcement_reads (
  admin_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  document_id TEXT NOT NULL,
  read_at INTEGER NOT NULL,
  PRIMARY KEY (admin_id, document_id));
)sql");
      !r)
    return r;
  // These values must stay in step with categories(), or a notification could carry a category
  // that has no label.
  if (auto r = ensure_dictionary(
          db, "NOTIFICATION_CATEGORY",
          {{"ORDER", "订单"}, {"BALANCE", "余额"}, {"MESSAGE", "消息"}, {"SYSTEM", "系统"}});
      !r)
    return r;
  // The kinds are the same texts inbox_source selects and the id prefixes use.
  return ensure_dictionary(db, "NOTIFICATION_KIND",
                           {{"PERSONAL", "个人通知"}, {"ANNOUNCEMENT", "公告"}});
}

// The routes only read and mark; no route here creates a notification, which is done by server
// code through notify or store_notification.
void register_inbox_routes(RouteRegistry& routes) {
  routes.add("notification_admin_get_notifications", {list});
  routes.add("notification_admin_post_notification_read", {mark_read});
  routes.add("notification_admin_post_read_all", {mark_all_read});
}

}  // namespace quvo::server::system
