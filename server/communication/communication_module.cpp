// The communication centre's module: for now the channel's capabilities and its ticket.
#include "communication/realtime_service.h"

namespace quvo::server::communication {
namespace {

std::expected<void, std::string> create_schema(Database& db) {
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

ApiResult<ApiReply> capabilities(RequestContext& ctx) {
  auto& service = RealtimeService::instance();
  const RealtimeLimits limits = service.limits(ctx.db);
  ApiReply reply;
  reply.data = {{"mode", service.mode(ctx.db)},
                {"realtimeAvailable", !service.websocket_url().empty()},
                {"realtimeTicketTtlSeconds", limits.ticket_ttl_seconds},
                {"connectionTtlSeconds", limits.connection_ttl_seconds},
                {"maxConnectionsPerAccount", limits.connections_per_account}};
  return reply;
}

ApiResult<ApiReply> realtime_ticket(RequestContext& ctx) {
  if (!ctx.actor)
    return std::unexpected(make_error(401, "UNAUTHORIZED", "登录状态已失效，请重新登录"));
  auto ticket = RealtimeService::instance().issue_ticket(ctx.db, *ctx.actor);
  if (!ticket)
    return std::unexpected(ticket.error());
  ApiReply reply;
  reply.data = std::move(*ticket);
  return reply;
}

void register_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("communication_admin_get_capabilities", {capabilities});
  // The reply is a credential: never replayed from the idempotency store.
  routes.add("communication_admin_post_realtime_ticket", {realtime_ticket, false});
}

}  // namespace

const DomainModule kModule{.name = "communication",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = nullptr};

}  // namespace quvo::server::communication
