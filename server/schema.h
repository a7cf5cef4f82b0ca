// Creates the database tables and the base records every server needs (roles, dictionaries,
// encryption policies).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "database.h"

namespace quvo::server {

std::expected<void, std::string> create_schema(Database& db);
std::expected<void, std::string> seed_base_records(Database& db);

struct RoleSeed {
  const char* code;
  const char* name;
  const char* description;
  std::vector<const char*> permissions;
};
// Adds a role and its permissions unless a role with its code exists.
std::expected<void, std::string> seed_role(Database& db, const RoleSeed& role);

int64_t now_millis();
// ISO 8601 UTC with milliseconds, such as "2026-12-15T20:31:07.000Z".
std::string iso_time(int64_t millis);

}  // namespace quvo::server
