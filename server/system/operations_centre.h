// The operations centre: business users by number, and the dead outbox events with their retry.
#pragma once

#include "request_context.h"

namespace quvo::server::system {

void register_operations_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::system
