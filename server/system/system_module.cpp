#include "audit.h"
#include "encryption_protocol.h"
#include "system/system.h"

namespace quvo::server::system {
namespace {

std::expected<void, std::string> create_schema(Database& db) {
  if (auto r = create_audit_schema(db); !r)
    return r;
  return EncryptionProtocol::create_schema(db);
}

}  // namespace

const DomainModule kModule{.name = "system",
                           .create_schema = create_schema,
                           .register_routes = nullptr,
                           .seed_demo = nullptr};

}  // namespace quvo::server::system
