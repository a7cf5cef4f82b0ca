/*
 * Writes audit entries to the audit_logs table and masks the values stored with them.
 * audit_context_for settles who acts and when; record_audit combines that context with an entry,
 * masks the before and after snapshots and inserts one row in the caller's transaction. Masking is
 * a recursion between mask and mask_object that carries one flag downwards: whether the value lies
 * below an order. The table comes from create_audit_schema, which has to run before the first
 * entry is recorded.
 */
#include "audit.h"

#include <algorithm>

#include "crypto.h"
#include "http_types.h"
#include "schema.h"

namespace quvo::server {
namespace {

bool contains(const std::string& lower_key, std::string_view part) {
  return lower_key.find(part) != std::string::npos;
}

// Matches parts of a key, so "clientSecret" and "refreshToken" are caught, and so is a key that
// merely contains one of the words, such as "tokenCount".
bool is_secret_key(const std::string& lower) {
  return contains(lower, "password") || contains(lower, "secret") || contains(lower, "token");
}

bool is_phone_key(const std::string& lower) {
  return contains(lower, "phone") || contains(lower, "mobile");
}

// Works on the digits alone: "138-0013-8000" has 11, so it becomes 138, four stars and 8000. Below
// 7 digits the star count, size - 7, would wrap around as an unsigned number, so those become
// "***".
std::string mask_phone(const std::string& phone) {
  std::string digits;
  for (char c : phone) {
    if (c >= '0' && c <= '9')
      digits += c;
  }
  if (digits.size() < 7)
    return "***";
  return digits.substr(0, 3) + std::string(digits.size() - 7, '*') +
         digits.substr(digits.size() - 4);
}

// Keys compared without case, "_" and "-", so "order_id" and "Order-Id" are "orderid".
std::string plain_key(const std::string& lower) {
  std::string out;
  for (char c : lower) {
    if (c != '_' && c != '-')
      out += c;
  }
  return out;
}

// Internal order ids go; the business number stays. A documentId below an order is one too.
bool is_internal_order_id(const std::string& plain, bool below_order) {
  // Expects the form from plain_key. "parentorderid" matches by its ending, while "orderno"
  // matches nothing and is kept.
  return plain.ends_with("orderid") || plain.ends_with("orderids") ||
         plain.find("orderdocumentid") != std::string::npos ||
         (below_order && plain == "documentid");
}

// Declared ahead because mask_object and mask call each other.
nlohmann::json mask(const nlohmann::json& value, bool below_order);

nlohmann::json mask_object(const nlohmann::json& value, bool below_order) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, item] : value.items()) {
    std::string lower = to_lower(key);
    std::string plain = plain_key(lower);
    // Tested first: a dropped key takes its whole subtree with it, whatever lies inside.
    if (is_internal_order_id(plain, below_order))
      continue;
    // A null secret stays null, so the entry still shows that no value was set. An object or array
    // under such a key is replaced as a whole.
    if (is_secret_key(lower) && !item.is_null()) {
      out[key] = "***";
    } else if (is_phone_key(lower) && item.is_string()) {
      out[key] = mask_phone(item.get<std::string>());
    } else {
      // Once set, the flag stays set for the levels below, so a documentId in the items of an
      // order is dropped too, while one under "file" at the top stays.
      out[key] = mask(item, below_order || plain.find("order") != std::string::npos);
    }
  }
  return out;
}

// Array elements inherit the flag of the array's own key. Values that are neither array nor object
// come back unchanged.
nlohmann::json mask(const nlohmann::json& value, bool below_order) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : value)
      out.push_back(mask(item, below_order));
    return out;
  }
  return value.is_object() ? mask_object(value, below_order) : value;
}

}  // namespace

