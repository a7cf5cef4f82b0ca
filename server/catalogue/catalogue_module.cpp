/*
 * Binds the catalogue's schema, demo seeding and routes into one DomainModule record;
 * register_routes hands the services to the game and package groups, while service types get the
 * route registry alone.
 */
#include "catalogue/catalogue.h"
#include "catalogue/catalogue_records.h"

namespace quvo::server::catalogue {
namespace {

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_game_routes(routes, services);
  register_service_type_routes(routes);
  register_package_routes(routes, services);
}

}  // namespace

const DomainModule kModule{.name = "catalogue",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::catalogue
