// What the accounts area's route files share: their registration and a few request steps.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "audit.h"
#include "request_context.h"
#include "request_reader.h"

namespace quvo::server::accounts {

void register_admin_routes(RouteRegistry& routes, ModuleServices& services);
void register_owner_routes(RouteRegistry& routes, ModuleServices& services);
void register_provider_routes(RouteRegistry& routes, ModuleServices& services);

// Whether the administrator holds the super-administrator role.
ApiResult<bool> is_super_admin(Database& db, int64_t user_id);
// A numeric path id, or nullopt (the caller answers 404).
std::optional<int64_t> numeric_id(const std::string& text);
// The command's audit entry, by the request's actor, in the command's transaction.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const AuditEntry& entry);
// Records the entry, commits, and answers `data`.
ApiResult<ApiReply> committed(RequestContext& ctx, Transaction& tx, const AuditEntry& entry,
                              nlohmann::json data, int status = 200);

// The operator's own password (`adminPassword`), read with the body's other fields and
// checked once they are valid; a wrong one is a 400, never a 401 that would sign him out.
ApiResult<void> check_admin_password(RequestContext& ctx, ModuleServices& services,
                                     FieldErrors& errors, Reader& body);
// Inside the command's transaction: the holder moves from `old_no` to `new_no`, which must be
// reserved in the pool ("V" owners, "D" providers) and held by nobody; the old number is
// retired for good. 409 BUSINESS_NO_NOT_RESERVED otherwise.
ApiResult<void> move_business_number(Database& db, char prefix, const std::string& old_no,
                                     const std::string& new_no, const std::string& holder,
                                     int64_t now);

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
