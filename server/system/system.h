// The system area: audit logs, API-encryption policies and the operations centre.
#pragma once

#include "request_context.h"

namespace quvo::server::system {

extern const DomainModule kModule;

}  // namespace quvo::server::system
