#include "accounts/accounts.h"
#include "accounts/accounts_routes.h"

namespace quvo::server::accounts {
namespace {

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_admin_routes(routes, services);
  register_owner_routes(routes, services);
  register_provider_routes(routes, services);
}

}  // namespace

const DomainModule kModule{.name = "accounts",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::accounts
