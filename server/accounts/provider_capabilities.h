// What a provider serves (his games, his service and package capabilities, his game-attribute
// bindings) and his public showcase: the tables, the detail fields and the routes.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::accounts {

// The capability and showcase tables; an older data folder's single capability table becomes
// game domains plus whole-service capabilities.
std::expected<void, std::string> create_capability_schema(Database& db);

// `gameDomains`, `gameIds`, `capabilities`, `attributeBindings` and `strictGameAttributeMatch`
// of the provider's detail, with the catalogue's document ids.
ApiResult<void> add_capability_fields(Database& db, int64_t provider_id, nlohmann::json& detail);

// The provider's detail reply, as `serviceProvidersGet` answers it.
ApiResult<nlohmann::json> provider_detail_of(Database& db, const std::string& document_id);

void register_capability_routes(RouteRegistry& routes, ModuleServices& services);
void register_showcase_routes(RouteRegistry& routes, ModuleServices& services);

// The demo world's capabilities, bindings, showcase items and provider images.
DemoStep seed_capability_demo(Database& db, DemoWorld& world);

}  // namespace quvo::server::accounts
