#include "configuration/configuration.h"
#include "configuration/dictionary_cache.h"

namespace quvo::server::configuration {
namespace {

void register_routes(RouteRegistry& routes, ModuleServices&) {
  add_dictionary_batch_route(routes);
}

}  // namespace

const DomainModule kModule{.name = "configuration",
                           .create_schema = create_dictionary_version,
                           .register_routes = register_routes,
                           .seed_demo = nullptr};

}  // namespace quvo::server::configuration
