// The communication centre's module: capabilities, the realtime ticket, conversations,
// messages and attachments.
#include "communication/communication_routes.h"
#include "communication/conversations.h"
#include "communication/realtime_service.h"

namespace quvo::server::communication {
namespace {

// Builds on the tables of create_conversation_schema, so that runs first and its failure is passed
// on before the SQL here is tried. IF NOT EXISTS and INSERT OR IGNORE let the step run again on a
// database that already has these objects; a policy row that conflicts with the inserted one stays
// as it is.
std::expected<void, std::string> create_schema(Database& db) {
  if (auto r = create_conversation_schema(db); !r)
    return r;
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS realtime_tickets (
  ticket_hash TEXT PRIMARY KEY,
  admin_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  session_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  used_at INTEGER);
CREATE INDEX IF NOT EXISTS realtime_tickets_expiry ON realtime_tickets(expires_at);
-- The ticket reply is a credential: encrypted unless an operator relaxes it.
INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, encryption_required)
  VALUES('communication_admin_post_realtime_ticket', 'OPTIONAL', 1);
)sql");
}

// Does not go through module_open, so it still answers when the module is DISABLED and the client
// can learn that from mode. Limits and settings are fetched for each call, and an empty
// websocket_url is reported as realtimeAvailable false.
ApiResult<ApiReply> capabilities(RequestContext& ctx) {
  auto& service = RealtimeService::instance();
  const RealtimeLimits limits = service.limits(ctx.db);
  const Settings settings = read_settings(ctx.db);
  nlohmann::json allowed = nlohmann::json::array();
  for (const auto& type : settings.allowed_media_types)
    allowed.push_back(type);
  ApiReply reply;
  reply.data = {
      {"mode", service.mode(ctx.db)},
      {"directConversationAccessMode",
       settings.access == DirectAccess::kShared ? "SHARED_VISIBLE" : "PER_ADMIN_ISOLATED"},
      {"messageMaxLength", settings.message_max_length},
      {"messageAttachmentMaxCount", settings.attachment_max_count},
      {"messageVideoMaxCount", settings.video_max_count},
      {"allowedAttachmentTypes", allowed},
      {"realtimeAvailable", !service.websocket_url().empty()},
      {"realtimeTicketTtlSeconds", limits.ticket_ttl_seconds},
      {"connectionTtlSeconds", limits.connection_ttl_seconds},
      {"maxConnectionsPerAccount", limits.connections_per_account}};
  return reply;
}

ApiResult<ApiReply> realtime_ticket(RequestContext& ctx) {
  // This check must come before issue_ticket, because the actor is dereferenced there.
  if (!ctx.actor)
    return std::unexpected(make_error(401, "UNAUTHORIZED", "登录状态已失效，请重新登录"));
  auto ticket = RealtimeService::instance().issue_ticket(ctx.db, *ctx.actor);
  if (!ticket)
    return std::unexpected(ticket.error());
  ApiReply reply;
  reply.data = std::move(*ticket);
  return reply;
}

DemoStep seed_demo(Database& db, DemoWorld& world) {
  return seed_communication_demo(db, world);
}

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_conversation_routes(routes, services);
  register_attachment_routes(routes, services);
  routes.add("communication_admin_get_capabilities", {capabilities});
  // The reply is a credential: never replayed from the idempotency store.
  routes.add("communication_admin_post_realtime_ticket", {realtime_ticket, false});
}

}  // namespace

// Hands out the functions above, which are otherwise local to this source. The fields are
// designated initialisers, so they have to stay in the order in which DomainModule declares them.
const DomainModule kModule{.name = "communication",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::communication
