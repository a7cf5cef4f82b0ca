/*
 * Handles announcements and push device registrations for the admin API, creates their tables and
 * seeds demo rows. A write checks its input, then opens a transaction, changes the row, records an
 * audit entry with the same transaction and commits last. An announcement starts as DRAFT, can be
 * edited in that state alone, and moves to PUBLISHED or CANCELLED under an expectedVersion check.
 * Replies about a single announcement are built from the row as read back by load, and a publish
 * or cancel also hands the event bus a change to deliver once its commit has succeeded.
 */
#include "system/announcements.h"

#include <cstdio>

#include "audit.h"
#include "crypto.h"
#include "json_input.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "system/dictionary_rules.h"
#include "system/error_catalogue.h"
#include "versions.h"

namespace quvo::server::system {
namespace {

constexpr VersionedTable kAnnouncements{"announcements", "document_id", kOrderVersionConflict,
                                        "ANNOUNCEMENT_NOT_FOUND", "公告不存在"};
// These values are repeated in the CHECK constraints of create_announcement_schema. One added here
// alone would pass the reader and then fail in the database.
const std::vector<std::string> kAudiences = {"ALL", "OWNER", "SERVICE_PROVIDER", "ADMIN"};
const std::vector<std::string> kPriorities = {"LOW", "NORMAL", "HIGH"};
const std::vector<std::string> kStatuses = {"DRAFT", "PUBLISHED", "CANCELLED"};

// The order is a contract: row_json reads these columns by position, and load takes payload from 5
// and expires_at from 10. A new column goes at the end, or those numbers must move with it.
constexpr const char* kColumns =
    "document_id, announcement_no, audience, title, summary, payload, priority, status, version, "
    "publish_at, expires_at, updated_at";

nlohmann::json row_json(const Statement& row) {
  auto time = [&](int column) {
    return row.is_null(column) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(column)));
  };
  // A stored payload that does not parse becomes an empty object, so one bad row cannot fail a
  // whole list. nlohmann::json sorts members by name, which is why Loaded also keeps the text.
  auto payload = parse_json_input(row.text_at(5));
  return {
      {"documentId", row.text_at(0)}, {"announcementNo", row.text_at(1)},
      {"audience", row.text_at(2)},   {"title", row.text_at(3)},
      {"summary", row.text_at(4)},    {"payload", payload ? *payload : nlohmann::json::object()},
      {"priority", row.text_at(6)},   {"status", row.text_at(7)},
      {"version", row.int_at(8)},     {"publishAt", time(9)},
      {"expiresAt", time(10)},        {"updatedAt", time(11)}};
}

// One row in the forms its callers need: expires_at stays a number here so that it can be compared
// with the clock, while json holds it as text.
struct Loaded {
  nlohmann::json json;
  std::optional<int64_t> expires_at;
  std::string payload_text;  // as stored, member order kept
};

