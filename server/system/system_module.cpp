#include "audit.h"
#include "system/system.h"

namespace quvo::server::system {

const DomainModule kModule{.name = "system",
                           .create_schema = create_audit_schema,
                           .register_routes = nullptr,
                           .seed_demo = nullptr};

}  // namespace quvo::server::system
