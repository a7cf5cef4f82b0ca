// The system area: audit logs, API-encryption policies and the operations centre.
#pragma once

#include "request_context.h"

namespace quvo::server::system {

// Runs inside the demo seed's transaction.
DemoStep seed_demo(Database& db, DemoWorld& world);

extern const DomainModule kModule;

}  // namespace quvo::server::system
