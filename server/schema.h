// Creates the database tables and the base records every server needs (roles, dictionaries,
// encryption policies).
#pragma once

#include <expected>
#include <string>

#include "database.h"

namespace quvo::server {

std::expected<void, std::string> create_schema(Database& db);
std::expected<void, std::string> seed_base_records(Database& db);

int64_t now_millis();
// ISO 8601 UTC with milliseconds, such as "2026-12-15T20:31:07.000Z".
std::string iso_time(int64_t millis);

}  // namespace quvo::server
