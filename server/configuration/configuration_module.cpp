#include "configuration/configuration.h"
#include "configuration/dictionary_cache.h"

namespace quvo::server::configuration {

const DomainModule kModule{.name = "configuration",
                           .create_schema = create_dictionary_version,
                           .register_routes = nullptr,
                           .seed_demo = nullptr};

}  // namespace quvo::server::configuration
