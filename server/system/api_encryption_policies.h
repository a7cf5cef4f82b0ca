// API-encryption policies: one per admin operation of this server (read from the operation
// table), and the app policies of the owner, service-provider and other client surfaces.
#pragma once

#include <expected>
#include <string>

#include "database.h"
#include "request_context.h"

namespace quvo::server::system {

std::expected<void, std::string> create_policy_schema(Database& db);
void register_policy_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::system