AuditContext audit_context_for(Database& db, std::optional<int64_t> actor_id,
                               const std::string& request_id) {
  AuditContext ctx;
  ctx.request_id = request_id;
  // Taken once per context, so entries recorded with the same context share one time.
  ctx.at_ms = now_millis();
  if (!actor_id)
    return ctx;
  ctx.actor_id = actor_id;
  // Stands as the name when the administrator's row cannot be read, so an entry has an actor name
  // either way.
  ctx.actor_name = "admin:" + std::to_string(*actor_id);
  auto find = db.prepare("SELECT firstname, lastname, email FROM admin_users WHERE id = ?1");
  if (find && find->bind(1, *actor_id).step()) {
    // Column 1 is lastname and column 0 firstname: the last name goes first, with no space
    // between.
    ctx.actor_name = find->text_at(1) + find->text_at(0);
    ctx.account = find->text_at(2);
  }
  return ctx;
}

std::expected<void, std::string> create_audit_schema(Database& db) {
  // IF NOT EXISTS on the table and its indexes lets this run again on a database that already has
  // them.
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS audit_logs (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  module TEXT NOT NULL,
  action TEXT NOT NULL,
  action_label TEXT NOT NULL,
  target_type TEXT NOT NULL,
  target_label TEXT NOT NULL,
  target_business_no TEXT,
  target_document_id TEXT,
  reason TEXT,
  before_json TEXT,
  after_json TEXT,
  actor_id INTEGER,
  actor_name TEXT NOT NULL,
  account TEXT,
  request_id TEXT,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS audit_logs_created ON audit_logs(created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS audit_logs_module ON audit_logs(module, created_at DESC);
CREATE INDEX IF NOT EXISTS audit_logs_actor ON audit_logs(actor_id, created_at DESC);
CREATE INDEX IF NOT EXISTS audit_logs_request ON audit_logs(request_id);
)sql");
}

nlohmann::json mask_audit_value(const nlohmann::json& value) {
  return mask(value, false);
}

ApiResult<void> record_audit(const AuditContext& ctx, Transaction& tx, const AuditEntry& entry) {
  auto failure = [](std::string_view what) {
    return std::unexpected(internal_failure("recording an audit entry: " + std::string(what)));
  };
  // Without an open transaction the insert would commit by itself and could outlive a change that
  // failed.
  if (!tx.began())
    return failure(tx.error());
  // Only objects are stored; anything else is kept whole under "value".
  auto snapshot = [](const nlohmann::json& value) -> std::optional<std::string> {
    // Null becomes SQL NULL and not the text "null", so a query can tell that there was no
    // snapshot.
    if (value.is_null())
      return std::nullopt;
    if (!value.is_object())
      return json_text(mask_audit_value(nlohmann::json{{"value", value}}));
    return json_text(mask_audit_value(value));
  };
  // Empty text is stored as NULL, so a field that was not given reads as absent.
  auto optional = [](const std::string& text) {
    return text.empty() ? std::optional<std::string>() : std::optional<std::string>(text);
  };
  auto insert = tx.db().prepare(
      "INSERT INTO audit_logs(document_id, module, action, action_label, target_type, "
      "target_label, target_business_no, target_document_id, reason, before_json, after_json, "
      "actor_id, actor_name, account, request_id, created_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  if (!insert)
    return failure(insert.error());
  insert->bind(1, crypto::uuid_v4())
      .bind(2, entry.module)
      .bind(3, entry.action)
      .bind(4, entry.action_label.empty() ? entry.action : entry.action_label)
      .bind(5, entry.target.type)
      .bind(6, entry.target.label)
      .bind(7, optional(entry.target.business_no))
      .bind(8, optional(entry.target.document_id))
      .bind(9, optional(entry.reason))
      .bind(10, snapshot(entry.before))
      .bind(11, snapshot(entry.after));
  if (ctx.actor_id)
    insert->bind(12, *ctx.actor_id);
  else
    insert->bind(12, nullptr);
  // An at_ms of 0 means that the context carries no time, as with a default AuditContext, and the
  // current time is used.
  insert->bind(13, ctx.actor_name)
      .bind(14, optional(ctx.account))
      .bind(15, optional(ctx.request_id))
      .bind(16, ctx.at_ms != 0 ? ctx.at_ms : now_millis());
  // The row lasts only if the caller commits `tx`. A caller that returns on this failure without
  // committing takes its own change back too.
  if (auto r = insert->run(); !r)
    return failure(r.error());
  return {};
}

}  // namespace quvo::server
