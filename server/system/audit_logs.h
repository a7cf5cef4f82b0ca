// Reading the audit trail: the filtered list, newest first, and its spreadsheet export.
#pragma once

#include "request_context.h"

namespace quvo::server::system {

void register_audit_log_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::system
