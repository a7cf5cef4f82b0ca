// What the accounts area's route files share: their registration and a few request steps.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "audit.h"
#include "request_context.h"

namespace quvo::server::accounts {

void register_admin_routes(RouteRegistry& routes, ModuleServices& services);
void register_owner_routes(RouteRegistry& routes, ModuleServices& services);

// Whether the administrator holds the super-administrator role.
ApiResult<bool> is_super_admin(Database& db, int64_t user_id);
// A numeric path id, or nullopt (the caller answers 404).
std::optional<int64_t> numeric_id(const std::string& text);
// The command's audit entry, by the request's actor, in the command's transaction.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const AuditEntry& entry);
// Records the entry, commits, and answers `data`.
ApiResult<ApiReply> committed(RequestContext& ctx, Transaction& tx, const AuditEntry& entry,
                              nlohmann::json data, int status = 200);

using AccountsHandler = ApiResult<ApiReply> (*)(RequestContext&, ModuleServices&);
struct AccountsRoute {
  const char* id;
  AccountsHandler handler;
  bool replayable;  // false where the body or the reply carries a secret
};
// Registers each route; `guard`, when given, runs before every handler.
void add_routes(RouteRegistry& routes, ModuleServices& services,
                std::span<const AccountsRoute> table, AccountsHandler guard = nullptr);

}  // namespace quvo::server::accounts