// Runs on the caller's connection, so inside a transaction it also sees changes not yet committed.
// The write handlers use that to read a row back after their update.
ApiResult<Loaded> load(Database& db, const std::string& document_id) {
  auto find =
      db.prepare(std::string("SELECT ") + kColumns + " FROM announcements WHERE document_id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, document_id);
  // step() gives false both for no row and for a failure. The error text tells them apart: empty
  // means the announcement does not exist.
  if (!find->step()) {
    return std::unexpected(find->error().empty() ? catalogue_error("announcement.not.found")
                                                 : internal_failure(find->error()));
  }
  Loaded loaded{row_json(*find), std::nullopt, find->text_at(5)};
  if (!find->is_null(10))
    loaded.expires_at = find->int_at(10);
  return loaded;
}

// The reply with the payload in the member order it was saved in.
ApiReply announcement_reply(const Loaded& loaded) {
  // ordered_json keeps members in the order they are added. The outer members arrive sorted by
  // name from the plain json, and just the inside of payload gets its saved order back.
  nlohmann::ordered_json out;
  for (const auto& [key, value] : loaded.json.items()) {
    if (key == "payload") {
      auto ordered = parse_ordered_json_input(loaded.payload_text);
      out[key] = ordered ? *ordered : nlohmann::ordered_json::object();
    } else {
      out[key] = nlohmann::ordered_json::parse(value.dump());
    }
  }
  ApiReply reply;
  // Sent as finished text, since a plain json value would sort the payload again. The arguments
  // mean no indentation, non-ASCII characters left as they are, and invalid UTF-8 replaced instead
  // of throwing.
  reply.raw_data = std::make_shared<const std::string>(
      out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return reply;
}

// Input that has passed the checks of read_content; payload is JSON text ready to be stored.
struct Content {
  std::string audience, title, summary, payload, priority;
  std::optional<int64_t> expires_at;
};

std::optional<std::string> checked_text(const nlohmann::json& body, const char* name, size_t max,
                                        const char* message, FieldErrors& errors) {
  if (!body.is_object() || !body.contains(name) || !body[name].is_string()) {
    errors.add({name}, message);
    return std::nullopt;
  }
  std::string text = trim(body[name].get<std::string>());
  // Length counts after trimming and in UTF-16 units: three blanks have length 0 and are refused,
  // and an emoji outside the basic plane counts as 2, so 60 of them fill a title of 120.
  size_t length = utf16_length(text);
  if (length < 1 || length > max) {
    errors.add({name}, message);
    return std::nullopt;
  }
  return text;
}

// Checks all fields before it gives up, so the caller can report the errors together. The result
// is empty exactly when errors is not, so callers must look at errors before they use it.
std::optional<Content> read_content(RequestContext& ctx, FieldErrors& errors) {
  Reader body = Reader::body(ctx.json, errors);
  Content content;
  auto audience = body.enumeration("audience", kAudiences);
  auto priority = body.enumeration("priority", kPriorities);
  auto title = checked_text(ctx.json, "title", 120, "标题需为 1～120 字", errors);
  auto summary = checked_text(ctx.json, "summary", 500, "摘要需为 1～500 字", errors);
  auto expires = body.time("expiresAt", Presence::kOptional);
  // A time equal to now is already too late. The check holds for the moment of saving;
  // move_announcement repeats it when publishing.
  if (expires && *expires <= now_millis())
    errors.add({"expiresAt"}, "失效时间必须晚于当前时间");
  // A missing or null payload is stored as an empty object, on update as well, so leaving it out
  // clears what was there.
  std::string payload = "{}";
  if (ctx.json.is_object() && ctx.json.contains("payload") && !ctx.json["payload"].is_null()) {
    // Parses the raw body a second time because ctx.json has lost the member order the client
    // sent.
    auto ordered = parse_ordered_json_input(ctx.body);
    auto checked = ordered ? check_json_object((*ordered)["payload"], 8192,
                                               "扩展数据必须是 JSON 对象", "扩展数据不能超过 8 KB")
                           : std::expected<std::string, std::string>(
                                 std::unexpected(std::string("扩展数据不是有效 JSON")));
    if (checked)
      payload = *checked;
    else
      errors.add({"payload"}, checked.error());
  }
  if (!errors.empty())
    return std::nullopt;
  return Content{*audience, *title, *summary, payload, *priority, expires};
}

// Takes the transaction so that the change and its audit entry are committed together.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const char* action, const char* label,
                      const nlohmann::json& before, const nlohmann::json& after,
                      const std::string& reason = "") {
  const nlohmann::json& target = after.is_null() ? before : after;
  AuditEntry entry{.module = "NOTIFICATION",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "ANNOUNCEMENT",
                              .label = target.value("title", ""),
                              .business_no = target.value("announcementNo", ""),
                              .document_id = target.value("documentId", "")},
                   .reason = reason,
                   .before = before,
                   .after = after};
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

// What the audit entry keeps of an announcement; payload is left out. audit() reads title,
// announcementNo and documentId from this object, so those three have to stay.
nlohmann::json summary_of(const nlohmann::json& a) {
  return {{"status", a["status"]},        {"version", a["version"]},
          {"audience", a["audience"]},    {"title", a["title"]},
          {"summary", a["summary"]},      {"priority", a["priority"]},
          {"expiresAt", a["expiresAt"]},  {"announcementNo", a["announcementNo"]},
          {"documentId", a["documentId"]}};
}

ApiResult<ApiReply> list_announcements(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kSorts[] = {{"updatedAt", "updated_at", "id"}};
  auto request = read_list_request(query, kSorts, "updatedAt:desc");
  auto audience = query.enumeration("audience", kAudiences, Presence::kOptional);
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kColumns, "FROM announcements");
  if (audience)
    list.where("audience = ?", {*audience});
  if (status)
    list.where("status = ?", {*status});
  // List rows come straight from row_json, so their payload members are sorted by name, unlike in
  // the single replies.
  auto page = list.run(ctx.db, *request, row_json);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> create_announcement(RequestContext& ctx) {
  FieldErrors errors;
  auto content = read_content(ctx, errors);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  std::string document_id = crypto::uuid_v4();
  int64_t now = now_millis();
  // The number is made inside the INSERT from the highest id: an empty table gives 0 + 1 and
  // ANN00000001, a highest id of 41 gives ANN00000042. ?8 fills both created_at and updated_at.
  auto insert = ctx.db.prepare(
      "INSERT INTO announcements(document_id, announcement_no, audience, title, summary, payload, "
      "priority, status, version, expires_at, created_at, updated_at) VALUES(?1, "
      "(SELECT 'ANN' || printf('%08d', COALESCE(MAX(id), 0) + 1) FROM announcements), ?2, ?3, ?4, "
      "?5, ?6, 'DRAFT', 1, ?7, ?8, ?8)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, document_id)
      .bind(2, content->audience)
      .bind(3, content->title)
      .bind(4, content->summary)
      .bind(5, content->payload)
      .bind(6, content->priority);
  if (content->expires_at)
    insert->bind(7, *content->expires_at);
  else
    insert->bind(7, nullptr);
  insert->bind(8, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Reads the row back because announcement_no was made by the database and is not known here.
  auto created = load(ctx.db, document_id);
  if (!created)
    return std::unexpected(created.error());
  if (auto r =
          audit(ctx, tx, "ANNOUNCEMENT_CREATE", "创建公告草稿", nullptr, summary_of(created->json));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return announcement_reply(*created);
}

ApiResult<ApiReply> update_announcement(RequestContext& ctx) {
  std::string id = ctx.route.param("documentId");
  FieldErrors errors;
  auto content = read_content(ctx, errors);
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto before = load(ctx.db, id);
  if (!before)
    return std::unexpected(before.error());
  // The version is checked before the state, so someone working from an outdated copy is told of
  // that first, whatever the status has become. The old row is loaded above it so that the audit
  // entry shows the old version.
  auto version = bump_version(ctx.db, kAnnouncements, id, *expected);
  if (!version)
    return std::unexpected(version.error());
  if (before->json["status"] != "DRAFT")
    return std::unexpected(
        catalogue_error("announcement.state.conflict", {{"status", before->json["status"]}}));
  // Replaces all content fields at once, so leaving out expiresAt removes the expiry. The version
  // is absent from the SET list because bump_version deals with it.
  auto update = ctx.db.prepare(
      "UPDATE announcements SET audience = ?2, title = ?3, summary = ?4, payload = ?5, priority = "
      "?6, expires_at = ?7, updated_at = ?8 WHERE document_id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, id)
      .bind(2, content->audience)
      .bind(3, content->title)
      .bind(4, content->summary)
      .bind(5, content->payload)
      .bind(6, content->priority);
  if (content->expires_at)
    update->bind(7, *content->expires_at);
  else
    update->bind(7, nullptr);
  update->bind(8, now_millis());
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  auto after = load(ctx.db, id);
  if (!after)
    return std::unexpected(after.error());
  if (auto r = audit(ctx, tx, "ANNOUNCEMENT_UPDATE", "修改公告草稿", summary_of(before->json),
                     summary_of(after->json));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return announcement_reply(*after);
}

// Publish or cancel: the state move, its audit entry and, after the commit, the event.
ApiResult<ApiReply> move_announcement(RequestContext& ctx, EventBus& bus, bool publish) {
  std::string id = ctx.route.param("documentId");
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  std::optional<std::string> reason;
  // Cancelling needs a reason and publishing takes none. The same flag guards *reason further
  // down.
  if (!publish)
    reason = body.reason("reason", 500);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto before = load(ctx.db, id);
  if (!before)
    return std::unexpected(before.error());
  auto version = bump_version(ctx.db, kAnnouncements, id, *expected);
  if (!version)
    return std::unexpected(version.error());
  std::string status = before->json["status"];
  // A draft can be published; a draft or a published announcement can be cancelled. Publishing
  // twice or cancelling twice is a state conflict.
  bool allowed = publish ? status == "DRAFT" : status != "CANCELLED";
  if (!allowed)
    return std::unexpected(catalogue_error("announcement.state.conflict", {{"status", status}}));
  int64_t now = now_millis();
  // A draft may have been saved long ago: one stored with an expiry an hour ahead and published
  // two hours later is refused here.
  if (publish && before->expires_at && *before->expires_at <= now)
    return std::unexpected(catalogue_error("announcement.expired"));
  // Publishing uses one time for publish_at and updated_at. Cancelling does not touch publish_at,
  // so a withdrawn announcement keeps the time it went out. ?3 exists in the cancel text alone and
  // is bound just for it.
  auto update = ctx.db.prepare(
      publish ? "UPDATE announcements SET status = 'PUBLISHED', publish_at = ?2, updated_at = ?2 "
                "WHERE document_id = ?1"
              : "UPDATE announcements SET status = 'CANCELLED', cancel_reason = ?3, updated_at = "
                "?2 WHERE document_id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, id).bind(2, now);
  if (!publish)
    update->bind(3, *reason);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  auto after = load(ctx.db, id);
  if (!after)
    return std::unexpected(after.error());
  if (auto r = audit(ctx, tx, publish ? "ANNOUNCEMENT_PUBLISH" : "ANNOUNCEMENT_CANCEL",
                     publish ? "发布公告" : "取消公告", summary_of(before->json),
                     summary_of(after->json), reason.value_or(""));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply = announcement_reply(*after);
  // Set after the commit, so a failed move sends no event. The hook runs later than this function
  // and therefore copies what it needs from the request; the bus is held by reference and must
  // still exist then.
  reply.after_reply = [&bus, announcement = after->json, publish, request_id = ctx.request_id] {
    deliver_announcement_change(bus, announcement, publish, request_id);
  };
  return reply;
}

std::string installation_id(RequestContext& ctx) {
  return ctx.route.param("installationId");
}

// Registers a device or renews it. The key is the pair of installation and admin, so a repeat by
// the same admin replaces platform and token, while another admin on the same device gets a
// separate row.
ApiResult<ApiReply> put_installation(RequestContext& ctx) {
  std::string id = installation_id(ctx);
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto platform = body.text("platform", {.required = true, .max_chars = 32});
  auto token = body.text("pushToken", {.required = true, .max_chars = 4096});
  if (id.empty() || id.size() > 128)
    errors.add({"installationId"}, "设备标识需为 1-128 个字符");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto upsert = ctx.db.prepare(
      "INSERT INTO push_installations(installation_id, admin_id, platform, push_token, "
      "updated_at) VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(installation_id, admin_id) DO UPDATE "
      "SET platform = excluded.platform, push_token = excluded.push_token, updated_at = "
      "excluded.updated_at");
  if (!upsert)
    return std::unexpected(internal_failure(upsert.error()));
  upsert->bind(1, id).bind(2, ctx.actor->user_id).bind(3, *platform).bind(4, *token);
  upsert->bind(5, now_millis());
  if (auto r = upsert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The token is a secret of the device: the hook masks it.
  AuditEntry entry{.module = "NOTIFICATION",
                   .action = "PUSH_INSTALLATION_PUT",
                   .action_label = "登记推送设备",
                   .target = {.type = "PUSH_INSTALLATION",
                              .label = *platform,
                              .business_no = "",
                              .document_id = id},
                   .reason = "",
                   .before = nullptr,
                   .after = {{"platform", *platform}, {"pushToken", *token}}};
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"installationId", id}, {"platform", *platform}};
  return reply;
}

ApiResult<ApiReply> delete_installation(RequestContext& ctx) {
  std::string id = installation_id(ctx);
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto remove =
      ctx.db.prepare("DELETE FROM push_installations WHERE installation_id = ?1 AND admin_id = ?2");
  if (!remove)
    return std::unexpected(internal_failure(remove.error()));
  // Matching on the signed-in admin means that another admin's registration counts as not found
  // and stays in place.
  if (auto r = remove->bind(1, id).bind(2, ctx.actor->user_id).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // changes() counts the rows of the latest write on this connection, so it has to be read before
  // the audit entry is recorded.
  if (ctx.db.changes() == 0)
    return std::unexpected(catalogue_error("push.installation.not.found"));
  {
    AuditEntry entry{
        .module = "NOTIFICATION",
        .action = "PUSH_INSTALLATION_DELETE",
        .action_label = "注销推送设备",
        .target = {.type = "PUSH_INSTALLATION", .label = id, .business_no = "", .document_id = id},
        .reason = "",
        .before = {{"installationId", id}},
        .after = nullptr};
    if (auto r =
            record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"installationId", id}, {"removed", true}};
  return reply;
}

}  // namespace

// Publishes the event for a moved announcement, given in the form row_json makes. Announcements
// meant for OWNER or SERVICE_PROVIDER stop here and do not reach the bus.
void deliver_announcement_change(EventBus& bus, const nlohmann::json& a, bool published,
                                 const std::string& request_id) {
  std::string audience = a.value("audience", "");
  if (audience != "ALL" && audience != "ADMIN")
    return;
  std::string document_id = a.value("documentId", "");
  DomainEvent event;
  // Readers of the inbox and publishers of announcements both follow them.
  event.permission = "notification-center.read";
  event.alternative_permission = "notification-center.publish";
  if (published) {
    event.type = "notification.announcement.published";
    if (a.contains("publishAt") && a["publishAt"].is_string())
      event.occurred_at = a["publishAt"].get<std::string>();
    // Carries a complete, still unread inbox entry. The id is made from the document id, so
    // document abc gives ANNOUNCEMENT:abc, and the cancel event below repeats it so that a
    // receiver can match the two.
    event.payload = {{"notificationId", "ANNOUNCEMENT:" + document_id},
                     {"documentId", document_id},
                     {"kind", "ANNOUNCEMENT"},
                     {"category", "SYSTEM"},
                     {"eventType", "ANNOUNCEMENT_PUBLISHED"},
                     {"title", a["title"]},
                     {"summary", a["summary"]},
                     {"resourceType", nullptr},
                     {"resourceLabel", nullptr},
                     {"resourceBusinessNo", a["announcementNo"]},
                     {"resourceDocumentId", nullptr},
                     {"payload", a["payload"]},
                     {"priority", a["priority"]},
                     {"read", false},
                     {"readAt", nullptr},
                     {"occurredAt", a["publishAt"]}};
  } else {
    event.type = "notification.announcement.cancelled";
    event.payload = {{"notificationId", "ANNOUNCEMENT:" + document_id},
                     {"documentId", document_id}};
  }
  event.request_id = request_id;
  bus.publish(event);
}

// Can be run again on an existing database because of IF NOT EXISTS. For the same reason a column
// added to this text does not reach a table that already exists.
std::expected<void, std::string> create_announcement_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS announcements (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  announcement_no TEXT NOT NULL UNIQUE,
  audience TEXT NOT NULL CHECK (audience IN ('ALL', 'OWNER', 'SERVICE_PROVIDER', 'ADMIN')),
  title TEXT NOT NULL,
  summary TEXT NOT NULL,
  payload TEXT NOT NULL DEFAULT '{}',
  priority TEXT NOT NULL CHECK (priority IN ('LOW', 'NORMAL', 'HIGH')),
  status TEXT NOT NULL CHECK (status IN ('DRAFT', 'PUBLISHED', 'CANCELLED')),
  version INTEGER NOT NULL DEFAULT 1,
  publish_at INTEGER,
  expires_at INTEGER,
  cancel_reason TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS announcements_in_force ON announcements(status, audience, publish_at);
CREATE TABLE IF NOT EXISTS push_installations (
  installation_id TEXT NOT NULL,
  admin_id INTEGER NOT NULL,
  platform TEXT NOT NULL,
  push_token TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (installation_id, admin_id));
)sql");
}

// Fixed document ids together with INSERT OR IGNORE make a second run leave existing rows as they
// are. IGNORE also skips a row that breaks a CHECK, so a misspelt status here would go missing
// without an error.
std::expected<void, std::string> seed_demo_announcements(Database& db, int64_t now_ms) {
  struct Seed {
    const char* audience;
    const char* priority;
    const char* status;
    const char* title;
    const char* summary;
    int64_t expires_in_hours;  // 0: none
  };
  static constexpr Seed kSeeds[] = {
      {"ALL", "HIGH", "PUBLISHED", "春节期间服务安排",
       "春节期间客服与结算时效调整，请提前安排订单。", 0},
      {"ADMIN", "NORMAL", "PUBLISHED", "后台维护通知",
       "本周六凌晨进行例行维护，期间部分功能不可用。", 72},
      {"OWNER", "LOW", "DRAFT", "新版下单流程预告", "下单页将支持套餐对比，敬请期待。", 240},
      {"SERVICE_PROVIDER", "NORMAL", "CANCELLED", "接单规则调整（已撤回）",
       "该公告内容有误，已取消。", 0},
      {"ADMIN", "HIGH", "DRAFT", "结算批次核对提醒", "请在月底前完成结算批次核对。", 0},
  };
  int n = 0;
  for (const auto& seed : kSeeds) {
    ++n;
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO announcements(document_id, announcement_no, audience, title, "
        "summary, payload, priority, status, version, publish_at, expires_at, cancel_reason, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, '{}', ?6, ?7, 1, ?8, ?9, ?10, ?11, "
        "?11)");
    if (!insert)
      return std::unexpected(insert.error());
    char no[32];
    // Same format as the numbers create_announcement makes. In an empty table the seeds take ids 1
    // to 5, so the next new one is ANN00000006.
    std::snprintf(no, sizeof no, "ANN%08d", n);
    // Each seed is an hour older than the one before it, so the default order of the list,
    // updatedAt descending, shows them as written here.
    int64_t at = now_ms - n * 3'600'000;
    insert->bind(1, "demo-announcement-" + std::to_string(n)).bind(2, no);
    insert->bind(3, seed.audience).bind(4, seed.title).bind(5, seed.summary);
    insert->bind(6, seed.priority).bind(7, seed.status);
    // Wrapped in std::string because == on two char pointers compares addresses. A draft has no
    // publish time; the cancelled seed has one, as if it had been published first.
    if (std::string(seed.status) == "DRAFT")
      insert->bind(8, nullptr);
    else
      insert->bind(8, at);
    // 72 hours become 72 * 3'600'000 = 259'200'000 ms after now; 0 leaves the expiry NULL.
    if (seed.expires_in_hours > 0)
      insert->bind(9, now_ms + seed.expires_in_hours * 3'600'000);
    else
      insert->bind(9, nullptr);
    insert->bind(10, std::string(seed.status) == "CANCELLED"
                         ? std::optional<std::string>("公告内容有误，撤回重发")
                         : std::optional<std::string>());
    insert->bind(11, at);
    if (auto r = insert->run(); !r)
      return r;
  }
  return {};
}

void register_announcement_routes(RouteRegistry& routes, ModuleServices& services) {
  // The two lambdas below keep a reference to the bus itself, not to this local name, so
  // services.events has to outlive the routes.
  EventBus& bus = services.events;
  routes.add("notification_admin_get_announcements", {list_announcements});
  routes.add("notification_admin_post_announcement", {create_announcement});
  routes.add("notification_admin_patch_announcement", {update_announcement});
  routes.add("notification_admin_post_announcement_publish",
             {[&bus](RequestContext& ctx) { return move_announcement(ctx, bus, true); }});
  routes.add("notification_admin_post_announcement_cancel",
             {[&bus](RequestContext& ctx) { return move_announcement(ctx, bus, false); }});
  routes.add("notification_admin_put_push_installation", {put_installation});
  routes.add("notification_admin_delete_push_installation", {delete_installation});
}

}  // namespace quvo::server::system
