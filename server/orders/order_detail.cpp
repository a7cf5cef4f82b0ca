/*
 * Builds the sections of an order's detail beyond its basic record, and serves two guarded
 * requests: the plain text of a sealed value and a link to a stored file. add_detail_sections
 * fills a JSON record its caller has begun, with the settlement last because it reads the
 * allocations already there before they are replaced. Sections with files share one helper, which
 * takes the subquery that selects the file ids. Both guarded requests store a record of who asked
 * before they answer, and fail if that record can't be written.
 */
#include "orders/order_detail.h"

#include <memory>

#include "audit.h"
#include "configuration/configuration_store.h"
#include "file_store.h"
#include "money/commission_plans.h"
#include "orders/orders_internal.h"
#include "orders/sensitive_values.h"
#include "orders/settlement_preview.h"
#include "request_reader.h"
#include "reviews/reviews.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

// Only SQL NULL becomes JSON null; a stored 0 is still formatted as a time.
nlohmann::json time_or_null(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json(nullptr)
                             : nlohmann::json(iso_time(row.int_at(column)));
}

nlohmann::json text_or_null(const Statement& row, int column) {
  auto text = row.optional_text_at(column);
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Left open on purpose: business_files appends a subquery and the closing bracket. The first eight
// columns follow the order of StoredFile's fields, and 8 and 9 are read by index, so a column
// added in between shifts them all. The LEFT JOIN keeps files without recorded dimensions.
constexpr const char* kFileColumns =
    "SELECT f.id, f.document_id, f.sha256, f.size, f.mime_type, f.file_name, f.purpose, "
    "f.created_at, d.width, d.height FROM stored_files f LEFT JOIN business_file_dimensions d "
    "ON d.file_id = f.id WHERE f.id IN (";

constexpr const char* kAttachedFiles =
    "SELECT file_id FROM order_file_attachments WHERE owner_kind = '%s' AND owner_id = ?1 ORDER "
    "BY sort_order, file_id";

// The kind is spliced into the SQL text, not bound, so pass only literals. The callers use
// SERVICE_VALUE, COMPLETION and NOTE, the three kinds the table's CHECK admits; the owner's id
// stays a bound parameter.
std::string attached(const char* kind) {
  std::string sql = kAttachedFiles;
  sql.replace(sql.find("%s"), 2, kind);
  return sql;
}

}  // namespace

// Maps a file's purpose to the permission needed to open it. For a purpose not listed the result
// is empty, and access_url then lets only holders of "*" through, so a new purpose stays closed
// until it is added here.
std::optional<std::string_view> file_permission(std::string_view purpose) {
  if (purpose == "COLLABORATION_REQUEST")
    return "assignment.manage";
  // A prefix match: ORDER_COMPLETION and every other purpose starting with ORDER_ need the
  // sensitive-read permission without an entry of their own.
  if (purpose.starts_with("ORDER_"))
    return "order.sensitive.read";
  if (purpose == "GAME_ATTRIBUTE_ASSET")
    return "catalog.read";
  if (purpose == "PROFILE_AVATAR")
    return "owner.read";
  // Offline payment vouchers show payees' bank details.
  if (purpose == "SETTLEMENT_VOUCHER")
    return "order.sensitive.read";
  return std::nullopt;
}

// `sql` must select a single column of file ids and use ?1 for `id`, the owner of the files. If
// the statement can't be prepared the result is an empty array, so the detail shows no files
// instead of failing.
nlohmann::json business_files(Database& db, std::string_view sql, int64_t id) {
  nlohmann::json out = nlohmann::json::array();
  auto rows = db.prepare(std::string(kFileColumns) + std::string(sql) + ") ORDER BY f.id");
  if (!rows)
    return out;
  rows->bind(1, id);
  while (rows->step()) {
    // Filled by position from kFileColumns; several neighbours are text, so a swapped pair would
    // still compile.
    StoredFile stored{rows->int_at(0),  rows->text_at(1), rows->text_at(2), rows->int_at(3),
                      rows->text_at(4), rows->text_at(5), rows->text_at(6), rows->int_at(7)};
    nlohmann::json file = file_json(stored);
    // NULL here means the file has no dimensions row, since both columns are NOT NULL in the
    // table. Clients get explicit nulls, not absent keys.
    file["width"] = rows->is_null(8) ? nlohmann::json(nullptr) : nlohmann::json(rows->int_at(8));
    file["height"] = rows->is_null(9) ? nlohmann::json(nullptr) : nlohmann::json(rows->int_at(9));
    out.push_back(std::move(file));
  }
  return out;
}

