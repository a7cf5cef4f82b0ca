// The one audit hook: every write records its entry in the command's own transaction, masked
// before it is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"

namespace quvo::server {

// Who did it, from the request (or SYSTEM for background work).
struct AuditContext {
  std::optional<int64_t> actor_id;  // nullopt: SYSTEM
  std::string actor_name = "SYSTEM";
  std::string account;  // the actor's sign-in account (e-mail)
  std::string request_id;
  int64_t at_ms = 0;
};

struct AuditTarget {
  std::string type;
  std::string label;
  std::string business_no;
  std::string document_id;
};

struct AuditEntry {
  std::string module;
  std::string action;
  std::string action_label;
  AuditTarget target;
  std::string reason;
  nlohmann::json before = nullptr;  // an object or null
  nlohmann::json after = nullptr;
};

// The request's actor (name and account read from the administrator), or SYSTEM.
AuditContext audit_context_for(Database& db, std::optional<int64_t> actor_id,
                               const std::string& request_id);

std::expected<void, std::string> create_audit_schema(Database& db);

// Secrets become "***", phone numbers keep their first 3 and last 4 digits, internal order
// ids are dropped; applied to every level of objects and arrays.
nlohmann::json mask_audit_value(const nlohmann::json& value);

// `tx` is the command's transaction: the entry commits or rolls back with the change.
ApiResult<void> record_audit(const AuditContext& ctx, Transaction& tx, const AuditEntry& entry);

}  // namespace quvo::server
