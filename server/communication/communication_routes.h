// The communication centre's HTTP routes: conversations, messages, commands and attachments.
#pragma once

#include "request_context.h"

namespace quvo::server::communication {

void register_conversation_routes(RouteRegistry& routes, ModuleServices& services);
void register_attachment_routes(RouteRegistry& routes, ModuleServices& services);

// Shared by both route files.
struct Caller {
  int64_t admin_id = 0;
  std::string name;
  std::vector<std::string> permissions;
  bool has(std::string_view code) const;
  bool super_admin() const;
};
ApiResult<Caller> caller_of(RequestContext& ctx, AuthService& auth);
struct Settings;
// The module's settings, or its refusal: DISABLED refuses everything, READ_ONLY every write.
ApiResult<Settings> module_open(Database& db, bool write);
void publish_after(ApiReply& reply, EventBus& bus, std::vector<DomainEvent> events);

}  // namespace quvo::server::communication
