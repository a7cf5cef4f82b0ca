#include "catalogue/catalogue.h"

namespace quvo::server::catalogue {

const DomainModule kModule{.name = "catalogue",
                           .create_schema = create_schema,
                           .register_routes = nullptr,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::catalogue
