/*
 * Bundles the accounts area into two module descriptions that point to its schema, route and demo
 * functions, with the first carrying everything except the capability demo data.
 */
#include "accounts/accounts.h"
#include "accounts/accounts_routes.h"
#include "accounts/provider_capabilities.h"

namespace quvo::server::accounts {
namespace {

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_admin_routes(routes, services);
  register_owner_routes(routes, services);
  register_provider_routes(routes, services);
  register_capability_routes(routes, services);
  register_showcase_routes(routes, services);
}

// The base tables are created first, and an error there keeps the capability tables from being
// attempted.
std::expected<void, std::string> create_all_schema(Database& db) {
  if (auto r = create_schema(db); !r)
    return r;
  return create_capability_schema(db);
}

}  // namespace

const DomainModule kModule{.name = "accounts",
                           .create_schema = create_all_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};
// Has a seed step only, because kModule already creates the capability tables and registers their
// routes.
const DomainModule kCapabilitiesModule{.name = "accounts-capabilities",
                                       .seed_demo = seed_capability_demo};

}  // namespace quvo::server::accounts
