// The system area: audit logs, API-encryption policies and the operations centre.
#pragma once

#include "request_context.h"

namespace quvo::server::system {

// Reading and changing the API-encryption policies.
void add_api_encryption_routes(RouteRegistry& routes);

extern const DomainModule kModule;

}  // namespace quvo::server::system
