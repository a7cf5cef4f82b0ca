/*
 * Registers the two admin handlers that list and change encryption policies for operations in the
 * built-in table. Both go through one local function that lays the stored row, if there is one,
 * over default values. The change handler finds the operation, validates the body and refuses a
 * locked policy before it writes anything. It then creates the row if needed, bumps the version,
 * updates, re-reads and audits in one transaction, so an early return commits nothing.
 */
#include "audit.h"
#include "encryption_protocol.h"
#include "request_reader.h"
#include "schema.h"
#include "system/system.h"
#include "versions.h"

namespace quvo::server::system {

void add_api_encryption_routes(RouteRegistry& routes) {
  // Works without a row: an ordinary operation then reads as OPTIONAL, encryption off, version 1,
  // with null for the update time, reason and name. op comes from the operation table, so an
  // unknown id has to be handled by the caller.
  auto policy_json = [](Database& db, const Operation& op) -> ApiResult<nlohmann::json> {
    // The LEFT JOIN keeps a policy whose updated_by matches no user. The columns are read by
    // position below, from 0 for mode to 6 for lastname.
    auto find = db.prepare(
        "SELECT p.mode, p.encryption_required, p.version, p.updated_at, p.last_change_reason, "
        "u.firstname, u.lastname FROM api_encryption_policies p "
        "LEFT JOIN admin_users u ON u.id = p.updated_by WHERE p.operation_id = ?1");
    if (!find)
      return std::unexpected(internal_failure(find.error()));
    find->bind(1, op.id);
    bool stored = find->step();
    std::string mode = stored ? find->text_at(0) : "OPTIONAL";
    // The id is tested apart from the stored mode, so that operation stays locked with no row or
    // with OPTIONAL stored. A locked policy then reports REQUIRED_LOCKED and encryptionRequired
    // true even if its stored flag is 0.
    bool locked = op.id == kAlwaysEncryptedOperation || mode == "REQUIRED_LOCKED";
    nlohmann::json policy = {
        {"operationId", op.id},
        {"summary", op.name},
        {"method", op.method},
        {"path", op.path},
        {"module", op.group},
        {"surface", "admin"},
        {"clientSurface", nullptr},
        {"mode", locked ? "REQUIRED_LOCKED" : mode},
        {"encryptionRequired", locked || (stored && find->int_at(1) == 1)},
        {"locked", locked},
        {"version", stored ? find->int_at(2) : 1},
        {"updatedAtBusiness", stored && !find->is_null(3)
                                  ? nlohmann::json(iso_time(find->int_at(3)))
                                  : nlohmann::json(nullptr)},
        {"updatedByNameSnapshot", nullptr},
        {"lastChangeReason",
         stored && !find->is_null(4) ? nlohmann::json(find->text_at(4)) : nlohmann::json(nullptr)}};
    if (locked)
      policy["lockReason"] = "策略变更接口始终加密，防止策略被明文篡改";
    // Without a matching user firstname is null and the name stays null. Otherwise the last name
    // goes first, with no space.
    if (stored && !find->is_null(5)) {
      policy["updatedByNameSnapshot"] = find->text_at(6) + find->text_at(5);
    }
    return policy;
  };

  // policy_json is captured by value because the handlers run after this function has returned,
  // when a reference to the local would dangle.
  routes.add("api_encryption_admin_get_policies",
             {[policy_json](RequestContext& ctx) -> ApiResult<ApiReply> {
               nlohmann::json list = nlohmann::json::array();
               // One query per operation; the first failure returns an error rather than a partial
               // list.
               for (const auto& op : OperationTable::builtin().operations()) {
                 auto policy = policy_json(ctx.db, op);
                 if (!policy)
                   return std::unexpected(policy.error());
                 list.push_back(std::move(*policy));
               }
               return data_reply(std::move(list));
             }});

  routes.add("api_encryption_admin_patch_policy",
             {[policy_json](RequestContext& ctx) -> ApiResult<ApiReply> {
               // Looked up before the body is read, so an unknown id gets 404 even if the body is
               // invalid too. It also keeps the insert below to ids in the operation table.
               const Operation* op = OperationTable::builtin().find(ctx.route.param("operationId"));
               if (op == nullptr) {
                 return std::unexpected(
                     make_error(404, "API_ENCRYPTION_POLICY_NOT_FOUND", "接口加密策略不存在"));
               }
               FieldErrors errors;
               Reader body = Reader::body(ctx.json, errors);
               auto required = body.boolean("encryptionRequired");
               auto expected = body.version("expectedVersion");
               auto reason = body.reason("reason");
               // required, expected and reason may be dereferenced only once this has passed.
               if (auto r = errors.result(); !r)
                 return std::unexpected(r.error());
               auto current = policy_json(ctx.db, *op);
               if (!current)
                 return std::unexpected(current.error());
               // Must come before the writes, since the UPDATE itself does not test for a lock.
               if ((*current)["locked"].get<bool>()) {
                 return std::unexpected(make_error(409, "API_ENCRYPTION_POLICY_LOCKED",
                                                   "该策略由系统协议锁定，无法修改"));
               }
               Transaction tx(ctx.db);
               if (!tx.began())
                 return std::unexpected(internal_failure(tx.error()));
               // The version bump needs a row, and an operation that was never changed may have
               // none. The version is left to the column default, which must be 1 so that a client
               // sending back the reported 1 is accepted.
               auto ensure = ctx.db.prepare(
                   "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, "
                   "encryption_required) VALUES(?1, 'OPTIONAL', 0)");
               if (!ensure)
                 return std::unexpected(internal_failure(ensure.error()));
               if (auto r = ensure->bind(1, op->id).run(); !r)
                 return std::unexpected(internal_failure(r.error()));
               static constexpr VersionedTable kPolicies{
                   "api_encryption_policies", "operation_id", kApiEncryptionPolicyVersionConflict,
                   "API_ENCRYPTION_POLICY_NOT_FOUND", "接口加密策略不存在"};
               // Checks expectedVersion before the setting is written, so of two changes based on
               // the same version the later one is refused instead of overwriting the first.
               auto version = bump_version(ctx.db, kPolicies, op->id, *expected);
               if (!version)
                 return std::unexpected(version.error());
               auto update = ctx.db.prepare(
                   "UPDATE api_encryption_policies SET encryption_required = ?2, updated_at = ?3, "
                   "updated_by = ?4, last_change_reason = ?5 WHERE operation_id = ?1");
               if (!update)
                 return std::unexpected(internal_failure(update.error()));
               update->bind(1, op->id)
                   .bind(2, *required ? 1 : 0)
                   .bind(3, now_millis())
                   .bind(4, ctx.actor->user_id)
                   .bind(5, *reason);
               if (auto r = update->run(); !r)
                 return std::unexpected(internal_failure(r.error()));
               // Reads inside the transaction, so the audit entry and the reply show the new flag
               // and version before they are committed.
               auto updated = policy_json(ctx.db, *op);
               if (!updated)
                 return std::unexpected(updated.error());
               AuditEntry entry{.module = "API_ENCRYPTION",
                                .action = "API_ENCRYPTION_POLICY_UPDATE",
                                .action_label = "修改接口加密策略",
                                .target = {.type = "API_ENCRYPTION_POLICY",
                                           .label = op->name,
                                           .business_no = "",
                                           .document_id = op->id},
                                .reason = *reason,
                                .before = {{"encryptionRequired", (*current)["encryptionRequired"]},
                                           {"version", (*current)["version"]}},
                                .after = {{"encryptionRequired", (*updated)["encryptionRequired"]},
                                          {"version", (*updated)["version"]}}};
               // Written through the same transaction: if the audit entry fails, the policy change
               // is not committed either.
               if (auto r = record_audit(
                       audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
                   !r)
                 return std::unexpected(r.error());
               if (auto r = tx.commit(); !r)
                 return std::unexpected(internal_failure(r.error()));
               // Reached only after a successful commit. The reply carries the new version, which
               // the client needs as expectedVersion for its next change.
               return data_reply(std::move(*updated));
             }});
}

}  // namespace quvo::server::system