// Each statement is IF NOT EXISTS or OR IGNORE, so running it again leaves existing tables and
// rows alone; for the same reason, editing a column here does not change a table that already
// exists. The two COMPLETION_STATUS labels are added only if that dictionary is present, so it has
// to be created earlier.
std::expected<void, std::string> create_detail_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS business_file_dimensions (
  file_id INTEGER PRIMARY KEY REFERENCES stored_files(id),
  width INTEGER NOT NULL,
  height INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS order_requirements (
  order_id INTEGER PRIMARY KEY REFERENCES orders(id),
  owner_expected_at INTEGER,
  target_result TEXT,
  description TEXT);
-- A sensitive value is kept sealed only: `value_text` stays NULL for it.
CREATE TABLE IF NOT EXISTS order_service_values (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  sort_order INTEGER NOT NULL,
  label TEXT NOT NULL,
  field_key TEXT NOT NULL,
  field_type TEXT NOT NULL,
  value_text TEXT,
  sensitive INTEGER NOT NULL DEFAULT 0,
  sealed_value TEXT,
  masked_value TEXT,
  CHECK (sensitive = 0 OR value_text IS NULL));
CREATE INDEX IF NOT EXISTS order_service_values_order ON order_service_values(order_id, sort_order);
CREATE TABLE IF NOT EXISTS order_completion_submissions (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  submission_no TEXT NOT NULL UNIQUE,
  status TEXT NOT NULL,
  description TEXT NOT NULL,
  submitted_at INTEGER NOT NULL,
  reviewed_at INTEGER);
CREATE INDEX IF NOT EXISTS order_completion_submissions_order
  ON order_completion_submissions(order_id, submitted_at DESC);
CREATE TABLE IF NOT EXISTS order_acceptances (
  order_id INTEGER PRIMARY KEY REFERENCES orders(id),
  source TEXT,
  accepted_at INTEGER,
  deadline_at INTEGER);
CREATE TABLE IF NOT EXISTS order_business_notes (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  order_id INTEGER NOT NULL REFERENCES orders(id),
  note_type TEXT NOT NULL,
  actor_name TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS order_business_notes_order ON order_business_notes(order_id, created_at);
CREATE TABLE IF NOT EXISTS order_file_attachments (
  file_id INTEGER NOT NULL REFERENCES stored_files(id),
  order_id INTEGER NOT NULL REFERENCES orders(id),
  owner_kind TEXT NOT NULL CHECK (owner_kind IN ('SERVICE_VALUE', 'COMPLETION', 'NOTE')),
  owner_id INTEGER NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner_kind, owner_id, file_id));
CREATE INDEX IF NOT EXISTS order_file_attachments_file ON order_file_attachments(file_id);
-- What a provider's onboarding plan lets it keep of its share.
CREATE TABLE IF NOT EXISTS onboarding_plans (
  id INTEGER PRIMARY KEY,
  code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  settlement_rate_bps INTEGER NOT NULL CHECK (settlement_rate_bps BETWEEN 0 AND 10000));
CREATE TABLE IF NOT EXISTS service_provider_onboarding (
  provider_id INTEGER PRIMARY KEY REFERENCES service_providers(id),
  plan_id INTEGER NOT NULL REFERENCES onboarding_plans(id));
-- The cost layer of an order's settlement; an order without one has no cost layer.
CREATE TABLE IF NOT EXISTS order_settlement_terms (
  order_id INTEGER PRIMARY KEY REFERENCES orders(id),
  cost_rate_bps INTEGER NOT NULL CHECK (cost_rate_bps BETWEEN 0 AND 10000));
-- Every file link handed out: who asked, for which file, until when.
CREATE TABLE IF NOT EXISTS file_access_links (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES stored_files(id),
  admin_id INTEGER NOT NULL,
  request_id TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS file_access_links_file ON file_access_links(file_id, created_at);
INSERT OR IGNORE INTO onboarding_plans(code, name, settlement_rate_bps) VALUES
  ('STANDARD', '标准入驻方案', 8000),
  ('GOLD', '金牌入驻方案', 8500),
  ('ROOKIE', '新手入驻方案', 7000);
INSERT OR IGNORE INTO dictionary_items(code, value, label, color, selectable, sort_order)
  SELECT 'COMPLETION_STATUS', 'APPROVED', '初验通过', '#16a34a', 1, 10
  WHERE EXISTS (SELECT 1 FROM dictionaries WHERE code = 'COMPLETION_STATUS');
INSERT OR IGNORE INTO dictionary_items(code, value, label, color, selectable, sort_order)
  SELECT 'COMPLETION_STATUS', 'REJECTED', '初验驳回', '#dc2626', 1, 20
  WHERE EXISTS (SELECT 1 FROM dictionaries WHERE code = 'COMPLETION_STATUS');
)sql");
}

