#include <span>

#include "audit.h"
#include "file_store.h"
#include "list_page.h"
#include "multipart.h"
#include "orders/orders.h"
#include "orders/orders_commands.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

constexpr int64_t kLinkLifetimeSeconds = 300;

// Evidence videos are large: this route's real limit is 104,857,600 bytes per file (the
// request body bound must allow the multipart framing around it).
constexpr int64_t kProgressMediaMaxBytes = 104'857'600;
constexpr UploadType kProgressMedia[] = {{"image/jpeg", kProgressMediaMaxBytes},
                                         {"image/png", kProgressMediaMaxBytes},
                                         {"image/webp", kProgressMediaMaxBytes},
                                         {"video/mp4", kProgressMediaMaxBytes},
                                         {"video/quicktime", kProgressMediaMaxBytes}};

}  // namespace

// The type the bytes say they are; a name or a declared type never decides.
std::optional<std::string_view> sniff_progress_media(std::string_view bytes) {
  if (auto image = sniff_image_type(bytes))
    return image;
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp")
    return bytes.substr(8, 4) == "qt  " ? "video/quicktime" : "video/mp4";
  if (bytes.size() >= 8 && (bytes.substr(4, 4) == "moov" || bytes.substr(4, 4) == "wide" ||
                            bytes.substr(4, 4) == "mdat"))
    return "video/quicktime";
  return std::nullopt;
}

namespace {

ApiResult<ApiReply> upload_progress_media(FileStore& files, RequestContext& ctx) {
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), ctx.body);
  if (!parts)
    return std::unexpected(parts.error());
  FieldErrors errors;
  const FormPart* purpose = find_part(*parts, "purpose");
  const FormPart* file = find_part(*parts, "file");
  const FormPart* order_part = find_part(*parts, "orderId");
  if (purpose == nullptr || purpose->data != "ORDER_PROGRESS")
    errors.add({"purpose"}, "用途必须是 ORDER_PROGRESS");
  if (file == nullptr || !file->file_name)
    errors.add({"file"}, "请上传文件");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  if (static_cast<int64_t>(file->data.size()) > kProgressMediaMaxBytes) {
    return std::unexpected(make_error(413, "FILE_TOO_LARGE", "文件超过大小上限",
                                      {{"maxBytes", kProgressMediaMaxBytes}}));
  }
  auto sniffed = sniff_progress_media(file->data);
  if (!sniffed) {
    return std::unexpected(make_error(415, "FILE_TYPE_NOT_ALLOWED",
                                      "进度凭证只支持 JPEG/PNG/WebP 图片和 MP4/MOV 视频"));
  }
  Transaction tx(ctx.db);
  std::optional<int64_t> order_id;
  if (order_part != nullptr && !order_part->data.empty()) {
    auto order = load_order(ctx.db, order_part->data);
    if (!order)
      return std::unexpected(order.error());
    order_id = order->id;
  }
  auto stored = files.put(ctx.db, file->data, *file->file_name, *sniffed, "ORDER_PROGRESS",
                          ctx.actor->user_id, kProgressMedia);
  if (!stored)
    return std::unexpected(stored.error());
  auto bind =
      ctx.db.prepare("INSERT INTO order_progress_uploads(file_id, order_id) VALUES(?1, ?2)");
  if (!bind)
    return std::unexpected(internal_failure(bind.error()));
  bind->bind(1, stored->id);
  if (order_id)
    bind->bind(2, *order_id);
  if (auto r = bind->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = "ORDER_PROGRESS_MEDIA_UPLOAD";
  entry.action_label = "上传代报进度凭证";
  entry.target = {"BUSINESS_FILE", stored->file_name, "", stored->document_id};
  entry.after = file_json(*stored);
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.status = 201;
  reply.data = file_json(*stored);
  return reply;
}

nlohmann::json list_provider(const Statement& row, int first) {
  if (row.is_null(first))
    return nullptr;
  return {{"documentId", row.text_at(first)},
          {"displayName", row.text_at(first + 1)},
          {"serviceProviderNo", row.text_at(first + 2)},
          {"avatarUrl", nullptr}};
}

constexpr SortKey kOrderSorts[] = {{"updatedAt", "o.updated_at", "o.id"},
                                   {"createdAt", "o.created_at", "o.id"}};

