// Deterministic demo records: administrators, orders, after-sales cases, settlements and
// outbox events, scaled by a record count.
#pragma once

#include <expected>
#include <string>

#include "auth_service.h"
#include "database.h"

namespace quvo::server {

inline constexpr const char* kDemoAdminEmail = "admin@quvo.local";

struct DemoSeedOptions {
  std::string admin_password;
  int order_count = 240;
};

// Seeds once per database; later starts leave the records (and any edits) alone.
std::expected<void, std::string> seed_demo(Database& db, AuthService& auth,
                                           const DemoSeedOptions& options);

// A random password that meets the password rule.
std::string generate_password();

}  // namespace quvo::server
