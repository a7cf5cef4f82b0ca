#include "audit.h"
#include "multipart.h"
#include "orders/orders.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

constexpr int64_t kLinkLifetimeSeconds = 300;

constexpr UploadType kProgressMedia[] = {{"image/jpeg", 10 << 20},
                                         {"image/png", 10 << 20},
                                         {"image/webp", 10 << 20},
                                         {"video/mp4", 100 << 20},
                                         {"video/quicktime", 100 << 20}};

ApiResult<ApiReply> upload_progress_media(FileStore& files, RequestContext& ctx) {
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), ctx.body);
  if (!parts)
    return std::unexpected(parts.error());
  auto part = upload_file_part(*parts, "ORDER_PROGRESS");
  if (!part)
    return std::unexpected(part.error());
  const FormPart* file = *part;
  Transaction tx(ctx.db);
  auto stored = files.put(ctx.db, file->data, *file->file_name, file->content_type,
                          "ORDER_PROGRESS", ctx.actor->user_id, kProgressMedia);
  if (!stored)
    return std::unexpected(stored.error());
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
}

}  // namespace

const DomainModule kModule{.name = "orders",
                           .create_schema = nullptr,
                           .register_routes = register_routes,
                           .seed_demo = nullptr};

}  // namespace quvo::server::orders
