/*
 * Joins the parts of the system area into one module that the server can run through kModule, a
 * record of three functions. The schema step has to come first, because the seeding writes to
 * tables it prepares and the routes belong to the same features. Schema and seeding both stop at
 * the first error and return it.
 */
#include "audit.h"
#include "encryption_protocol.h"
#include "system/announcements.h"
#include "system/api_encryption_policies.h"
#include "system/audit_logs.h"
#include "system/dictionaries.h"
#include "system/error_catalogue.h"
#include "system/notification_inbox.h"
#include "system/operations_centre.h"
#include "system/outbox.h"
#include "system/system.h"

namespace quvo::server::system {
namespace {

// A new part with tables of its own needs its call in this chain; a failing step leaves the later
// ones untried.
std::expected<void, std::string> create_schema(Database& db) {
  if (auto r = create_audit_schema(db); !r)
    return r;
  if (auto r = create_dictionary_schema(db); !r)
    return r;
  if (auto r = create_error_message_schema(db); !r)
    return r;
  if (auto r = create_announcement_schema(db); !r)
    return r;
  if (auto r = create_outbox_schema(db); !r)
    return r;
  if (auto r = EncryptionProtocol::create_schema(db); !r)
    return r;
  if (auto r = create_inbox_schema(db); !r)
    return r;
  return create_policy_schema(db);
}

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  register_dictionary_routes(routes, services);
  register_error_message_routes(routes, services);
  register_audit_log_routes(routes, services);
  register_policy_routes(routes, services);
  register_operations_routes(routes, services);
  register_announcement_routes(routes, services);
  register_inbox_routes(routes);
}

// The inbox is seeded last, after the roles, dictionary, overrides, announcements and audit
// entries of seed_demo.
DemoStep seed_everything(Database& db, DemoWorld& world) {
  if (auto r = seed_demo(db, world); !r)
    return r;
  return seed_inbox_demo(db, world);
}

}  // namespace

const DomainModule kModule{.name = "system",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_everything};

}  // namespace quvo::server::system
