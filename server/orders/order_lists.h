// The order lists: all orders with their filters and export, the dispatch queue and the
// anomaly monitor. They share one row shape (the console's order table).
#pragma once

#include "request_context.h"

namespace quvo::server::orders {

void register_list_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::orders
