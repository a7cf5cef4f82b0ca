#include <cctype>

#include "orders/orders.h"
#include "schema.h"

namespace quvo::server::orders {
namespace {

constexpr int64_t kLinkLifetimeSeconds = 300;

// The link carries the client's own origin back to it; a host that could not be one is
// refused rather than echoed.
std::optional<std::string> request_origin(const HttpRequest& http) {
  std::string host(http.header("host").value_or(""));
  if (host.empty() || host.size() > 255)
    return std::nullopt;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' &&
        c != '[' && c != ']')
      return std::nullopt;
  }
  return std::string(http.secure ? "https://" : "http://") + host;
}

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  FileStore& files = services.files;
  routes.add("admin_get_admin_esports_v1_files_fileId_access_url",
             {[&files](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto file = files.find(ctx.db, ctx.route.param("fileId"));
               if (!file)
                 return std::unexpected(file.error());
               auto origin = request_origin(ctx.http);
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
}

}  // namespace

const DomainModule kModule{.name = "orders",
                           .create_schema = nullptr,
                           .register_routes = register_routes,
                           .seed_demo = nullptr};

}  // namespace quvo::server::orders
