// Administrator, owner and service-provider accounts: their tables and their part of the demo
// world.
#pragma once

#include <string>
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

extern const DomainModule kModule;

}  // namespace quvo::server::accounts
