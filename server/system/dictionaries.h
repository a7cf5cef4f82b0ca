// Dictionary management: the one store behind the management pages and the batch reader.
// Code-locked dictionaries (source SYSTEM) come from the compiled-in catalogue and refuse
// every write; open ones (CUSTOM) keep their edits.
#pragma once

#include <expected>
#include <string>

#include "database.h"
#include "request_context.h"

namespace quvo::server::system {

// Adds the management columns to databases made before them.
std::expected<void, std::string> create_dictionary_schema(Database& db);

void register_dictionary_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::system
