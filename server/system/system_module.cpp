#include "audit.h"
#include "encryption_protocol.h"
#include "system/notification_inbox.h"
#include "system/system.h"

namespace quvo::server::system {
namespace {

std::expected<void, std::string> create_schema(Database& db) {
  if (auto r = create_audit_schema(db); !r)
    return r;
  if (auto r = create_inbox_schema(db); !r)
    return r;
  return EncryptionProtocol::create_schema(db);
}

void register_routes(RouteRegistry& routes, ModuleServices&) {
  add_api_encryption_routes(routes);
  register_inbox_routes(routes);
}

DemoStep seed_demo(Database& db, DemoWorld& world) {
  return seed_inbox_demo(db, world);
}

}  // namespace

const DomainModule kModule{.name = "system",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::system