namespace {

nlohmann::json service_values(Database& db, int64_t order_id) {
  nlohmann::json out = nlohmann::json::array();
  // For the sealed text the query asks only whether it exists, so listing the values never loads
  // it.
  auto rows = db.prepare(
      "SELECT id, document_id, label, field_key, field_type, value_text, sensitive, "
      "sealed_value IS NOT NULL, masked_value FROM order_service_values WHERE order_id = ?1 "
      "ORDER BY sort_order, id");
  if (!rows)
    return out;
  rows->bind(1, order_id);
  while (rows->step()) {
    bool sensitive = rows->int_at(6) != 0;
    // `value` and `maskedValue` exclude each other: a sensitive entry shows only its mask, a plain
    // one only its text. `canReveal` uses the same two conditions as reveal(), so a sensitive
    // entry without sealed text gives false, and a reveal request for it would be refused.
    out.push_back({{"documentId", rows->text_at(1)},
                   {"label", rows->text_at(2)},
                   {"fieldKey", rows->text_at(3)},
                   {"fieldType", rows->text_at(4)},
                   {"value", sensitive ? nlohmann::json(nullptr) : text_or_null(*rows, 5)},
                   {"sensitive", sensitive},
                   {"canReveal", sensitive && rows->int_at(7) != 0},
                   {"maskedValue", sensitive ? text_or_null(*rows, 8) : nlohmann::json(nullptr)},
                   {"files", business_files(db, attached("SERVICE_VALUE"), rows->int_at(0))}});
  }
  return out;
}

// The newest submission, with the higher id winning when two have the same time. JSON null stands
// for none found and for a failed query alike; add_detail_sections relies on it when it tests for
// an object.
nlohmann::json completion(Database& db, int64_t order_id) {
  auto row = db.prepare(
      "SELECT id, document_id, submission_no, status, description, submitted_at, reviewed_at, "
      "attempt_no FROM order_completion_submissions WHERE order_id = ?1 ORDER BY submitted_at "
      "DESC, id DESC LIMIT 1");
  if (!row || !row->bind(1, order_id).step())
    return nullptr;
  return {{"documentId", row->text_at(1)},
          {"submissionNo", row->text_at(2)},
          {"attemptNo", row->int_at(7)},
          {"status", row->text_at(3)},
          {"description", row->text_at(4)},
          {"submittedAt", iso_time(row->int_at(5))},
          {"reviewedAt", time_or_null(*row, 6)},
          {"evidence", business_files(db, attached("COMPLETION"), row->int_at(0))}};
}

// Oldest first, with the id settling equal times, so notes read in the order they were written.
nlohmann::json notes(Database& db, int64_t order_id) {
  nlohmann::json out = nlohmann::json::array();
  auto rows = db.prepare(
      "SELECT id, document_id, note_type, actor_name, content, created_at FROM "
      "order_business_notes WHERE order_id = ?1 ORDER BY created_at, id");
  if (!rows)
    return out;
  rows->bind(1, order_id);
  while (rows->step()) {
    out.push_back({{"documentId", rows->text_at(1)},
                   {"noteType", rows->text_at(2)},
                   {"actorName", rows->text_at(3)},
                   {"content", rows->text_at(4)},
                   {"createdAt", iso_time(rows->int_at(5))},
                   {"attachments", business_files(db, attached("NOTE"), rows->int_at(0))}});
  }
  return out;
}

// The participants in the plan, in the order `ordersGet` lists its allocations.
ApiResult<nlohmann::json> settlement(Database& db, int64_t order_id, nlohmann::json& record) {
  // An error here is passed up, so an order whose amounts can't be read gives no detail instead of
  // a wrong settlement.
  auto read = settlement_input(db, order_id);
  if (!read)
    return std::unexpected(read.error());
  const settlement::PreviewInput& input = *read;
  nlohmann::json preview = settlement::preview_json(input, settlement::compute_preview(input));
  // The dispatch dialogs read the plan's own fields from the same allocations.
  const nlohmann::json& plan = record["settlementPreview"]["allocations"];
  // Joins the two lists by the provider's document id. The computed list decides which allocations
  // appear and in what order; one without a counterpart in the plan keeps its own fields, and plan
  // entries without a computed share are left out.
  for (auto& allocation : preview["allocations"]) {
    for (const auto& entry : plan) {
      // A plan entry may have no provider object, and calling value() on a non-object would throw,
      // so the type is checked first.
      if (entry["serviceProvider"].is_object() &&
          entry["serviceProvider"].value("documentId", "") ==
              allocation["serviceProvider"]["documentId"]) {
        // These four fields come from the plan while the computed figures stay. `entry` is const,
        // and the const operator[] does not insert missing keys, so each plan entry must already
        // have all four.
        for (const char* field :
             {"serviceProvider", "afterSaleCountEnabled", "participationType", "status"})
          allocation[field] = entry[field];
      }
    }
  }
  return preview;
}

}  // namespace

