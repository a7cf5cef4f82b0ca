// Optimistic concurrency: a command names the version it was decided on, and the change only
// happens while the stored version is still that one.
#pragma once

#include <cstdint>
#include <string_view>

#include "api_error.h"
#include "database.h"
#include "list_page.h"

namespace quvo::server {

// The domains' conflict codes, one per kind of record.
inline constexpr std::string_view kOrderVersionConflict = "ORDER_VERSION_CONFLICT";
inline constexpr std::string_view kCompletionSubmissionStale = "COMPLETION_SUBMISSION_STALE";
inline constexpr std::string_view kOrderStateConflict = "ORDER_STATE_CONFLICT";
inline constexpr std::string_view kWithdrawalStateConflict = "WITHDRAWAL_STATE_CONFLICT";
inline constexpr std::string_view kAdminRoleVersionConflict = "ADMIN_ROLE_VERSION_CONFLICT";
inline constexpr std::string_view kConfigurationVersionConflict = "CONFIGURATION_VERSION_CONFLICT";
inline constexpr std::string_view kDictionaryVersionConflict = "DICTIONARY_VERSION_CONFLICT";
inline constexpr std::string_view kApiEncryptionPolicyVersionConflict =
    "API_ENCRYPTION_POLICY_VERSION_CONFLICT";

// A table with an integer `version` column. All names are trusted constants of a domain.
struct VersionedTable {
  std::string_view table;
  std::string_view key_column;
  std::string_view conflict_code;
  std::string_view not_found_code;
  std::string_view not_found_message;
};

// Inside the caller's transaction: raises the version by one when it still equals `expected`
// and returns the new version; otherwise 409 with the table's code and the current version
// in details, or 404 when the record does not exist. Nothing is changed on a refusal.
ApiResult<int64_t> bump_version(Database& db, const VersionedTable& table, const SqlValue& key,
                                int64_t expected);

}  // namespace quvo::server
