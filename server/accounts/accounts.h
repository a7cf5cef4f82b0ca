// Administrator, owner and service-provider accounts: their tables and their part of the demo
// world.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "demo_world.h"
#include "request_context.h"

namespace quvo::server::accounts {

std::expected<void, std::string> create_schema(Database& db);
// Administrators of every role (besides the seed's own), owners ("V…") and service providers
// ("D…") in every account state. Runs inside the demo seed's transaction.
DemoStep seed_demo(Database& db, DemoWorld& world);
// The emails of the demo administrators seed_demo adds.
std::vector<std::string> demo_administrator_emails();

// What dispatch reads of the providers' capabilities: an SQL condition that holds when the
// provider row `provider` may serve the order row `order` (trusted aliases): he serves the
// order's game and holds an ACTIVE capability for its service type or for its package.
std::string serves_order_condition(std::string_view provider, std::string_view order);
// Demo worlds: the provider serves the game and the whole service type (kept when he does).
DemoStep grant_service(Database& db, int64_t provider_id, int64_t game_id, int64_t service_type_id);

extern const DomainModule kModule;
// The capabilities' and showcase's part of the demo world, which needs the catalogue's.
extern const DomainModule kCapabilitiesModule;

}  // namespace quvo::server::accounts