// Each optional section is set to null or an empty list when its query finds nothing or fails, so
// the keys are always there for the client. Settlement is the one section whose failure is
// returned, and by then the record is already partly filled, so a caller must discard it on error.
ApiResult<void> add_detail_sections(Database& db, const OrderRow& order, nlohmann::json& record) {
  auto requirement = db.prepare(
      "SELECT owner_expected_at, target_result, description FROM order_requirements WHERE "
      "order_id = ?1");
  // Set before the lookup so that the key exists even if no row is found; the sections below do
  // the same.
  record["requirement"] = nullptr;
  if (requirement && requirement->bind(1, order.id).step()) {
    record["requirement"] = {{"ownerExpectedAt", time_or_null(*requirement, 0)},
                             {"targetResult", text_or_null(*requirement, 1)},
                             {"description", text_or_null(*requirement, 2)}};
  }
  record["serviceValues"] = service_values(db, order.id);
  // A reference into the record, so the assignments below change it in place. If the path is
  // absent, operator[] creates it as null and the block is skipped.
  nlohmann::json& latest = record["progressSummary"]["latestRecord"];
  if (latest.is_object()) {
    // The record's files with their dimensions.
    auto id = db.prepare(
        "SELECT id FROM order_progress_records WHERE order_id = ?1 ORDER BY id DESC LIMIT 1");
    if (id && id->bind(1, order.id).step()) {
      nlohmann::json files = business_files(
          db, "SELECT file_id FROM order_progress_uploads WHERE record_id = ?1", id->int_at(0));
      nlohmann::json images = nlohmann::json::array(), attachments = nlohmann::json::array();
      // Whatever is not an IMAGE, video included, goes to the attachments. Each file is moved out,
      // so `files` must not be used afterwards.
      for (auto& file : files)
        (file["mediaType"] == "IMAGE" ? images : attachments).push_back(std::move(file));
      // Replaced only once the record's row was found; otherwise the lists the caller supplied
      // stay.
      latest["images"] = std::move(images);
      latest["attachments"] = std::move(attachments);
    }
  }
  // Kept as a local as well as stored in the record, because the platform review below is derived
  // from it.
  nlohmann::json submission = completion(db, order.id);
  record["latestCompletionSubmission"] = submission;
  record["platformReview"] = nullptr;
  if (submission.is_object()) {
    // `acceptedAt` is the review time of an approved submission. A rejected one also has a review
    // time, which must not be shown as an acceptance, so it gives null.
    record["platformReview"] = {
        {"status", submission["status"]},
        {"submittedAt", submission["submittedAt"]},
        {"acceptedAt", submission["status"] == "APPROVED" ? submission["reviewedAt"] : nullptr}};
  }
  record["ownerAcceptance"] = nullptr;
  auto acceptance = db.prepare(
      "SELECT source, accepted_at, deadline_at FROM order_acceptances WHERE order_id = ?1");
  if (acceptance && acceptance->bind(1, order.id).step()) {
    // For an acceptance still running, source and time are null and only the deadline is set.
    record["ownerAcceptance"] = {{"source", text_or_null(*acceptance, 0)},
                                 {"acceptedAt", time_or_null(*acceptance, 1)},
                                 {"deadlineAt", time_or_null(*acceptance, 2)}};
  }
  record["afterSaleSummary"] = nullptr;
  auto after_sale = db.prepare(
      "SELECT id, status FROM after_sales_cases WHERE order_id = ?1 ORDER BY created_at DESC, id "
      "DESC LIMIT 1");
  if (after_sale && after_sale->bind(1, order.id).step()) {
    // The case number is computed from the row id, not stored: id 42 goes into numbered() as
    // 100042. Changing the offset would renumber existing cases.
    record["afterSaleSummary"] = {{"status", after_sale->text_at(1)},
                                  {"caseNo", numbered("AS", 100'000 + after_sale->int_at(0))}};
  }
  // The review window reset needs to know whether the owner has reviewed the order.
  record["review"] = reviews::order_review(db, order.id);
  record["businessNotes"] = notes(db, order.id);
  // This must run before the assignment below: it reads the allocations under `settlementPreview`,
  // which that assignment overwrites.
  auto preview = settlement(db, order.id, record);
  if (!preview)
    return std::unexpected(preview.error());
  record["settlementPreview"] = std::move(*preview);
  return {};
}

namespace {

// Returns the plain text of one sensitive value. The sealer may hold an error from opening its
// key; that is reported when a reveal needs it, so the other routes keep working without the key.
ApiResult<ApiReply> reveal(
    const std::shared_ptr<const std::expected<ValueSealer, std::string>>& sealer,
    RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // A purpose of one to 500 characters: shorter than a command reason, since it only names a use.
  auto reason = body.text("reason", {.required = true, .max_chars = 500});
  auto expected = body.version("expectedVersion");
  // All field errors are gathered and returned together. Past this point `reason` and `expected`
  // hold values and can be dereferenced.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  // The caller must have seen the current state of the order. The reply names both versions, so a
  // client can tell that it has to reload. Revealing does not itself change the version.
  if (order->version != *expected) {
    return std::unexpected(
        make_error(409, std::string(kOrderVersionConflict), "订单已被其他操作更新，请刷新后重试",
                   {{"currentVersion", order->version}, {"expectedVersion", *expected}}));
  }
  auto value = ctx.db.prepare(
      "SELECT document_id, label, field_key, sensitive, sealed_value FROM order_service_values "
      "WHERE document_id = ?1 AND order_id = ?2");
  if (!value)
    return std::unexpected(internal_failure(value.error()));
  // The lookup needs both ids to match, so a value belonging to another order is reported as not
  // found even though it exists.
  if (!value->bind(1, ctx.route.param("valueId")).bind(2, order->id).step()) {
    return std::unexpected(
        make_error(404, "ORDER_SERVICE_VALUE_NOT_FOUND", "该订单没有这项下单资料"));
  }
  // Refuses plain values, and sensitive ones with no sealed text, as there is nothing to unseal.
  if (value->int_at(3) == 0 || value->is_null(4)) {
    return std::unexpected(
        make_error(409, "ORDER_SERVICE_VALUE_NOT_SENSITIVE", "该下单资料不是可查看的敏感字段"));
  }
  std::string value_id = value->text_at(0), label = value->text_at(1);
  std::string field_key = value->text_at(2), sealed = value->text_at(4);
  if (!*sealer)
    return std::unexpected(internal_failure("order value key: " + (*sealer).error()));
  // The value's document id goes in along with the sealed text, so both must come from the same
  // row. Unsealing before the transaction means a failure here leaves no audit entry for a value
  // nobody saw.
  auto plain = (*sealer)->unseal(value_id, sealed);
  if (!plain)
    return std::unexpected(internal_failure("unsealing an order value: " + plain.error()));
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // The entry names the value by id, key and label and gives the purpose, but must not contain the
  // plain text, or the audit log would become a second copy of it.
  AuditEntry entry{.module = "ORDER",
                   .action = "ORDER_SENSITIVE_VALUE_REVEAL",
                   .action_label = "查看订单敏感信息",
                   .target = {.type = "ORDER",
                              .label = order->title,
                              .business_no = order->order_no,
                              .document_id = order->document_id},
                   .reason = *reason,
                   .before = nullptr,
                   .after = {{"serviceValueId", value_id},
                             {"fieldKey", field_key},
                             {"label", label},
                             {"purpose", *reason}}};
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  // The reply is built only after the commit, so the plain text is not returned unless the audit
  // entry is stored.
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"serviceValueId", value_id},
                {"fieldKey", field_key},
                {"label", label},
                {"value", std::move(*plain)}};
  return reply;
}

// Hands out an expiring link to a file. The permission depends on the file's purpose, so it is
// checked here, after the file has been loaded.
ApiResult<ApiReply> access_url(AuthService& auth, FileStore& files, RequestContext& ctx) {
  auto file = files.find(ctx.db, ctx.route.param("fileId"));
  if (!file)
    return std::unexpected(file.error());
  auto needed = file_permission(file->purpose);
  auto granted = auth.permissions(ctx.db, ctx.actor->user_id);
  if (!granted)
    return std::unexpected(granted.error());
  bool allowed = false;
  // "*" grants every file. If the purpose has no mapped permission, `needed` is empty and no other
  // code can match.
  for (const auto& code : *granted)
    allowed = allowed || code == "*" || (needed && code == *needed);
  if (!allowed) {
    // For an unmapped purpose the list of required permissions is empty, as there is none to name.
    return std::unexpected(
        make_error(403, "FORBIDDEN", "当前账号没有查看该文件的权限",
                   {{"requiredPermissions",
                     needed ? nlohmann::json::array({*needed}) : nlohmann::json::array()}}));
  }
  auto origin = link_origin(ctx.http);
  if (!origin)
    return std::unexpected(validation_error("请求的 Host 无效", {"Host"}));
  // Read on each request, so a changed setting applies to the next link; links already issued keep
  // their expiry.
  auto ttl = configuration::live_integer(ctx.db, "FILE_NOTIFICATION", "signedFileUrlTtlSeconds");
  if (!ttl)
    return std::unexpected(internal_failure("reading the link lifetime: " + ttl.error()));
  int64_t now = now_millis();
  // Seconds, from a clock in milliseconds. With now = 1,700,000,000,900 and a lifetime of 600, the
  // division drops the 900 ms and the link expires at 1,700,000,600.
  int64_t expires = now / 1000 + *ttl;
  auto record = ctx.db.prepare(
      "INSERT INTO file_access_links(file_id, admin_id, request_id, expires_at, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!record)
    return std::unexpected(internal_failure(record.error()));
  record->bind(1, file->id).bind(2, ctx.actor->user_id).bind(3, ctx.request_id);
  // Multiplied back so that both time columns are in milliseconds, 1,700,000,600,000 in the
  // example. If the insert fails, no link is returned, so each link handed out has its row.
  if (auto r = record->bind(4, expires * 1000).bind(5, now).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  // The URL takes the expiry in seconds, unlike the stored row.
  reply.data = {{"url", files.access_url(*origin, file->document_id, expires)},
                {"expiresInSeconds", *ttl}};
  return reply;
}

void register_detail_routes(RouteRegistry& routes, ModuleServices& services) {
  // Opened once and shared by the handler's copies. A failure to open is kept in the expected and
  // does not stop registration.
  auto sealer = std::make_shared<const std::expected<ValueSealer, std::string>>(
      ValueSealer::open(services.data_dir));
  // The reply is the secret itself: it is never kept for replay, so a repeated key runs the
  // audited reveal again.
  routes.add("admin_post_admin_esports_v1_orders_orderId_service_values_valueId_reveal",
             {[sealer](RequestContext& ctx) { return reveal(sealer, ctx); }, false});
  AuthService& auth = services.auth;
  FileStore& files = services.files;
  // The handler holds references, so the auth service and file store must live as long as the
  // routes.
  routes.add("admin_get_admin_esports_v1_files_fileId_access_url",
             {[&auth, &files](RequestContext& ctx) { return access_url(auth, files, ctx); }});
}

}  // namespace

// Gathers the figures the settlement preview is computed from: the order amount, its cost rate and
// one share per participant with a rate. An unknown order is an error, while an order without
// participants gives an empty list of shares.
ApiResult<settlement::PreviewInput> settlement_input(Database& db, int64_t order_id) {
  auto terms = db.prepare(
      "SELECT CAST(o.amount_minor AS INTEGER), (SELECT cost_rate_bps FROM order_settlement_terms "
      "WHERE order_id = o.id) FROM orders o WHERE o.id = ?1");
  if (!terms || !terms->bind(1, order_id).step())
    return std::unexpected(internal_failure("reading the settlement terms"));
  settlement::PreviewInput input;
  input.base_minor = terms->int_at(0);
  // No terms row means no cost layer, expressed as a rate of 0.
  input.cost_rate_bps = terms->is_null(1) ? 0 : terms->int_at(1);
  // An amount of zero or less is labelled ZERO_AMOUNT.
  input.base_source = input.base_minor > 0 ? "ORDER_AMOUNT" : "ZERO_AMOUNT";
  // A provider without an onboarding plan falls back to STANDARD through COALESCE. That plan is an
  // inner join, so its row must exist or no shares are returned at all. Participants without a
  // rate are skipped, and the lead comes first.
  auto shares = db.prepare(
      "SELECT p.id, sp.document_id, sp.display_name, COALESCE(pl.name, std.name), p.rate_bps, "
      "COALESCE(pl.settlement_rate_bps, std.settlement_rate_bps) FROM order_participants p JOIN "
      "service_providers sp ON sp.id = p.provider_id LEFT JOIN service_provider_onboarding so "
      "ON so.provider_id = p.provider_id LEFT JOIN onboarding_plans pl ON pl.id = so.plan_id "
      "JOIN onboarding_plans std ON std.code = 'STANDARD' WHERE p.order_id = ?1 AND p.rate_bps "
      "IS NOT NULL ORDER BY p.is_lead DESC, p.id");
  if (!shares)
    return std::unexpected(internal_failure(shares.error()));
  shares->bind(1, order_id);
  while (shares->step()) {
    // Filled by position. The allocation id is "A" and the participant's row id, so row 17 becomes
    // "A17".
    input.shares.push_back({"A" + std::to_string(shares->int_at(0)), shares->text_at(1),
                            shares->text_at(2), shares->text_at(3), shares->int_at(4),
                            shares->int_at(5)});
  }
  // step() returning false ends the loop on failure as well as at the last row. Without this check
  // a broken read would settle the order among only some of its participants.
  if (!shares->error().empty())
    return std::unexpected(internal_failure(shares->error()));
  // Finishes this read before the loop below runs its own lookups on the same database.
  shares->reset();
  // The provider's commission plan in force, where one is, sets the share he keeps; without
  // one the onboarding plan's rate stands.
  for (auto& share : input.shares) {
    // Two layers to test: the outer one is a failed lookup, which aborts, and the inner one is
    // empty when no commission plan is in force.
    auto plan = money::effective_commission_plan(db, share.provider_document_id);
    if (!plan)
      return std::unexpected(plan.error());
    // Name and rate are replaced together so that the preview shows the plan its rate comes from.
    // A GOLD provider at 8500 with a commission plan of 9000 is computed at 9000 under that plan's
    // name.
    if (*plan) {
      share.plan_name = (*plan)->name;
      share.onboarding_rate_bps = (*plan)->rate_bps;
    }
  }
  return input;
}

const DomainModule kDetailModule{.name = "order-detail",
                                 .create_schema = create_detail_schema,
                                 .register_routes = register_detail_routes,
                                 .seed_demo = seed_detail_demo};

}  // namespace quvo::server::orders
