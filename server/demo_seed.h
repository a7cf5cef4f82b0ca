// Deterministic demo records: administrators, orders and outbox events (the domains add
// theirs), scaled by a record count.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "auth_service.h"
#include "database.h"

namespace quvo::server {

inline constexpr const char* kDemoAdminEmail = "admin@quvo.local";
// The other demo account that signs in with a password of its own.
inline constexpr const char* kDemoAuditorEmail = "auditor@quvo.local";

struct DemoSeedOptions {
  std::string admin_password;
  std::string auditor_password;
  int order_count = 240;
  // The domains' demo administrators, by email; one without a password here gets a random
  // one that nobody knows.
  std::map<std::string, std::string> account_passwords;
  // The data folder, for the demo's files; none are made without it.
  std::string data_dir = {};
  // Six-digit payment passwords of demo administrators, by email; those not named have none.
  std::map<std::string, std::string> payment_passwords;
};

// Whether this database already holds the demo records.
std::expected<bool, std::string> demo_seeded(Database& db);

// Seeds once per database; later starts leave the records (and any edits) alone.
std::expected<void, std::string> seed_demo(Database& db, AuthService& auth,
                                           const DemoSeedOptions& options);

// A random password that meets the password rule.
std::string generate_password();
// A random six-digit payment password.
std::string generate_payment_password();
// The administrators whose demo payment password is generated at the first start.
std::vector<std::string> demo_payment_password_emails();

}  // namespace quvo::server
