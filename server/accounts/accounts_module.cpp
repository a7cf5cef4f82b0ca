#include "accounts/accounts.h"

namespace quvo::server::accounts {

const DomainModule kModule{.name = "accounts",
                           .create_schema = create_schema,
                           .register_routes = nullptr,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::accounts