// `ordersList`: every filter binds its value; the sort comes from the table above.
ApiResult<ApiReply> list_orders(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kOrderSorts, "updatedAt:desc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto order_no = query.text("orderNo", {.required = false, .max_chars = 64});
  auto owner_no = query.text("ownerNo", {.required = false, .max_chars = 32});
  auto provider_no = query.text("serviceProviderNo", {.required = false, .max_chars = 32});
  auto game = query.text("gameId", {.required = false, .max_chars = 64});
  auto service_type = query.text("serviceTypeId", {.required = false, .max_chars = 64});
  static const std::vector<std::string> kOrderTypes = {"STANDARD", "CUSTOM"};
  auto order_type = query.enumeration("orderType", kOrderTypes, Presence::kOptional);
  static const std::vector<std::string> kStatuses(kOrderStatuses.begin(), kOrderStatuses.end());
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  // The people, names and team are read by the page's rows only (as subqueries of its one
  // statement), so the count reads the order index alone.
  ListQuery list(
      "o.id, o.document_id, o.order_no, o.title, o.game_name, (SELECT name FROM service_types "
      "WHERE id = o.service_type_id), o.order_type, o.fulfillment_mode, o.status, "
      "o.progress_percent, o.has_provider_changed, (SELECT nickname FROM owners WHERE owner_no = "
      "o.owner_no), (SELECT owner_no FROM owners WHERE owner_no = o.owner_no), "
      "o.designated_provider_id, o.assigned_provider_id, o.amount_minor, o.deadline_at, "
      "o.service_deadline_at, COALESCE(o.updated_at, o.created_at), o.version, "
      "(SELECT COUNT(*) FROM order_participants p WHERE p.order_id = o.id AND p.status = "
      "'ACTIVE'), (SELECT COUNT(*) FROM order_participants p WHERE p.order_id = o.id AND "
      "p.status = 'ACTIVE' AND p.is_lead = 0), EXISTS (SELECT 1 FROM "
      "service_provider_invitations i WHERE i.order_id = o.id AND i.status = 'PENDING'), "
      "(SELECT document_id FROM service_providers WHERE id = o.designated_provider_id), "
      "(SELECT display_name FROM service_providers WHERE id = o.designated_provider_id), "
      "(SELECT provider_no FROM service_providers WHERE id = o.designated_provider_id), "
      "(SELECT document_id FROM service_providers WHERE id = o.assigned_provider_id), (SELECT "
      "display_name FROM service_providers WHERE id = o.assigned_provider_id), (SELECT "
      "provider_no FROM service_providers WHERE id = o.assigned_provider_id)",
      "FROM orders o");
  auto like = [](const std::string& text) {
    std::string out = "%";
    for (char c : text) {
      if (c == '%' || c == '_' || c == '\\')
        out += '\\';
      out += c;
    }
    return out + "%";
  };
  if (keyword && !keyword->empty()) {
    list.where("(o.order_no LIKE ? ESCAPE '\\' OR o.title LIKE ? ESCAPE '\\')",
               {like(*keyword), like(*keyword)});
  }
  // An exact number, whatever its letter case.
  if (order_no && !order_no->empty())
    list.where("o.order_no = ? COLLATE NOCASE", {*order_no});
  if (owner_no && !owner_no->empty())
    list.where("o.owner_no = ? COLLATE NOCASE", {*owner_no});
  if (provider_no && !provider_no->empty()) {
    list.where(
        "(o.designated_provider_id = (SELECT id FROM service_providers WHERE provider_no = ? "
        "COLLATE NOCASE) OR o.assigned_provider_id = (SELECT id FROM service_providers WHERE "
        "provider_no = ? COLLATE NOCASE) OR o.id IN (SELECT p.order_id FROM order_participants "
        "p JOIN service_providers sp ON sp.id = p.provider_id WHERE sp.provider_no = ? COLLATE "
        "NOCASE))",
        {*provider_no, *provider_no, *provider_no});
  }
  if (game && !game->empty())
    list.where("o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game});
  if (service_type && !service_type->empty())
    list.where("o.service_type_id = (SELECT id FROM service_types WHERE document_id = ?)",
               {*service_type});
  if (order_type)
    list.where("o.order_type = ?", {*order_type});
  if (status)
    list.where("o.status = ?", {*status});
  if (from)
    list.where("o.created_at >= ?", {*from});
  if (to)
    list.where("o.created_at <= ?", {*to});
  Database& db = ctx.db;
  auto page = list.run(db, *request, [&db](const Statement& row) {
    std::string status = row.text_at(8);
    return nlohmann::json{
        {"documentId", row.text_at(1)},
        {"orderNo", row.text_at(2)},
        {"title", row.text_at(3)},
        {"gameName", row.text_at(4)},
        {"serviceTypeName",
         row.is_null(5) ? nlohmann::json(nullptr) : nlohmann::json(row.text_at(5))},
        {"packageName", nullptr},
        {"orderType", row.text_at(6)},
        {"fulfillmentMode", row.text_at(7)},
        {"status", status},
        {"progressPercent", row.int_at(9)},
        {"hasServiceProviderChanged", row.int_at(10) != 0},
        {"owner", row.is_null(12) ? nlohmann::json(nullptr)
                                  : nlohmann::json{{"nickname", row.text_at(11)},
                                                   {"avatarUrl", nullptr},
                                                   {"ownerNo", row.text_at(12)}}},
        {"designatedServiceProvider", list_provider(row, 23)},
        {"assignedServiceProvider", list_provider(row, 26)},
        {"orderAmountMinor", row.text_at(15)},
        {"deadlineAt",
         row.is_null(16) ? nlohmann::json(nullptr) : nlohmann::json(iso_time(row.int_at(16)))},
        {"serviceDeadlineAt",
         row.is_null(17) ? nlohmann::json(nullptr) : nlohmann::json(iso_time(row.int_at(17)))},
        {"updatedAt", iso_time(row.int_at(18))},
        {"version", row.int_at(19)},
        {"availableActions",
         available_actions(status, TeamState{static_cast<int>(row.int_at(20)), row.int_at(21) > 0,
                                             row.int_at(22) != 0})}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> get_order(RequestContext& ctx) {
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  auto record = order_record(ctx.db, *order);
  if (!record)
    return std::unexpected(record.error());
  ApiReply reply;
  reply.data = std::move(*record);
  return reply;
}

constexpr const char* kActiveOrderCount =
    "(SELECT COUNT(*) FROM orders a WHERE a.assigned_provider_id = sp.id AND a.status IN "
    "('PENDING_SERVICE_PROVIDER_ACCEPTANCE', 'WAITING_START', 'IN_PROGRESS'))";

ApiResult<ApiReply> list_candidates(RequestContext& ctx) {
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  auto rows = ctx.db.prepare(
      std::string("SELECT sp.id, ") + kActiveOrderCount +
      " FROM orders o JOIN service_provider_capabilities c ON c.game_id = o.game_id AND "
      "c.service_type_id = o.service_type_id JOIN service_providers sp ON sp.id = c.provider_id "
      "WHERE o.id = ?1 AND sp.blocked = 0 AND sp.work_status = 'AVAILABLE' AND NOT EXISTS "
      "(SELECT 1 FROM order_participants p WHERE p.order_id = o.id AND p.provider_id = sp.id "
      "AND p.status = 'ACTIVE') ORDER BY sp.provider_no");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order->id);
  nlohmann::json out = nlohmann::json::array();
  while (rows->step()) {
    out.push_back({{"serviceProvider", provider_summary(ctx.db, rows->int_at(0))},
                   {"activeOrderCount", rows->int_at(1)}});
  }
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  ApiReply reply;
  reply.data = std::move(out);
  return reply;
}

// The reading both request lists share: the page, and the order and status they filter on.
struct RequestListQuery {
  ListRequest page;
  std::optional<std::string> order_id;
  std::optional<std::string> status;
};

ApiResult<RequestListQuery> read_request_list(RequestContext& ctx, std::span<const SortKey> sorts,
                                              std::string_view default_sort,
                                              const std::vector<std::string>& statuses) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, sorts, default_sort);
  auto order_id = query.text("orderId", {.required = false, .max_chars = 64});
  auto status = query.enumeration("status", statuses, Presence::kOptional);
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  return RequestListQuery{*request, order_id && !order_id->empty() ? order_id : std::nullopt,
                          status};
}

constexpr SortKey kRequestSorts[] = {{"requestedAt", "r.requested_at", "r.id"}};

ApiResult<ApiReply> list_change_requests(RequestContext& ctx) {
  static const std::vector<std::string> kStatuses = {"PENDING_OWNER", "APPROVED", "REJECTED",
                                                     "EXPIRED"};
  auto input = read_request_list(ctx, kRequestSorts, "requestedAt:desc", kStatuses);
  if (!input)
    return std::unexpected(input.error());
  ListQuery list(
      "r.document_id, r.request_no, r.status, o.document_id, o.order_no, r.original_provider_id, "
      "r.proposed_provider_id, r.reason, r.requested_at, r.expires_at, r.forced_at",
      "FROM service_provider_change_requests r JOIN orders o ON o.id = r.order_id");
  if (input->order_id)
    list.where("o.document_id = ?", {*input->order_id});
  if (input->status)
    list.where("r.status = ?", {*input->status});
  Database& db = ctx.db;
  auto page = list.run(db, input->page, [&db](const Statement& row) {
    std::optional<int64_t> original;
    if (!row.is_null(5))
      original = row.int_at(5);
    return nlohmann::json{{"documentId", row.text_at(0)},
                          {"requestNo", row.text_at(1)},
                          {"status", row.text_at(2)},
                          {"orderId", row.text_at(3)},
                          {"order", {{"documentId", row.text_at(3)}, {"orderNo", row.text_at(4)}}},
                          {"originalDesignatedServiceProvider", provider_summary(db, original)},
                          {"proposedServiceProvider", provider_summary(db, row.int_at(6))},
                          {"reason", row.text_at(7)},
                          {"requestedAt", iso_time(row.int_at(8))},
                          {"expiresAt", iso_time(row.int_at(9))},
                          {"forcedAt", row.is_null(10) ? nlohmann::json(nullptr)
                                                       : nlohmann::json(iso_time(row.int_at(10)))}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), input->page);
}

constexpr SortKey kOwnerRequestSorts[] = {{"createdAt", "r.created_at", "r.id"}};

ApiResult<ApiReply> list_owner_requests(RequestContext& ctx) {
  static const std::vector<std::string> kStatuses = {"PENDING", "APPROVED", "REJECTED"};
  auto input = read_request_list(ctx, kOwnerRequestSorts, "createdAt:desc", kStatuses);
  if (!input)
    return std::unexpected(input.error());
  ListQuery list(
      "r.document_id, r.version, r.request_no, r.status, o.document_id, o.order_no, o.status, "
      "ow.nickname, ow.owner_no, r.preferred_provider_id, r.reason, r.created_at",
      "FROM owner_reassignment_requests r JOIN orders o ON o.id = r.order_id "
      "LEFT JOIN owners ow ON ow.owner_no = o.owner_no");
  if (input->order_id)
    list.where("o.document_id = ?", {*input->order_id});
  if (input->status)
    list.where("r.status = ?", {*input->status});
  Database& db = ctx.db;
  auto page = list.run(db, input->page, [&db](const Statement& row) {
    std::optional<int64_t> preferred;
    if (!row.is_null(9))
      preferred = row.int_at(9);
    return nlohmann::json{
        {"documentId", row.text_at(0)},
        {"version", row.int_at(1)},
        {"requestNo", row.text_at(2)},
        {"status", row.text_at(3)},
        {"order",
         {{"documentId", row.text_at(4)}, {"orderNo", row.text_at(5)}, {"status", row.text_at(6)}}},
        {"owner", row.is_null(8)
                      ? nlohmann::json(nullptr)
                      : nlohmann::json{{"nickname", row.text_at(7)}, {"ownerNo", row.text_at(8)}}},
        {"preferredServiceProvider", provider_summary(db, preferred)},
        {"reason", row.text_at(10)},
        {"createdAt", iso_time(row.int_at(11))}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), input->page);
}

}  // namespace

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  FileStore& files = services.files;
  routes.add("admin_get_admin_esports_v1_files_fileId_access_url",
             {[&files](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto file = files.find(ctx.db, ctx.route.param("fileId"));
               if (!file)
                 return std::unexpected(file.error());
               auto origin = link_origin(ctx.http);
               if (!origin) {
                 return std::unexpected(
                     make_error(400, "VALIDATION_ERROR", "请求的 Host 无效", {{"field", "Host"}}));
               }
               ApiReply reply;
               reply.data = {{"url", files.access_url(*origin, file->document_id,
                                                      now_millis() / 1000 + kLinkLifetimeSeconds)},
                             {"expiresInSeconds", kLinkLifetimeSeconds}};
               return reply;
             }});
  routes.add("admin_post_admin_esports_v1_files_media",
             {[&files](RequestContext& ctx) { return upload_progress_media(files, ctx); }});
  routes.add("admin_get_admin_esports_v1_orders", {list_orders});
  routes.add("admin_get_admin_esports_v1_orders_orderId", {get_order});
  routes.add("admin_get_admin_esports_v1_orders_orderId_service_provider_candidates",
             {list_candidates});
  routes.add("admin_get_admin_esports_v1_service_provider_change_requests", {list_change_requests});
  routes.add("admin_get_admin_esports_v1_owner_reassignment_requests", {list_owner_requests});
  routes.add("admin_post_admin_esports_v1_orders_orderId_assign", {assign});
  routes.add("admin_post_admin_esports_v1_orders_orderId_reassign", {reassign});
  routes.add("admin_post_admin_esports_v1_orders_orderId_service_providers", {add_provider});
  routes.add("admin_put_admin_esports_v1_orders_orderId_collaboration_shares", {update_shares});
  routes.add("admin_delete_admin_esports_v1_orders_orderId_service_providers_serviceProviderId",
             {remove_provider});
  routes.add(
      "admin_post_admin_esports_v1_orders_orderId_service_provider_invitations_invitationId_"
      "cancel",
      {cancel_invitation});
  routes.add("admin_post_admin_esports_v1_orders_orderId_progress_corrections", {correct_progress});
  routes.add("admin_post_admin_esports_v1_orders_orderId_progress_on_behalf",
             {report_progress_on_behalf});
  routes.add("admin_post_admin_esports_v1_owner_reassignment_requests_requestId_decision",
             {decide_owner_reassignment});
}

const DomainModule kModule{.name = "orders",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::orders
