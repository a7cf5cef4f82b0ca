/*
 * Serves progress-media uploads, single-order reads and candidate lists, and ties these and the
 * order commands to their route names. The three handlers share one pattern: the first step that
 * fails hands its error straight back, and the reply is built last. Reading an order first applies
 * whatever has become due, so a GET can write to the database. An upload writes its file entry,
 * its order binding and its audit entry inside one transaction. Route names and handlers meet only
 * in register_routes.
 */
#include "accounts/accounts.h"
#include "audit.h"
#include "file_store.h"
#include "list_page.h"
#include "multipart.h"
#include "orders/order_acceptance.h"
#include "orders/order_lists.h"
#include "orders/order_quotes.h"
#include "orders/orders.h"
#include "orders/orders_commands.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

// Evidence videos are large: this route's real limit is 104,857,600 bytes per file (the
// request body bound must allow the multipart framing around it).
constexpr int64_t kProgressMediaMaxBytes = 104'857'600;
// files.put gets this table together with the sniffed type, so a type added to
// sniff_progress_media needs its row here as well.
constexpr UploadType kProgressMedia[] = {{"image/jpeg", kProgressMediaMaxBytes},
                                         {"image/png", kProgressMediaMaxBytes},
                                         {"image/webp", kProgressMediaMaxBytes},
                                         {"video/mp4", kProgressMediaMaxBytes},
                                         {"video/quicktime", kProgressMediaMaxBytes}};

}  // namespace

// Acceptance timeouts run before quote expiry, and both judge against the same now_ms. If the
// first fails, the second is not attempted and the caller gets that error.
ApiResult<void> apply_due_steps(Database& db, int64_t now_ms) {
  if (auto r = apply_acceptance_timeouts(db, now_ms); !r)
    return std::unexpected(r.error());
  if (auto r = expire_due_quotes(db, now_ms); !r)
    return std::unexpected(r.error());
  return {};
}

// The type the bytes say they are; a name or a declared type never decides.
std::optional<std::string_view> sniff_progress_media(std::string_view bytes) {
  if (auto image = sniff_image_type(bytes))
    return image;
  // An ISO media file starts with a four-byte box size, then the box type, then the major brand.
  // Bytes 4 to 11 reading "ftypqt  " therefore give video/quicktime, while "ftypisom" gives
  // video/mp4, as does every brand other than "qt  ".
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp")
    return bytes.substr(8, 4) == "qt  " ? "video/quicktime" : "video/mp4";
  // QuickTime files may lack an ftyp box and open directly with one of these; eight bytes are
  // enough to tell.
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
  // Both field checks are reported together. The code below dereferences file and its file_name,
  // so it must stay behind this return.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The limit is inclusive: a file of exactly 104,857,600 bytes passes, one byte more gets 413.
  if (static_cast<int64_t>(file->data.size()) > kProgressMediaMaxBytes) {
    return std::unexpected(make_error(413, "FILE_TOO_LARGE", "文件超过大小上限",
                                      {{"maxBytes", kProgressMediaMaxBytes}}));
  }
  auto sniffed = sniff_progress_media(file->data);
  if (!sniffed) {
    return std::unexpected(make_error(415, "FILE_TYPE_NOT_ALLOWED",
                                      "进度凭证只支持 JPEG/PNG/WebP 图片和 MP4/MOV 视频"));
  }
  // The order lookup, the stored file, its binding and the audit entry share this transaction.
  // Every early return below leaves it uncommitted, so a failed audit also fails the upload.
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
  // Without an orderId the second parameter stays unbound, which SQLite stores as NULL: an upload
  // tied to no order yet.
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

// The due steps may change this very order, so they must run before load_order; a row loaded
// earlier could carry an outdated status or version.
ApiResult<ApiReply> get_order(RequestContext& ctx) {
  if (auto r = apply_due_steps(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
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

// Correlated with the enclosing query, which must name its service_providers row sp.
constexpr const char* kActiveOrderCount =
    "(SELECT COUNT(*) FROM orders a WHERE a.assigned_provider_id = sp.id AND a.status IN "
    "('PENDING_SERVICE_PROVIDER_ACCEPTANCE', 'WAITING_START', 'IN_PROGRESS'))";

// The filter has to match is_candidate in orders_store.cpp, which tests a single provider by the
// same conditions; change both together, or the list will offer providers that the other check
// refuses.
ApiResult<ApiReply> list_candidates(RequestContext& ctx) {
  auto order = load_order(ctx.db, ctx.route.param("orderId"));
  if (!order)
    return std::unexpected(order.error());
  static const std::string kSql =
      std::string("SELECT sp.id, ") + kActiveOrderCount +
      " FROM orders o JOIN service_providers sp WHERE o.id = ?1 AND " +
      accounts::serves_order_condition("sp", "o") +
      " AND sp.blocked = 0 AND sp.work_status = 'AVAILABLE' AND NOT EXISTS (SELECT 1 FROM "
      "order_participants p WHERE p.order_id = o.id AND p.provider_id = sp.id AND p.status = "
      "'ACTIVE') ORDER BY sp.provider_no";
  auto rows = ctx.db.prepare(kSql);
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order->id);
  nlohmann::json out = nlohmann::json::array();
  // step() returns false at the end of the rows and on failure alike, so the error is checked
  // after the loop before the list is trusted as complete.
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

}  // namespace

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_list_routes(routes, services);
  FileStore& files = services.files;
  // The capture refers to the FileStore itself, not to the local reference, so it outlives this
  // call; services.files must live as long as the routes.
  routes.add("admin_post_admin_esports_v1_files_media",
             {[&files](RequestContext& ctx) { return upload_progress_media(files, ctx); }});
  routes.add("admin_get_admin_esports_v1_orders_orderId", {get_order});
  routes.add("admin_get_admin_esports_v1_orders_orderId_service_provider_candidates",
             {list_candidates});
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
