/*
 * Describes the money domain with a schema hook, a routes hook that adds nothing and no demo step.
 */
#include "money/money.h"

namespace quvo::server::money {
namespace {

void register_routes(RouteRegistry&, ModuleServices&) {}

}  // namespace

const DomainModule kModule{.name = "money",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = nullptr};

}  // namespace quvo::server::money
