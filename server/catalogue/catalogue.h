// The product catalogue: games, service types and packages, and their part of the demo world.
#pragma once

#include "database.h"
#include "demo_world.h"
#include "request_context.h"

namespace quvo::server::catalogue {

std::expected<void, std::string> create_schema(Database& db);
// More than 100 games, 12 service types and 12 packages, so every first-100 limit is
// exercised; some of each disabled. Runs inside the demo seed's transaction.
DemoStep seed_demo(Database& db, DemoWorld& world);

extern const DomainModule kModule;

}  // namespace quvo::server::catalogue
