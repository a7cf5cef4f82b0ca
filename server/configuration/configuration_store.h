// The configuration store: one row per domain with its settings and data version, and one
// history row per version with the whole settings of that version.
//
// Other modules read a setting where they use it, never at start, so a saved change applies
// to the next request:
//   auto ttl = configuration::live_integer(db, "FILE_NOTIFICATION", "signedFileUrlTtlSeconds");
// The value is the stored one, or the field's default while no row exists yet. Any thread may
// call these with its own connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "configuration/configuration_schema.h"
#include "database.h"

namespace quvo::server::configuration {

// The field's current value in its stored form (money as integer text). Unknown domains and
// keys are errors, so a misspelt key fails loudly instead of reading a default.
std::expected<Json, std::string> live_value(Database& db, std::string_view domain,
                                            std::string_view key);
// `integer` fields, and `money` fields (cents or bytes) as exact 64-bit integers.
std::expected<int64_t, std::string> live_integer(Database& db, std::string_view domain,
                                                 std::string_view key);
std::expected<bool, std::string> live_boolean(Database& db, std::string_view domain,
                                              std::string_view key);
// The domain's data version, which its live values belong to (1 while no row exists yet: the
// defaults are written as version 1).
std::expected<int64_t, std::string> live_version(Database& db, std::string_view domain);

std::expected<void, std::string> create_store_schema(Database& db);
// Writes the defaults of a missing domain as version 1, and brings a domain stored under an
// older schema to the current fields (missing keys at their defaults, unknown ones dropped)
// as one new version. Runs at every start.
std::expected<void, std::string> bring_domains_up_to_date(Database& db);

struct Changer {
  std::optional<int64_t> admin_id;  // nullopt: the system
  std::string name;                 // empty: the system
};

// The domain's record as the API replies it, its settings in stored key order.
ApiResult<Json> domain_record(Database& db, const DomainSchema& domain);

// Merges `changes` into the stored settings, checks the whole domain and, inside the caller's
// transaction, raises the version and writes the history row. 400 names every failing key;
// 409 when `expected_version` is stale. Returns the settings before the change.
ApiResult<Json> apply_changes(Database& db, const DomainSchema& domain, int64_t expected_version,
                              const Json& changes, const Changer& changer, int64_t at_ms);

}  // namespace quvo::server::configuration
