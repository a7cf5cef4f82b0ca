/*
 * Reports and changes the encryption policy of API operations. An admin operation is known from
 * the built-in operation table and may have no stored row, while an app operation is known only by
 * its row, which create_policy_schema writes from kAppPolicies. policy_json merges both sources
 * into one JSON view, which the list, the lock check, the reply and the audit entry share. A
 * change runs in one transaction: create the row if needed, bump its version, update, re-read,
 * audit. The schema step must run before the routes are used, since their query names columns it
 * adds.
 */
#include "system/api_encryption_policies.h"

#include "audit.h"
#include "encryption_protocol.h"
#include "request_reader.h"
#include "schema.h"
#include "system/added_columns.h"
#include "system/error_catalogue.h"
#include "versions.h"

namespace quvo::server::system {
namespace {

// In the table below, lock_reason is set wherever mode is not OPTIONAL, because policy_json treats
// those modes as locked. required is only the starting value of the switch.
struct AppPolicy {
  const char* operation_id;
  const char* client_surface;
  const char* summary;
  const char* method;
  const char* path;
  const char* module;
  const char* mode;
  bool required;
  const char* lock_reason;  // nullptr: switchable
};

// The other apps' operations: their servers read these policies, this one only keeps them.
constexpr AppPolicy kAppPolicies[] = {
    {"owner_app_post_order", "OWNER", "老板下单", "POST", "/app/v1/orders", "订单", "OPTIONAL",
     true, nullptr},
    {"owner_app_patch_profile", "OWNER", "老板修改资料", "PATCH", "/app/v1/profile", "账号",
     "OPTIONAL", false, nullptr},
    {"owner_app_post_payment", "OWNER", "老板发起支付", "POST", "/app/v1/payments", "支付",
     "REQUIRED_LOCKED", true, "支付请求涉及金额，必须加密传输"},
    {"provider_app_post_withdrawal", "SERVICE_PROVIDER", "打手申请提现", "POST",
     "/provider/v1/withdrawals", "结算", "REQUIRED_LOCKED", true, "提现涉及资金去向，必须加密传输"},
    {"provider_app_post_completion", "SERVICE_PROVIDER", "打手提交完成凭证", "POST",
     "/provider/v1/orders/:orderId/completion", "订单", "OPTIONAL", false, nullptr},
    {"legacy_app_post_login", "LEGACY", "旧版客户端登录", "POST", "/legacy/v1/login", "账号",
     "OPTIONAL", true, nullptr},
    {"mini_program_get_catalogue", "MINI_PROGRAM", "小程序浏览商品目录", "GET",
     "/mini/v1/catalogue", "商品目录", "OPTIONAL", false, nullptr},
    {"payment_callback_post_notify", "PAYMENT_CHANNEL", "支付渠道回调", "POST",
     "/callbacks/v1/payments/notify", "支付", "SIGNED_EXTERNAL", false,
     "外部回调按渠道自身的签名协议验证，不使用报文加密"},
};

// Used when a locked policy has no stored lock_reason, as when the always-encrypted admin
// operation has no row.
constexpr const char* kPolicyLockedReason = "策略变更接口始终加密，防止策略被明文篡改";

// Returns the effective policy, not the raw row. An ordinary admin operation without a row reads
// as OPTIONAL, not required, unlocked, version 1. An id outside the operation table is found only
// if its row has surface 'app'.
ApiResult<nlohmann::json> policy_json(Database& db, const std::string& operation_id) {
  const Operation* op = OperationTable::builtin().find(operation_id);
  // The LEFT JOIN keeps a policy whose updated_by matches no user; an inner join would lose the
  // row and defaults would replace its settings. Columns are read by position below, so their
  // order matters.
  auto find = db.prepare(
      "SELECT p.mode, p.encryption_required, p.version, p.updated_at, p.last_change_reason, "
      "u.firstname, u.lastname, p.surface, p.client_surface, p.summary, p.method, p.path, "
      "p.module, p.lock_reason FROM api_encryption_policies p "
      "LEFT JOIN admin_users u ON u.id = p.updated_by WHERE p.operation_id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, operation_id);
  bool stored = find->step();
  // step() is false both for no row and for a failure, and the error text tells them apart.
  // Without this check a failed read would pass for a default, unlocked policy.
  if (!stored && !find->error().empty())
    return std::unexpected(internal_failure(find->error()));
  bool app = stored && find->text_at(7) == "app";
  // From here on op is null only when app is true, which the choices between stored columns and op
  // fields below depend on.
  if (op == nullptr && !app)
    return std::unexpected(catalogue_error("api.encryption.policy.not.found"));
  std::string mode = stored ? find->text_at(0) : "OPTIONAL";
  // Overrides the stored mode, so no row content can unlock this operation.
  if (op != nullptr && op->id == kAlwaysEncryptedOperation)
    mode = "REQUIRED_LOCKED";
  // Wider than REQUIRED_LOCKED: payment_callback_post_notify is SIGNED_EXTERNAL, so it is locked,
  // yet encryptionRequired is false because its stored flag is 0.
  bool locked = mode != "OPTIONAL";
  nlohmann::json policy = {
      {"operationId", operation_id},
      {"summary", app                   ? find->text_at(9)
                  : op->summary.empty() ? op->name
                                        : op->summary},
      {"method", app ? find->text_at(10) : op->method},
      {"path", app ? find->text_at(11) : op->path},
      {"module", app                  ? find->text_at(12)
                 : op->module.empty() ? op->group
                                      : op->module},
      {"surface", app ? "app" : "admin"},
      {"clientSurface", app ? nlohmann::json(find->text_at(8)) : nlohmann::json()},
      {"mode", mode},
      {"encryptionRequired", mode == "REQUIRED_LOCKED" || (stored && find->int_at(1) == 1)},
      {"locked", locked},
      {"version", stored ? find->int_at(2) : 1},
      {"updatedAtBusiness",
       stored && !find->is_null(3) ? nlohmann::json(iso_time(find->int_at(3))) : nlohmann::json()},
      {"updatedByNameSnapshot", nullptr},
      {"lastChangeReason",
       stored && !find->is_null(4) ? nlohmann::json(find->text_at(4)) : nlohmann::json()}};
  if (locked) {
    policy["lockReason"] =
        stored && !find->is_null(13) ? find->text_at(13) : std::string(kPolicyLockedReason);
  }
  // Last name first, without a space. The name comes from the user's current record at read time.
  if (stored && !find->is_null(5))
    policy["updatedByNameSnapshot"] = find->text_at(6) + find->text_at(5);
  return policy;
}

// Runs one query per policy, admin operations first. The first error ends the request, so one
// missing app row fails the whole list instead of being left out.
ApiResult<ApiReply> list_policies(RequestContext& ctx) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& op : OperationTable::builtin().operations()) {
    auto policy = policy_json(ctx.db, op.id);
    if (!policy)
      return std::unexpected(policy.error());
    list.push_back(std::move(*policy));
  }
  for (const auto& app : kAppPolicies) {
    auto policy = policy_json(ctx.db, app.operation_id);
    if (!policy)
      return std::unexpected(policy.error());
    list.push_back(std::move(*policy));
  }
  ApiReply reply;
  reply.data = std::move(list);
  return reply;
}

ApiResult<ApiReply> update_policy(RequestContext& ctx) {
  std::string operation_id = ctx.route.param("operationId");
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto required = body.boolean("encryptionRequired");
  auto expected = body.version("expectedVersion");
  auto reason = body.reason("reason");
  // The three values may be dereferenced only after this check. Reading them all first lets one
  // reply cover all the bad fields.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto current = policy_json(ctx.db, operation_id);
  if (!current)
    return std::unexpected(current.error());
  // The UPDATE below has no condition on mode, so this check is what keeps a locked policy from
  // being changed.
  if ((*current)["locked"].get<bool>()) {
    return std::unexpected(catalogue_error("api.encryption.policy.locked",
                                           {{"lockReason", (*current)["lockReason"]}}));
  }
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // Gives bump_version a row to work on and leaves an existing one alone. The new row takes the
  // column's default version, which must be 1 to match what policy_json reports without a row.
  auto ensure = ctx.db.prepare(
      "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, encryption_required) "
      "VALUES(?1, 'OPTIONAL', 0)");
  if (!ensure)
    return std::unexpected(internal_failure(ensure.error()));
  if (auto r = ensure->bind(1, operation_id).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  static constexpr VersionedTable kPolicies{
      "api_encryption_policies", "operation_id", kApiEncryptionPolicyVersionConflict,
      "API_ENCRYPTION_POLICY_NOT_FOUND", "接口加密策略不存在"};
  // Comes before the update, so a stale expectedVersion returns before the setting is touched, and
  // the row inserted above is not committed.
  auto version = bump_version(ctx.db, kPolicies, operation_id, *expected);
  if (!version)
    return std::unexpected(version.error());
  auto update = ctx.db.prepare(
      "UPDATE api_encryption_policies SET encryption_required = ?2, updated_at = ?3, "
      "updated_by = ?4, last_change_reason = ?5 WHERE operation_id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, operation_id)
      .bind(2, *required ? 1 : 0)
      .bind(3, now_millis())
      .bind(4, ctx.actor->user_id)
      .bind(5, *reason);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Read before the commit on the same connection, so it sees the new values while a failure can
  // still abandon the change.
  auto updated = policy_json(ctx.db, operation_id);
  if (!updated)
    return std::unexpected(updated.error());
  AuditEntry entry{.module = "API_ENCRYPTION",
                   .action = "API_ENCRYPTION_POLICY_UPDATE",
                   .action_label = "修改接口加密策略",
                   .target = {.type = "API_ENCRYPTION_POLICY",
                              .label = (*current)["summary"].get<std::string>(),
                              .business_no = operation_id,
                              .document_id = operation_id},
                   .reason = *reason,
                   .before = {{"encryptionRequired", (*current)["encryptionRequired"]},
                              {"version", (*current)["version"]}},
                   .after = {{"encryptionRequired", (*updated)["encryptionRequired"]},
                             {"version", (*updated)["version"]}}};
  // Takes the open transaction so that the change and its audit entry commit together or not at
  // all.
  if (auto r =
          record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = std::move(*updated);
  return reply;
}

}  // namespace

// Can be run repeatedly: it adds missing columns and upserts the rows. The columns come first
// because the insert names them. Rows that existed before surface was added get 'admin', so they
// do not count as app policies.
std::expected<void, std::string> create_policy_schema(Database& db) {
  static constexpr AddedColumn kColumns[] = {
      {"api_encryption_policies", "surface", "TEXT NOT NULL DEFAULT 'admin'"},
      {"api_encryption_policies", "client_surface", "TEXT"},
      {"api_encryption_policies", "summary", "TEXT"},
      {"api_encryption_policies", "method", "TEXT"},
      {"api_encryption_policies", "path", "TEXT"},
      {"api_encryption_policies", "module", "TEXT"},
      {"api_encryption_policies", "lock_reason", "TEXT"},
  };
  if (auto r = add_missing_columns(db, kColumns); !r)
    return r;
  for (const auto& app : kAppPolicies) {
    // The conflict branch leaves encryption_required alone, so an operator's choice survives a
    // rerun. For example, owner_app_post_order starts at 1; once switched to 0, a rerun refreshes
    // its mode and texts but keeps the 0. A changed required in kAppPolicies therefore reaches new
    // rows only.
    auto insert = db.prepare(
        "INSERT INTO api_encryption_policies(operation_id, mode, encryption_required, surface, "
        "client_surface, summary, method, path, module, lock_reason) "
        "VALUES(?1, ?2, ?3, 'app', ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(operation_id) DO UPDATE "
        "SET mode = excluded.mode, surface = 'app', client_surface = excluded.client_surface, "
        "summary = excluded.summary, method = excluded.method, path = excluded.path, module = "
        "excluded.module, lock_reason = excluded.lock_reason");
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, app.operation_id)
        .bind(2, app.mode)
        .bind(3, app.required ? 1 : 0)
        .bind(4, app.client_surface)
        .bind(5, app.summary)
        .bind(6, app.method)
        .bind(7, app.path)
        .bind(8, app.module);
    // Stores NULL when there is no reason, since policy_json tests for NULL before using the
    // fallback text.
    insert->bind(9, app.lock_reason ? std::optional<std::string>(app.lock_reason)
                                    : std::optional<std::string>());
    if (auto r = insert->run(); !r)
      return r;
  }
  return {};
}

void register_policy_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("api_encryption_admin_get_policies", {list_policies});
  routes.add("api_encryption_admin_patch_policy", {update_policy});
}

}  // namespace quvo::server::system
