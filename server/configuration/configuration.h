// The configuration centre: configuration domains, dictionaries and error messages.
#pragma once

#include "request_context.h"

namespace quvo::server::configuration {

std::expected<void, std::string> create_schema(Database& db);
void register_configuration_routes(RouteRegistry& routes, ModuleServices& services);
// Versions of several domains by the demo administrators; runs inside the demo transaction.
DemoStep seed_demo(Database& db, DemoWorld& world);
// The batch read of dictionaries every page uses, with its reply cache.
void add_dictionary_batch_route(RouteRegistry& routes);

extern const DomainModule kModule;

}  // namespace quvo::server::configuration
