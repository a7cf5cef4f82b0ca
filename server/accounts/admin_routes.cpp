// Administrator accounts, roles and the permission catalogue. Every call is for super
// administrators only.
#include <charconv>
#include <map>
#include <set>

#include "accounts/accounts.h"
#include "accounts/accounts_routes.h"
#include "accounts/accounts_rules.h"
#include "crypto.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::accounts {
namespace {

constexpr int64_t kDayMs = 86'400'000;
// Seven days of 86'400'000 ms each make 604'800'000 ms.
constexpr int64_t kDefaultInvitationTtlDays = 7;
// The clock inside SQL, so list filters and columns agree on one "now".
constexpr const char* kNowSql = "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)";

ApiError failure(const std::string& what) {
  return internal_failure(what);
}

ApiError account_not_found() {
  return make_error(404, "ADMIN_USER_NOT_FOUND", "管理员账号不存在");
}

ApiError role_not_found() {
  return make_error(404, "ADMIN_ROLE_NOT_FOUND", "岗位不存在");
}

// Used for both ways a conflict shows: the caller's expected time is already old when the account
// is read, or the guarded UPDATE in touch_account finds no matching row.
ApiError stale_account() {
  return make_error(409, "ADMIN_USER_VERSION_CONFLICT", "管理员账号已被其他操作更新，请刷新后重试");
}

ApiError stale_role() {
  return make_error(409, std::string(kAdminRoleVersionConflict),
                    "岗位已被其他管理员修改，请刷新后重试");
}

// read_account picks these columns by position, 0 for the id up to 10 for the roles, so a column
// added or moved here must be moved there too. Column 7 asks for an unused, unexpired invitation,
// while column 8 takes the latest expiry of any invitation, used or not. The roles come as one
// JSON array, which keeps an account to a single row and lets the list count and page by account.
std::string account_columns() {
  return std::string(
             "u.id, u.email, u.firstname, u.lastname, u.password_hash IS NOT NULL, u.is_active, "
             "rv.revoked_at IS NOT NULL, EXISTS(SELECT 1 FROM one_time_tokens t WHERE "
             "t.user_id = u.id AND t.purpose = 'invitation' AND t.used_at IS NULL AND "
             "t.expires_at > ") +
         kNowSql +
         "), (SELECT MAX(t.expires_at) FROM one_time_tokens t WHERE t.user_id = u.id AND "
         "t.purpose = 'invitation'), u.updated_at, (SELECT json_group_array(json_object('id', "
         "x.id, 'name', x.name)) FROM (SELECT r.id, r.name FROM admin_user_roles ur JOIN roles "
         "r ON r.id = ur.role_id WHERE ur.user_id = u.id ORDER BY r.id) x)";
}

constexpr const char* kAccountFrom =
    "FROM admin_users u LEFT JOIN admin_invitation_revocations rv ON rv.user_id = u.id";

// The status as SQL over the same columns, for the list's filter.
std::string status_sql() {
  // Must give the same answer as admin_status for every account, or the list's filter and its
  // status column disagree. The order of the branches carries the rule: a password decides first,
  // then a revocation, then a live token. An account with a revocation and a live token is
  // therefore DISABLED, not PENDING. It uses the alias `rv`, so it works only together with
  // kAccountFrom.
  return std::string(
             "CASE WHEN u.password_hash IS NOT NULL THEN CASE WHEN u.is_active = 1 THEN "
             "'ACTIVE' ELSE 'DISABLED' END WHEN rv.revoked_at IS NOT NULL THEN 'DISABLED' WHEN "
             "EXISTS(SELECT 1 FROM one_time_tokens t WHERE t.user_id = u.id AND t.purpose = "
             "'invitation' AND t.used_at IS NULL AND t.expires_at > ") +
         kNowSql + ") THEN 'PENDING' ELSE 'EXPIRED' END";
}

// One account as read at a moment: `json` is what the API returns, and the other fields are the
// parts the handlers decide on. It is a snapshot, so a handler that has written must load the
// account again to reply with the new state.
struct Account {
  nlohmann::json json;
  AdminStatus status = AdminStatus::kDisabled;
  int64_t updated_at = 0;
  bool registered = false;
};

// Expects a row selected with account_columns(). SQLite returns its truth values as 0 or 1, hence
// the comparisons with 1.
Account read_account(const Statement& row) {
  Account account;
  AdminState state{.registered = row.int_at(4) == 1,
                   .is_active = row.int_at(5) == 1,
                   .invitation_revoked = row.int_at(6) == 1,
                   .live_invitation = row.int_at(7) == 1};
  account.status = admin_status(state);
  account.registered = state.registered;
  account.updated_at = row.int_at(9);
  // A registered account shows null here even though its old invitation still has an expiry in
  // column 8.
  nlohmann::json expires = nullptr;
  if (!state.registered && !row.is_null(8))
    expires = iso_time(row.int_at(8));
  // Parsing with exceptions off gives a discarded value for bad text, which is no array, so the
  // reply falls back to an empty list.
  auto roles = nlohmann::json::parse(row.text_at(10), nullptr, false);
  account.json = {
      {"id", row.int_at(0)},
      {"email", row.text_at(1)},
      {"firstname", row.text_at(2)},
      {"lastname", row.is_null(3) ? nlohmann::json(nullptr) : nlohmann::json(row.text_at(3))},
      {"status", admin_status_name(account.status)},
      {"isActive", state.is_active},
      {"registrationCompleted", state.registered},
      {"invitationExpiresAt", expires},
      {"roles", roles.is_array() ? roles : nlohmann::json::array()},
      {"updatedAt", iso_time(account.updated_at)}};
  return account;
}

ApiResult<Account> load_account(Database& db, int64_t id) {
  auto find = db.prepare("SELECT " + account_columns() + " " + kAccountFrom + " WHERE u.id = ?1");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, id);
  // A false step means either no row or a failure. The error text tells them apart, so a database
  // fault is not reported as a missing account.
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(failure(find->error()));
    return std::unexpected(account_not_found());
  }
  return read_account(*find);
}

// Reads `roleIds`: at least one, every one an existing role.
std::optional<std::vector<int64_t>> read_role_ids(Database& db, const nlohmann::json& body,
                                                  FieldErrors& errors) {
  const char* kField = "roleIds";
  // Reports at most one error for the field and returns nullopt with it. Callers may dereference
  // the result only after errors.result() has passed.
  if (!body.is_object() || !body.contains(kField) || !body[kField].is_array()) {
    errors.add({kField}, "请至少选择一个岗位");
    return std::nullopt;
  }
  std::vector<int64_t> ids;
  // Ids may come as numbers or as text, and repeats are dropped while the first position is kept:
  // [3, "3", 5] becomes 3, 5. replace_roles relies on this, since it inserts one row for each id.
  for (const auto& item : body[kField]) {
    std::optional<int64_t> id;
    if (item.is_number_integer())
      id = item.get<int64_t>();
    else if (item.is_string())
      id = numeric_id(item.get<std::string>());
    if (!id) {
      errors.add({kField}, "岗位编号必须是整数");
      return std::nullopt;
    }
    if (std::find(ids.begin(), ids.end(), *id) == ids.end())
      ids.push_back(*id);
  }
  // Counted after repeats are dropped, so 101 entries naming 100 different roles pass. An empty
  // array is refused here because an account must keep at least one role.
  if (ids.empty() || ids.size() > 100) {
    errors.add({kField}, ids.empty() ? "请至少选择一个岗位" : "一次最多分配 100 个岗位");
    return std::nullopt;
  }
  // Also catches zero and negative ids sent as JSON numbers, which do not pass through numeric_id.
  for (int64_t id : ids) {
    auto exists = db.prepare("SELECT 1 FROM roles WHERE id = ?1");
    if (!exists || !exists->bind(1, id).step()) {
      errors.add({kField}, "岗位 " + std::to_string(id) + " 不存在");
      return std::nullopt;
    }
  }
  return ids;
}

// A missing row is an internal failure and not a 404: without this id, replace_account_roles
// cannot tell whether a new list keeps the role.
ApiResult<int64_t> super_admin_role_id(Database& db) {
  auto find = db.prepare("SELECT id FROM roles WHERE code = ?1");
  if (!find)
    return std::unexpected(failure(find.error()));
  if (!find->bind(1, kSuperAdminRoleCode).step())
    return std::unexpected(failure("the super-administrator role is missing"));
  return find->int_at(0);
}

// Other registered, active super administrators than `user_id`.
ApiResult<int64_t> other_active_super_admins(Database& db, int64_t user_id) {
  // The conditions match what admin_status calls active, a password and is_active = 1. An invited
  // super administrator who has not registered does not count, as he could not manage anything
  // yet.
  auto count = db.prepare(
      "SELECT COUNT(*) FROM admin_users u JOIN admin_user_roles ur ON ur.user_id = u.id JOIN "
      "roles r ON r.id = ur.role_id WHERE r.code = ?1 AND u.id <> ?2 AND u.is_active = 1 AND "
      "u.password_hash IS NOT NULL");
  if (!count)
    return std::unexpected(failure(count.error()));
  // COUNT gives one row even when nothing matches, so a false step here is a failure and not a
  // zero.
  if (!count->bind(1, kSuperAdminRoleCode).bind(2, user_id).step())
    return std::unexpected(failure(count->error()));
  return count->int_at(0);
}

// Raises the account's change time when `expected` still names it.
ApiResult<int64_t> touch_account(Database& db, const Account& account, int64_t expected) {
  // Must run inside the caller's transaction and with the account loaded there. The change time
  // serves as the version: a caller who read the account before somebody else's change holds an
  // older time and gets a 409 instead of overwriting it.
  if (account.updated_at != expected)
    return std::unexpected(stale_account());
  // Moves past the stored time even if the clock has not: stored 5000 and now 5000 give 5001.
  // Without this, two changes within one millisecond would share a time and a stale caller would
  // pass the check.
  int64_t next = next_change_time(account.updated_at, now_millis());
  auto update =
      db.prepare("UPDATE admin_users SET updated_at = ?2 WHERE id = ?1 AND updated_at = ?3");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r =
          update->bind(1, account.json["id"].get<int64_t>()).bind(2, next).bind(3, expected).run();
      !r)
    return std::unexpected(failure(r.error()));
  // The WHERE clause repeats the comparison in the database, so a row changed or deleted since it
  // was loaded updates nothing and is reported as a conflict.
  if (db.changes() != 1)
    return std::unexpected(stale_account());
  return next;
}

// The security domain's `adminInvitationTtlDays` at its default; no configuration store
// exists yet to hold another value.
ApiResult<int64_t> invitation_ttl_ms(Database&) {
  return kDefaultInvitationTtlDays * kDayMs;
}

// Takes the account as it was before the change, since `before` is filled from it. `after` stays
// null for the caller to set once the new state is known; the handlers also replace `before` where
// status and roles are not what changed.
AuditEntry account_entry(const Account& account, std::string action, std::string label,
                         std::string reason) {
  return AuditEntry{
      .module = "RBAC",
      .action = std::move(action),
      .action_label = std::move(label),
      .target = {.type = "ADMIN_USER",
                 .label = account.json["email"],
                 .business_no = "",
                 .document_id = std::to_string(account.json["id"].get<int64_t>())},
      .reason = std::move(reason),
      .before = {{"status", account.json["status"]}, {"roles", account.json["roles"]}},
      .after = nullptr};
}

// After the reply, when the change has committed: the realtime side re-reads the permissions.
void publish_permissions_changed(ApiReply& reply, EventBus& events,
                                 const std::vector<int64_t>& users, const char* reason) {
  // An empty audience publishes nothing, so changing a role that nobody holds raises no event.
  if (users.empty())
    return;
  // The earlier callback is handed to then_publish along with the event, so this adds to what the
  // reply already had to do instead of replacing it.
  reply.after_reply = then_publish(std::move(reply.after_reply), events,
                                   DomainEvent{.type = "admin.permissions.changed",
                                               .payload = {{"reason", reason}},
                                               .audience = users,
                                               .permission = "",
                                               .request_id = "",
                                               .occurred_at = "",
                                               .alternative_permission = ""});
}

// The users whose permissions a change to this role affects; update_role sends them the event.
ApiResult<std::vector<int64_t>> role_holders(Database& db, int64_t role_id) {
  auto find =
      db.prepare("SELECT user_id FROM admin_user_roles WHERE role_id = ?1 ORDER BY user_id");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, role_id);
  std::vector<int64_t> users;
  while (find->step())
    users.push_back(find->int_at(0));
  if (!find->error().empty())
    return std::unexpected(failure(find->error()));
  return users;
}

// ---- roles ----

std::string_view role_kind(std::string_view code) {
  // The kind comes from the code alone and is stored nowhere. It decides whether a role can be
  // edited, so a new template code must be added to the list below, or operators could change or
  // delete that role.
  if (code == kSuperAdminRoleCode)
    return "SUPER_ADMIN";
  // The seed's fixed roles are the templates; everything operators add is custom.
  static constexpr std::string_view kTemplates[] = {"order-operator", "finance-operator",
                                                    "readonly-auditor"};
  for (auto system : kTemplates) {
    if (system == code)
      return "SYSTEM_RECOMMENDED";
  }
  return "CUSTOM";
}

// Only rows with enabled = 0 count, so a module without a row is available.
ApiResult<std::set<std::string>> disabled_modules(Database& db) {
  auto find = db.prepare("SELECT module FROM admin_permission_modules WHERE enabled = 0");
  if (!find)
    return std::unexpected(failure(find.error()));
  std::set<std::string> modules;
  while (find->step())
    modules.insert(find->text_at(0));
  return modules;
}

// A permission of a switched-off module is still returned, marked as not available: with
// "referral" off, "referral.read" has available = false.
nlohmann::json catalogue_entry(const PermissionEntry& entry, const std::set<std::string>& off) {
  return {{"key", entry.key},
          {"name", entry.name},
          {"description", entry.description},
          {"group", entry.group},
          {"available", !off.contains(std::string(permission_module(entry.key)))}};
}

// A role as read, with the fields handlers decide on beside the JSON they return. updated_at is
// empty for a role without a role_records row, and `users` counts every account that holds the
// role, whether active or not.
struct Role {
  nlohmann::json json;
  int64_t id = 0;
  std::string kind;
  std::optional<int64_t> updated_at;
  int64_t users = 0;
};

// read_role reads these columns by position, 0 to 7. The LEFT JOIN keeps roles that have no
// role_records row; an inner join would drop them from every list.
constexpr const char* kRoleSelect =
    "SELECT r.id, r.code, r.name, r.description, rr.updated_at, (SELECT COUNT(*) FROM "
    "admin_user_roles ur WHERE ur.role_id = r.id), (SELECT json_group_array(permission_code) FROM "
    "role_permissions p WHERE p.role_id = r.id), COALESCE(rr.recommended_codes, '[]') FROM roles r "
    "LEFT JOIN role_records rr ON rr.role_id = r.id";

Role read_role(const Statement& row) {
  Role role;
  role.id = row.int_at(0);
  std::string code = row.text_at(1);
  role.kind = std::string(role_kind(code));
  if (!row.is_null(4))
    role.updated_at = row.int_at(4);
  role.users = row.int_at(5);
  nlohmann::json keys = nlohmann::json::array();
  // The super administrator's keys are the whole catalogue and not the stored rows, so a key added
  // to the catalogue belongs to him at once.
  if (role.kind == "SUPER_ADMIN") {
    for (const auto& entry : permission_catalogue())
      keys.push_back(entry.key);
  } else {
    // Stored keys, in catalogue order.
    auto stored = nlohmann::json::parse(row.text_at(6), nullptr, false);
    // Walking the catalogue and looking each key up in this set gives catalogue order without
    // sorting. It also leaves out a stored key that the catalogue no longer has.
    std::set<std::string> held;
    if (stored.is_array()) {
      for (const auto& key : stored)
        if (key.is_string())
          held.insert(key.get<std::string>());
    }
    for (const auto& entry : permission_catalogue()) {
      if (held.contains(std::string(entry.key)))
        keys.push_back(entry.key);
    }
  }
  auto recommended = nlohmann::json::parse(row.text_at(7), nullptr, false);
  std::string description = row.text_at(3);
  // Only custom roles may change, and only one without accounts may be deleted. These two flags
  // tell the client what to offer; editable_role and delete_role enforce the same rules on the
  // server.
  bool custom = role.kind == "CUSTOM";
  role.json = {
      {"id", role.id},
      {"code", code},
      {"name", row.text_at(2)},
      {"description", description.empty() ? nlohmann::json(nullptr) : nlohmann::json(description)},
      {"kind", role.kind},
      {"permissionKeys", std::move(keys)},
      {"recommendedRoleCodes", recommended.is_array() ? recommended : nlohmann::json::array()},
      {"usersCount", role.users},
      {"editable", custom},
      {"deletable", custom && role.users == 0},
      {"updatedAt",
       role.updated_at ? nlohmann::json(iso_time(*role.updated_at)) : nlohmann::json(nullptr)}};
  return role;
}

ApiResult<Role> load_role(Database& db, int64_t id) {
  auto find = db.prepare(std::string(kRoleSelect) + " WHERE r.id = ?1");
  if (!find)
    return std::unexpected(failure(find.error()));
  find->bind(1, id);
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(failure(find->error()));
    return std::unexpected(role_not_found());
  }
  return read_role(*find);
}

// A checked create or update request. `keys` is already normalised, without repeats and with
// implied read keys, and expected_updated_at is set for updates only.
struct RoleInput {
  std::string name;
  std::optional<std::string> description;
  std::vector<std::string> recommended;
  std::vector<std::string> keys;
  std::string reason;
  std::optional<int64_t> expected_updated_at;
};

std::optional<std::vector<std::string>> string_array(const nlohmann::json& body, const char* name,
                                                     FieldErrors& errors, size_t max_items) {
  // A missing field and an explicit null both mean an empty list, while nullopt means an error was
  // recorded. On an update, leaving out permissionKeys therefore clears the role's permissions; it
  // does not keep them.
  if (!body.is_object() || !body.contains(name) || body[name].is_null())
    return std::vector<std::string>{};
  if (!body[name].is_array() || body[name].size() > max_items) {
    errors.add({name},
               std::string(name) + " 必须是不超过 " + std::to_string(max_items) + " 项的文本数组");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : body[name]) {
    // The limit of 128 is in bytes, so text outside ASCII reaches it with fewer characters.
    if (!item.is_string() || item.get_ref<const std::string&>().size() > 128) {
      errors.add({name}, std::string(name) + " 的每一项必须是文本");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

ApiResult<RoleInput> read_role_input(const nlohmann::json& json, bool update) {
  FieldErrors errors;
  Reader body = Reader::body(json, errors);
  RoleInput input;
  auto name = body.text("name", {.required = true, .max_chars = 80});
  auto description = body.text("description", {.required = false, .max_chars = 500});
  auto reason = body.reason("reason");
  std::optional<int64_t> expected;
  // A new role has no earlier version to compare, so only an update must name the time it was read
  // at.
  if (update)
    expected = body.time("expectedUpdatedAt");
  auto recommended = string_array(json, "recommendedRoleCodes", errors, 50);
  auto keys = string_array(json, "permissionKeys", errors, 1000);
  if (name && text_length(*name) < 2)
    errors.add({"name"}, "岗位名称至少 2 个字符");
  if (recommended) {
    for (const auto& code : *recommended) {
      // Only the fixed templates may be recommended. The loop stops at the first bad code, so the
      // field gets one message and not one for each entry.
      if (role_kind(code) != "SYSTEM_RECOMMENDED") {
        errors.add({"recommendedRoleCodes"}, "系统岗位模板 " + code + " 不存在");
        break;
      }
    }
  }
  if (keys) {
    auto normalized = normalize_permission_keys(*keys);
    // Unknown keys end the check at once with their own reply, which lists them for the client,
    // and other field errors collected so far are left out. For "dispatch.read" and "*" the list
    // reads "dispatch.read、*".
    if (!normalized) {
      std::string list;
      for (const auto& key : normalized.error())
        list += (list.empty() ? "" : "、") + key;
      return std::unexpected(make_error(
          400, "VALIDATION_ERROR", "权限目录中不存在这些权限：" + list,
          {{"errors", {{{"path", {"permissionKeys"}}, {"message", "未知权限：" + list}}}},
           {"unknownPermissionKeys", normalized.error()}}));
    }
    input.keys = std::move(*normalized);
  }
  // The dereferences below depend on this check: a required field that could not be read has left
  // an error, and string_array returns nullopt only after adding one.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  input.name = *name;
  // Blank text counts as no description, so both forms are stored alike.
  if (description && !description->empty())
    input.description = *description;
  input.recommended = *recommended;
  input.reason = *reason;
  input.expected_updated_at = expected;
  return input;
}

ApiResult<void> ensure_unique_role_name(Database& db, const std::string& name,
                                        std::optional<int64_t> except) {
  // SQLite's built-in lower() folds ASCII letters only: "Ops" and "OPS" collide, while other
  // scripts must match exactly. `except` is the role being renamed, which may keep its own name; 0
  // exempts nothing, as numeric_id accepts positive ids only.
  auto find = db.prepare("SELECT id FROM roles WHERE lower(name) = lower(?1) AND id <> ?2");
  if (!find)
    return std::unexpected(failure(find.error()));
  if (find->bind(1, name).bind(2, except.value_or(0)).step())
    return std::unexpected(make_error(409, "ADMIN_ROLE_NAME_TAKEN", "已存在同名岗位"));
  return {};
}

ApiResult<void> write_role_permissions(Database& db, int64_t role_id, const RoleInput& input,
                                       int64_t changed_at) {
  // Replaces the whole set instead of working out the difference. Between the delete and the last
  // insert the role is incomplete, so the caller must hold a transaction around the call.
  auto clear = db.prepare("DELETE FROM role_permissions WHERE role_id = ?1");
  if (!clear)
    return std::unexpected(failure(clear.error()));
  if (auto r = clear->bind(1, role_id).run(); !r)
    return std::unexpected(failure(r.error()));
  for (const auto& key : input.keys) {
    auto add = db.prepare("INSERT INTO role_permissions(role_id, permission_code) VALUES(?1, ?2)");
    if (!add)
      return std::unexpected(failure(add.error()));
    if (auto r = add->bind(1, role_id).bind(2, key).run(); !r)
      return std::unexpected(failure(r.error()));
  }
  // The change time lives in role_records and not in roles, so this row must be written with every
  // change or the version check in editable_role would miss it. The upsert covers both a new role
  // and one that already has its row.
  auto record = db.prepare(
      "INSERT INTO role_records(role_id, updated_at, recommended_codes) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(role_id) DO UPDATE SET updated_at = excluded.updated_at, recommended_codes = "
      "excluded.recommended_codes");
  if (!record)
    return std::unexpected(failure(record.error()));
  if (auto r = record->bind(1, role_id)
                   .bind(2, changed_at)
                   .bind(3, nlohmann::json(input.recommended).dump())
                   .run();
      !r)
    return std::unexpected(failure(r.error()));
  return {};
}

// ---- handlers ----

ApiResult<ApiReply> list_accounts(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // The client may sort only by the names listed here, each mapped to a fixed column, and the id
  // settles ties so that rows with equal times keep their order between pages.
  static constexpr SortKey kSorts[] = {{"updatedAt", "u.updated_at", "u.id"},
                                       {"email", "u.email", "u.id"}};
  auto request = read_list_request(query, kSorts, "updatedAt:desc");
  auto search = query.text("search", {.required = false, .max_chars = 100});
  static const std::vector<std::string> kStatuses = {"PENDING", "EXPIRED", "ACTIVE", "DISABLED",
                                                     "ALL"};
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto role = query.text("roleId", {.required = false, .max_chars = 20});
  // Empty text and "ALL" mean no filter. Anything else must be a valid id here, because the filter
  // further down dereferences numeric_id without checking again.
  if (role && !role->empty() && *role != "ALL" && !numeric_id(*role))
    errors.add({"roleId"}, "岗位编号必须是整数");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(account_columns(), kAccountFrom);
  if (search && !search->empty()) {
    std::string pattern = like_contains(*search);
    // The name is matched in both orders, as family names come first in Chinese. A null last name
    // makes the first concatenation null, which matches nothing; the second replaces it with empty
    // text, so such an account is still found by its first name.
    list.where(
        "u.email LIKE ? ESCAPE '\\' OR (u.lastname || u.firstname) LIKE ? ESCAPE '\\' OR "
        "(u.firstname || COALESCE(u.lastname, '')) LIKE ? ESCAPE '\\'",
        {pattern, pattern, pattern});
  }
  // Filters on the computed status, since no column stores it. The condition is evaluated for each
  // account and shifts from PENDING to EXPIRED by itself when a token runs out.
  if (status && *status != "ALL")
    list.where(status_sql() + " = ?", {*status});
  if (role && !role->empty() && *role != "ALL")
    list.where(
        "EXISTS(SELECT 1 FROM admin_user_roles ur WHERE ur.user_id = u.id AND ur.role_id = ?)",
        {*numeric_id(*role)});
  auto page =
      list.run(ctx.db, *request, [](const Statement& row) { return read_account(row).json; });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> get_account(RequestContext& ctx, ModuleServices&) {
  // An id that is not a positive number gets the same 404 as an unknown one, so the client has one
  // case to handle.
  auto id = numeric_id(ctx.route.param("adminUserId"));
  if (!id)
    return std::unexpected(account_not_found());
  auto account = load_account(ctx.db, *id);
  if (!account)
    return std::unexpected(account.error());
  ApiReply reply;
  reply.data = account->json;
  return reply;
}

ApiResult<ApiReply> invitation_reply(Database& db, int64_t id, const AuthService::Invitation& inv) {
  // Loads the account again after the commit, so the reply shows the new change time and status.
  // It carries the registration token itself, which is why both routes that end here are
  // registered as not replayable.
  auto account = load_account(db, id);
  if (!account)
    return std::unexpected(account.error());
  ApiReply reply;
  reply.data = {{"registrationToken", inv.token},
                {"invitationExpiresAt", iso_time(inv.expires_at)},
                {"account", account->json}};
  return reply;
}

ApiResult<void> replace_roles(Database& db, int64_t user_id, const std::vector<int64_t>& roles) {
  // Deletes and inserts again, so it needs the caller's transaction: a failure half-way would
  // otherwise leave the account with part of its roles. The ids must be free of repeats, as
  // read_role_ids returns them.
  auto clear = db.prepare("DELETE FROM admin_user_roles WHERE user_id = ?1");
  if (!clear)
    return std::unexpected(failure(clear.error()));
  if (auto r = clear->bind(1, user_id).run(); !r)
    return std::unexpected(failure(r.error()));
  for (int64_t role : roles) {
    auto grant = db.prepare("INSERT INTO admin_user_roles(user_id, role_id) VALUES(?1, ?2)");
    if (!grant)
      return std::unexpected(failure(grant.error()));
    if (auto r = grant->bind(1, user_id).bind(2, role).run(); !r)
      return std::unexpected(failure(r.error()));
  }
  return {};
}

ApiResult<ApiReply> create_invitation(RequestContext& ctx, ModuleServices& services) {
  // An invitation is an account without a password plus a one-time token. The account row, its
  // roles, the token and the audit entry are written in one transaction, so no account stays
  // behind without an invitation.
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto email = body.text("email", {.required = true, .max_chars = 254});
  auto firstname = body.text("firstname", {.required = true, .max_chars = 50});
  auto lastname = body.text("lastname", {.required = false, .max_chars = 50});
  auto reason = body.reason("reason");
  if (email && !is_valid_admin_email(*email))
    errors.add({"email"}, "请填写有效的管理员邮箱");
  auto roles = read_role_ids(ctx.db, ctx.json, errors);
  // All input errors are collected before this point and returned together, and the values below
  // may be dereferenced only after it.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto ttl = invitation_ttl_ms(ctx.db);
  if (!ttl)
    return std::unexpected(ttl.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  int64_t now = now_millis();
  // A null password is what marks the account as unregistered. is_active stays 0, and ?4 fills
  // both times, so the first change time equals the creation time.
  auto insert = ctx.db.prepare(
      "INSERT INTO admin_users(email, firstname, lastname, password_hash, is_active, created_at, "
      "updated_at) VALUES(?1, ?2, ?3, NULL, 0, ?4, ?4)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  insert->bind(1, to_lower(*email)).bind(2, *firstname);
  insert->bind(3, lastname && !lastname->empty() ? lastname : std::nullopt).bind(4, now);
  if (auto r = insert->run(); !r) {
    // The database decides whether the address is taken. A query beforehand could be overtaken by
    // another request between the check and the insert.
    if (insert->unique_violation())
      return std::unexpected(make_error(409, "ADMIN_EMAIL_TAKEN", "该邮箱已被其他管理员使用"));
    return std::unexpected(failure(r.error()));
  }
  int64_t id = ctx.db.last_insert_id();
  if (auto r = replace_roles(ctx.db, id, *roles); !r)
    return std::unexpected(r.error());
  auto invitation = services.auth.issue_invitation(ctx.db, id, *ttl);
  if (!invitation)
    return std::unexpected(invitation.error());
  auto account = load_account(ctx.db, id);
  if (!account)
    return std::unexpected(account.error());
  AuditEntry entry = account_entry(*account, "ADMIN_INVITATION_CREATE", "创建管理员邀请", *reason);
  // Nothing existed before this call, so the status and roles that account_entry fills in from the
  // fresh account are cleared. The token is not written to the audit entry.
  entry.before = nullptr;
  entry.after = {{"email", account->json["email"]}, {"roles", account->json["roles"]}};
  if (auto r = audit(ctx, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  auto reply = invitation_reply(ctx.db, id, *invitation);
  if (reply)
    reply->status = 201;
  return reply;
}

ApiResult<ApiReply> update_account(RequestContext& ctx, ModuleServices& services) {
  auto id = numeric_id(ctx.route.param("adminUserId"));
  if (!id)
    return std::unexpected(account_not_found());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // The request has two forms, told apart by the presence of "isActive". With it, only the switch
  // changes and names or e-mail in the body are not read; without it, e-mail and first name are
  // required, so a profile is replaced as a whole.
  bool status_change = body.has("isActive");
  std::optional<bool> active;
  std::optional<std::string> email, firstname, lastname;
  if (status_change) {
    active = body.boolean("isActive");
  } else {
    email = body.text("email", {.required = true, .max_chars = 254});
    firstname = body.text("firstname", {.required = true, .max_chars = 50});
    lastname = body.text("lastname", {.required = false, .max_chars = 50});
    if (email && !is_valid_admin_email(*email))
      errors.add({"email"}, "请填写有效的管理员邮箱");
  }
  auto expected = body.time("expectedUpdatedAt");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto account = load_account(ctx.db, *id);
  if (!account)
    return std::unexpected(account.error());
  // Claims the new change time before anything else is written. A refusal further down returns
  // before the commit, so the raised time is not committed either.
  auto changed = touch_account(ctx.db, *account, *expected);
  if (!changed)
    return std::unexpected(changed.error());
  int64_t now = now_millis();
  // Action and label are left empty here because each branch below sets its own pair.
  AuditEntry entry = account_entry(*account, "", "", *reason);
  if (status_change) {
    // An unregistered account is governed by its invitation, so neither switching on nor off
    // applies to it; the message points to revoking the invitation instead.
    if (!account->registered)
      return std::unexpected(
          make_error(409, "ADMIN_USER_NOT_REGISTERED", "账号尚未完成注册，请使用撤销邀请"));
    // Only switching off can cost the system its last super administrator or lock the operator
    // out, so switching on skips these checks.
    if (!*active) {
      auto holds = is_super_admin(ctx.db, *id);
      if (!holds)
        return std::unexpected(holds.error());
      auto others = other_active_super_admins(ctx.db, *id);
      if (!others)
        return std::unexpected(others.error());
      // With no other active super administrator, switching off an active one gives kLastActive
      // and a 409; with one other it goes through. The operator's own account is refused whatever
      // the count. The figures are read inside the transaction that writes the change.
      switch (super_admin_refusal({.own_account = *id == ctx.actor->user_id,
                                   .holds_role = *holds,
                                   .active = account->status == AdminStatus::kActive,
                                   .keeps_active = false,
                                   .keeps_role = true,
                                   .other_active = *others})) {
        case SuperAdminRefusal::kOwnAccount:
          return std::unexpected(make_error(409, "ADMIN_SELF_DISABLE", "不能停用自己的账号"));
        case SuperAdminRefusal::kLastActive:
          return std::unexpected(
              make_error(409, "ADMIN_LAST_SUPER_ADMIN", "不能停用最后一个启用的超级管理员"));
        case SuperAdminRefusal::kNone:
          break;
      }
      // Existing sessions would outlive the switch otherwise. Ending them before the commit makes
      // both take effect together.
      if (auto r = services.auth.revoke_sessions(ctx.db, *id, now); !r)
        return std::unexpected(r.error());
    }
    auto update = ctx.db.prepare("UPDATE admin_users SET is_active = ?2 WHERE id = ?1");
    if (!update)
      return std::unexpected(failure(update.error()));
    if (auto r = update->bind(1, *id).bind(2, *active ? 1 : 0).run(); !r)
      return std::unexpected(failure(r.error()));
    entry.action = *active ? "ADMIN_USER_ENABLE" : "ADMIN_USER_DISABLE";
    entry.action_label = *active ? "启用管理员账号" : "停用管理员账号";
  } else {
    auto update = ctx.db.prepare(
        "UPDATE admin_users SET email = ?2, firstname = ?3, lastname = ?4 WHERE id = ?1");
    if (!update)
      return std::unexpected(failure(update.error()));
    // The address is lower-cased exactly as create_invitation does it, so that the unique column
    // compares like with like.
    update->bind(1, *id).bind(2, to_lower(*email)).bind(3, *firstname);
    update->bind(4, lastname && !lastname->empty() ? lastname : std::nullopt);
    if (auto r = update->run(); !r) {
      if (update->unique_violation())
        return std::unexpected(make_error(409, "ADMIN_EMAIL_TAKEN", "该邮箱已被其他管理员使用"));
      return std::unexpected(failure(r.error()));
    }
    entry.action = "ADMIN_USER_UPDATE";
    entry.action_label = "修改管理员资料";
    // Replaces the status and roles from account_entry, so the entry sets the same three fields
    // against each other before and after.
    entry.before = {{"email", account->json["email"]},
                    {"firstname", account->json["firstname"]},
                    {"lastname", account->json["lastname"]}};
  }
  auto after = load_account(ctx.db, *id);
  if (!after)
    return std::unexpected(after.error());
  entry.after = status_change ? nlohmann::json{{"status", after->json["status"]}}
                              : nlohmann::json{{"email", after->json["email"]},
                                               {"firstname", after->json["firstname"]},
                                               {"lastname", after->json["lastname"]}};
  auto reply = committed(ctx, tx, entry, after->json);
  // The event is added only to a successful reply for a switch-off. It waits until after the
  // reply, by which time the change has been committed.
  if (reply && status_change && !*active)
    reply->after_reply =
        then_publish(std::move(reply->after_reply), services.events, sessions_ended_event({*id}));
  return reply;
}

ApiResult<ApiReply> replace_account_roles(RequestContext& ctx, ModuleServices& services) {
  auto id = numeric_id(ctx.route.param("adminUserId"));
  if (!id)
    return std::unexpected(account_not_found());
  // Replaces all roles of an account with the given list. A role that is not named is taken away,
  // so the client must send the complete set.
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.time("expectedUpdatedAt");
  auto reason = body.reason("reason");
  auto roles = read_role_ids(ctx.db, ctx.json, errors);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto account = load_account(ctx.db, *id);
  if (!account)
    return std::unexpected(account.error());
  auto super_role = super_admin_role_id(ctx.db);
  if (!super_role)
    return std::unexpected(super_role.error());
  auto holds = is_super_admin(ctx.db, *id);
  if (!holds)
    return std::unexpected(holds.error());
  // Decides whether this list costs the account its super-administrator role. For an account that
  // holds role 1, the list 2, 3 gives false and leads to the checks below; 1, 2 gives true and
  // skips them.
  bool keeps = std::find(roles->begin(), roles->end(), *super_role) != roles->end();
  if (*holds && !keeps) {
    auto others = other_active_super_admins(ctx.db, *id);
    if (!others)
      return std::unexpected(others.error());
    // `active` is the present status, so a switched-off super administrator can lose the role even
    // when no other is left: he was not counted among the active ones. Dropping the role from
    // one's own account is refused in either case.
    switch (super_admin_refusal({.own_account = *id == ctx.actor->user_id,
                                 .holds_role = true,
                                 .active = account->status == AdminStatus::kActive,
                                 .keeps_active = true,
                                 .keeps_role = false,
                                 .other_active = *others})) {
      case SuperAdminRefusal::kOwnAccount:
        return std::unexpected(
            make_error(409, "ADMIN_SELF_ROLE_REMOVAL", "不能移除自己的超级管理员岗位"));
      case SuperAdminRefusal::kLastActive:
        return std::unexpected(
            make_error(409, "ADMIN_LAST_SUPER_ADMIN", "不能移除最后一个启用的超级管理员的岗位"));
      case SuperAdminRefusal::kNone:
        break;
    }
  }
  // Checked after the role rules, so a caller with an old time may see a rule's refusal first. It
  // still comes before the first write to the roles.
  auto changed = touch_account(ctx.db, *account, *expected);
  if (!changed)
    return std::unexpected(changed.error());
  if (auto r = replace_roles(ctx.db, *id, *roles); !r)
    return std::unexpected(r.error());
  auto after = load_account(ctx.db, *id);
  if (!after)
    return std::unexpected(after.error());
  AuditEntry entry = account_entry(*account, "ADMIN_USER_ROLES_REPLACE", "分配管理员岗位", *reason);
  entry.after = {{"roles", after->json["roles"]}};
  if (auto r = audit(ctx, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  ApiReply reply;
  reply.data = after->json;
  // Only the account itself is told, as nobody else's permissions depend on its roles. The call
  // comes after the commit, so a client that reads again finds the new roles.
  publish_permissions_changed(reply, services.events, {*id}, "ROLE_ASSIGNMENT_CHANGED");
  return reply;
}

ApiResult<ApiReply> reissue_invitation(RequestContext& ctx, ModuleServices& services) {
  auto id = numeric_id(ctx.route.param("adminUserId"));
  if (!id)
    return std::unexpected(account_not_found());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.time("expectedUpdatedAt");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto ttl = invitation_ttl_ms(ctx.db);
  if (!ttl)
    return std::unexpected(ttl.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto account = load_account(ctx.db, *id);
  if (!account)
    return std::unexpected(account.error());
  // Registration sets the password for good, so a new invitation would have no purpose; a reset is
  // the way to change it.
  if (account->registered)
    return std::unexpected(
        make_error(409, "ADMIN_USER_ALREADY_REGISTERED", "账号已完成注册，无需重新签发邀请"));
  auto changed = touch_account(ctx.db, *account, *expected);
  if (!changed)
    return std::unexpected(changed.error());
  // The revocation mark outranks a live token in admin_status. If it stayed, the account would
  // read DISABLED in spite of its new invitation.
  auto unrevoke = ctx.db.prepare("DELETE FROM admin_invitation_revocations WHERE user_id = ?1");
  if (!unrevoke)
    return std::unexpected(failure(unrevoke.error()));
  if (auto r = unrevoke->bind(1, *id).run(); !r)
    return std::unexpected(failure(r.error()));
  auto invitation = services.auth.issue_invitation(ctx.db, *id, *ttl);
  if (!invitation)
    return std::unexpected(invitation.error());
  AuditEntry entry = account_entry(*account, "ADMIN_INVITATION_REISSUE", "重新签发邀请", *reason);
  // The status can be written as a constant: the account has no password, its revocation mark is
  // gone and its token was issued a moment ago.
  entry.after = {{"status", "PENDING"}, {"invitationExpiresAt", iso_time(invitation->expires_at)}};
  if (auto r = audit(ctx, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  // Runs after the commit and returns the token to the operator, who has to pass it on.
  return invitation_reply(ctx.db, *id, *invitation);
}

ApiResult<ApiReply> revoke_invitation(RequestContext& ctx, ModuleServices&) {
  auto id = numeric_id(ctx.route.param("adminUserId"));
  if (!id)
    return std::unexpected(account_not_found());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.time("expectedUpdatedAt");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto account = load_account(ctx.db, *id);
  if (!account)
    return std::unexpected(account.error());
  // The account must be unregistered and not yet revoked. A second revocation finds the status
  // DISABLED and is refused, so the first revocation time stays as it was.
  if (account->status != AdminStatus::kPending && account->status != AdminStatus::kExpired)
    return std::unexpected(make_error(409, "ADMIN_INVITATION_NOT_OPEN", "该账号没有可撤销的邀请"));
  auto changed = touch_account(ctx.db, *account, *expected);
  if (!changed)
    return std::unexpected(changed.error());
  int64_t now = now_millis();
  // Two writes are needed. Marking the tokens as used stops them from counting as live, but that
  // alone would read as EXPIRED; the revocation row makes the status DISABLED. Both use the same
  // `now`.
  auto spend = ctx.db.prepare(
      "UPDATE one_time_tokens SET used_at = ?2 WHERE user_id = ?1 AND purpose = 'invitation' AND "
      "used_at IS NULL");
  auto mark = ctx.db.prepare(
      "INSERT OR REPLACE INTO admin_invitation_revocations(user_id, revoked_at) VALUES(?1, ?2)");
  // Both statements are prepared before either runs, and the error comes from the one that failed,
  // the first if both did.
  if (!spend || !mark)
    return std::unexpected(failure(spend ? mark.error() : spend.error()));
  if (auto r = spend->bind(1, *id).bind(2, now).run(); !r)
    return std::unexpected(failure(r.error()));
  if (auto r = mark->bind(1, *id).bind(2, now).run(); !r)
    return std::unexpected(failure(r.error()));
  auto after = load_account(ctx.db, *id);
  if (!after)
    return std::unexpected(after.error());
  AuditEntry entry = account_entry(*account, "ADMIN_INVITATION_REVOKE", "撤销管理员邀请", *reason);
  entry.after = {{"status", after->json["status"]}};
  return committed(ctx, tx, entry, after->json);
}

ApiResult<ApiReply> reset_admin_password(RequestContext& ctx, ModuleServices& services) {
  auto id = numeric_id(ctx.route.param("adminUserId"));
  if (!id)
    return std::unexpected(account_not_found());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // Blanks at the ends belong to a password, so trimming is off; trimming would silently set a
  // different password from the one typed. max_chars only bounds the input, and
  // is_acceptable_password applies the real limits.
  auto password = body.text("password", {.required = true, .max_chars = 256, .trim = false});
  auto expected = body.time("expectedUpdatedAt");
  auto reason = body.reason("reason");
  if (password && !is_acceptable_password(*password))
    errors.add({"password"}, "密码需包含大小写字母和数字，长度为 8-72 字节");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Hashed before the transaction opens, so the time it takes is not spent holding the database.
  std::string hash = hash_password(*password);
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto account = load_account(ctx.db, *id);
  if (!account)
    return std::unexpected(account.error());
  // Pending, expired and switched-off accounts are all refused. Setting a password on an invited
  // account would register it without its invitation.
  if (account->status != AdminStatus::kActive)
    return std::unexpected(make_error(409, "ADMIN_USER_NOT_ACTIVE", "只能为已启用的账号重置密码"));
  auto changed = touch_account(ctx.db, *account, *expected);
  if (!changed)
    return std::unexpected(changed.error());
  auto update = ctx.db.prepare("UPDATE admin_users SET password_hash = ?2 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, *id).bind(2, hash).run(); !r)
    return std::unexpected(failure(r.error()));
  // Whoever signed in with the old password must sign in again. This includes the operator himself
  // when he resets his own account.
  if (auto r = services.auth.revoke_sessions(ctx.db, *id, now_millis()); !r)
    return std::unexpected(r.error());
  AuditEntry entry =
      account_entry(*account, "ADMIN_USER_PASSWORD_RESET", "重置管理员密码", *reason);
  // Records that sessions ended and nothing about the password, neither its text nor its hash.
  entry.after = {{"sessionsRevoked", true}};
  if (auto r = audit(ctx, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  auto after = load_account(ctx.db, *id);
  if (!after)
    return std::unexpected(after.error());
  ApiReply reply;
  reply.data = after->json;
  // This reply has no earlier callback to keep, hence the nullptr.
  reply.after_reply = then_publish(nullptr, services.events, sessions_ended_event({*id}));
  return reply;
}

ApiResult<ApiReply> list_roles(RequestContext& ctx, ModuleServices&) {
  auto find = ctx.db.prepare(std::string(kRoleSelect) + " ORDER BY r.id");
  if (!find)
    return std::unexpected(failure(find.error()));
  nlohmann::json roles = nlohmann::json::array();
  // All roles are returned in one reply without paging, in id order. After the loop the error text
  // separates the end of the rows from a read that broke off, which would otherwise pass as a
  // short list.
  while (find->step())
    roles.push_back(read_role(*find).json);
  if (!find->error().empty())
    return std::unexpected(failure(find->error()));
  ApiReply reply;
  reply.data = {{"roles", std::move(roles)}};
  return reply;
}

ApiResult<ApiReply> get_role(RequestContext& ctx, ModuleServices&) {
  auto id = numeric_id(ctx.route.param("roleId"));
  if (!id)
    return std::unexpected(role_not_found());
  auto role = load_role(ctx.db, *id);
  if (!role)
    return std::unexpected(role.error());
  ApiReply reply;
  reply.data = role->json;
  return reply;
}

ApiResult<ApiReply> create_role(RequestContext& ctx, ModuleServices&) {
  auto input = read_role_input(ctx.json, false);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  // Checked inside the transaction that inserts the role, with no role exempted because the new
  // one has no id yet.
  if (auto r = ensure_unique_role_name(ctx.db, input->name, std::nullopt); !r)
    return std::unexpected(r.error());
  auto insert = ctx.db.prepare("INSERT INTO roles(code, name, description) VALUES(?1, ?2, ?3)");
  if (!insert)
    return std::unexpected(failure(insert.error()));
  // Six random bytes make twelve hex digits, so a code is "custom-" and 12 more characters. The
  // prefix cannot equal a template or the super-administrator code, so role_kind sees a custom
  // role.
  std::string code = "custom-" + crypto::hex(crypto::random_bytes(6));
  // A missing description is stored as empty text, and read_role turns empty text back into null
  // for the client.
  insert->bind(1, code).bind(2, input->name).bind(3, input->description.value_or(""));
  if (auto r = insert->run(); !r)
    return std::unexpected(failure(r.error()));
  int64_t id = ctx.db.last_insert_id();
  // Also writes the first role_records row, which gives the new role the change time that a later
  // update or deletion must name.
  if (auto r = write_role_permissions(ctx.db, id, *input, now_millis()); !r)
    return std::unexpected(r.error());
  auto role = load_role(ctx.db, id);
  if (!role)
    return std::unexpected(role.error());
  AuditEntry entry{.module = "RBAC",
                   .action = "ADMIN_ROLE_CREATE",
                   .action_label = "创建自定义岗位",
                   .target = {"ADMIN_ROLE", input->name, "", std::to_string(id)},
                   .reason = input->reason,
                   .before = nullptr,
                   .after = {{"name", input->name}, {"permissionKeys", input->keys}}};
  return committed(ctx, tx, entry, role->json, 201);
}

ApiResult<Role> editable_role(Database& db, const std::string& raw_id,
                              std::optional<int64_t> expected) {
  // The common gate for changing and deleting: the role must exist, be custom and still have the
  // expected change time, checked in that order. It only reads, so callers run it inside the
  // transaction that makes the change.
  auto id = numeric_id(raw_id);
  if (!id)
    return std::unexpected(role_not_found());
  auto role = load_role(db, *id);
  if (!role)
    return std::unexpected(role.error());
  if (role->kind != "CUSTOM")
    return std::unexpected(make_error(409, "ADMIN_ROLE_READ_ONLY", "系统岗位只读，不能修改或删除"));
  // An optional without a value is unequal to any number, so a role that has no change time is
  // refused as stale whenever a time is expected.
  if (expected && role->updated_at != *expected)
    return std::unexpected(stale_role());
  return role;
}

ApiResult<ApiReply> update_role(RequestContext& ctx, ModuleServices& services) {
  auto input = read_role_input(ctx.json, true);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto role = editable_role(ctx.db, ctx.route.param("roleId"), input->expected_updated_at);
  if (!role)
    return std::unexpected(role.error());
  // The role's own id is exempt, so saving it under its present name, or with different capitals,
  // is no conflict.
  if (auto r = ensure_unique_role_name(ctx.db, input->name, role->id); !r)
    return std::unexpected(r.error());
  auto update = ctx.db.prepare("UPDATE roles SET name = ?2, description = ?3 WHERE id = ?1");
  if (!update)
    return std::unexpected(failure(update.error()));
  if (auto r = update->bind(1, role->id)
                   .bind(2, input->name)
                   .bind(3, input->description.value_or(""))
                   .run();
      !r)
    return std::unexpected(failure(r.error()));
  // A role without a change time counts as 0 and takes the clock's time. Otherwise the result is
  // later than the stored one, so the time the client sent cannot match again.
  int64_t changed_at = next_change_time(role->updated_at.value_or(0), now_millis());
  if (auto r = write_role_permissions(ctx.db, role->id, *input, changed_at); !r)
    return std::unexpected(r.error());
  auto after = load_role(ctx.db, role->id);
  if (!after)
    return std::unexpected(after.error());
  // Read before the commit, so that a failure here still stops the change instead of leaving it
  // stored with nobody told.
  auto holders = role_holders(ctx.db, role->id);
  if (!holders)
    return std::unexpected(holders.error());
  AuditEntry entry{
      .module = "RBAC",
      .action = "ADMIN_ROLE_UPDATE",
      .action_label = "修改自定义岗位",
      .target = {"ADMIN_ROLE", input->name, "", std::to_string(role->id)},
      .reason = input->reason,
      .before = {{"name", role->json["name"]}, {"permissionKeys", role->json["permissionKeys"]}},
      .after = {{"name", input->name}, {"permissionKeys", input->keys}}};
  if (auto r = audit(ctx, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(failure(r.error()));
  ApiReply reply;
  reply.data = after->json;
  // Both lists come from read_role in catalogue order, so comparing the arrays compares the sets.
  // Renaming a role or changing its description sends no event.
  if (role->json["permissionKeys"] != after->json["permissionKeys"])
    publish_permissions_changed(reply, services.events, *holders, "ROLE_PERMISSIONS_CHANGED");
  return reply;
}

ApiResult<ApiReply> delete_role(RequestContext& ctx, ModuleServices&) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.time("expectedUpdatedAt");
  auto reason = body.reason("reason");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(failure(tx.error()));
  auto role = editable_role(ctx.db, ctx.route.param("roleId"), *expected);
  if (!role)
    return std::unexpected(role.error());
  // Counted in the same transaction as the deletion. The operator has to take the role from its
  // accounts first, so deleting never removes anybody's permissions unnoticed, and no permission
  // event is needed.
  if (role->users > 0)
    return std::unexpected(
        make_error(409, "ADMIN_ROLE_IN_USE",
                   "当前仍关联 " + std::to_string(role->users) + " 个后台账号，请先解绑后再删除",
                   {{"usersCount", role->users}}));
  auto remove = ctx.db.prepare("DELETE FROM roles WHERE id = ?1");
  if (!remove)
    return std::unexpected(failure(remove.error()));
  if (auto r = remove->bind(1, role->id).run(); !r)
    return std::unexpected(failure(r.error()));
  AuditEntry entry{
      .module = "RBAC",
      .action = "ADMIN_ROLE_DELETE",
      .action_label = "删除自定义岗位",
      .target = {"ADMIN_ROLE", role->json["name"], "", std::to_string(role->id)},
      .reason = *reason,
      .before = {{"name", role->json["name"]}, {"permissionKeys", role->json["permissionKeys"]}},
      .after = nullptr};
  // The role can no longer be loaded, so the reply is built from its id. The audit entry keeps the
  // name and keys, which are gone from the tables afterwards.
  return committed(ctx, tx, entry, {{"id", role->id}, {"deleted", true}});
}

ApiResult<ApiReply> permission_catalogue_reply(RequestContext& ctx, ModuleServices&) {
  auto off = disabled_modules(ctx.db);
  if (!off)
    return std::unexpected(off.error());
  nlohmann::json list = nlohmann::json::array();
  // Lists the whole catalogue in its own order, switched-off modules included, so a client can
  // show what exists and what is unavailable.
  for (const auto& entry : permission_catalogue())
    list.push_back(catalogue_entry(entry, *off));
  ApiReply reply;
  reply.data = {{"permissions", std::move(list)}};
  return reply;
}

ApiResult<ApiReply> recommended_roles(RequestContext& ctx, ModuleServices&) {
  auto off = disabled_modules(ctx.db);
  if (!off)
    return std::unexpected(off.error());
  nlohmann::json templates = nlohmann::json::array();
  auto find = ctx.db.prepare(std::string(kRoleSelect) + " ORDER BY r.id");
  if (!find)
    return std::unexpected(failure(find.error()));
  while (find->step()) {
    // The kind is worked out from the code in read_role, so the filter runs here and not in the
    // SQL. The super-administrator role and custom roles are passed over.
    Role role = read_role(*find);
    if (role.kind != "SYSTEM_RECOMMENDED")
      continue;
    nlohmann::json permissions = nlohmann::json::array();
    // Turns each key into its full catalogue entry. The inner loop finds a match for every key,
    // because read_role returns only keys the catalogue has, and the order stays the catalogue's.
    for (const auto& key : role.json["permissionKeys"]) {
      for (const auto& entry : permission_catalogue()) {
        if (entry.key == key.get<std::string>())
          permissions.push_back(catalogue_entry(entry, *off));
      }
    }
    templates.push_back({{"code", role.json["code"]},
                         {"name", role.json["name"]},
                         {"description", role.json["description"]},
                         {"permissions", std::move(permissions)}});
  }
  ApiReply reply;
  reply.data = {{"roles", std::move(templates)}};
  return reply;
}

// Every call of this file is for super administrators; the guard answers an empty reply to
// let the handler run.
ApiResult<ApiReply> require_super_admin(RequestContext& ctx, ModuleServices&) {
  // Asks the database on each call, so a role taken away counts from the next request on, whatever
  // the session was opened with.
  auto super = is_super_admin(ctx.db, ctx.actor->user_id);
  if (!super)
    return std::unexpected(super.error());
  if (!*super)
    return std::unexpected(make_error(403, "FORBIDDEN", "仅超级管理员可以管理账号与岗位"));
  return ApiReply{};
}

}  // namespace

void register_admin_routes(RouteRegistry& routes, ModuleServices& services) {
  // Invitations and password resets carry secrets: no idempotency record keeps their
  // replies or a hash of their bodies.
  static constexpr AccountsRoute kRoutes[] = {
      {"admin_get_admin_esports_v1_rbac_admin_users", list_accounts, true},
      {"admin_get_admin_esports_v1_rbac_admin_users_adminUserId", get_account, true},
      {"admin_post_admin_esports_v1_rbac_admin_users", create_invitation, false},
      {"admin_patch_admin_esports_v1_rbac_admin_users_adminUserId", update_account, true},
      {"admin_put_admin_esports_v1_rbac_admin_users_adminUserId_roles", replace_account_roles,
       true},
      {"admin_post_admin_esports_v1_rbac_admin_users_adminUserId_invitation", reissue_invitation,
       false},
      {"admin_delete_admin_esports_v1_rbac_admin_users_adminUserId_invitation", revoke_invitation,
       true},
      {"admin_post_admin_esports_v1_rbac_admin_users_adminUserId_reset_password",
       reset_admin_password, false},
      {"admin_get_admin_esports_v1_rbac_roles", list_roles, true},
      {"admin_get_admin_esports_v1_rbac_roles_roleId", get_role, true},
      {"admin_post_admin_esports_v1_rbac_roles", create_role, true},
      {"admin_patch_admin_esports_v1_rbac_roles_roleId", update_role, true},
      {"admin_delete_admin_esports_v1_rbac_roles_roleId", delete_role, true},
      {"admin_get_admin_esports_v1_rbac_permissions", permission_catalogue_reply, true},
      {"admin_get_admin_esports_v1_rbac_recommended_roles", recommended_roles, true},
  };
  // The last column of the table becomes `replayable`, and require_super_admin runs before every
  // handler in it. A route registered some other way would miss that check.
  add_routes(routes, services, kRoutes, require_super_admin);
}

ApiResult<bool> is_super_admin(Database& db, int64_t user_id) {
  auto find = db.prepare(
      "SELECT 1 FROM admin_user_roles ur JOIN roles r ON r.id = ur.role_id WHERE ur.user_id = ?1 "
      "AND r.code = ?2");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  // Looks at the role only, not at whether the account is active; callers that care combine it
  // with the account's status. A failed read is returned as an error, so it cannot pass for "does
  // not hold the role".
  bool found = find->bind(1, user_id).bind(2, kSuperAdminRoleCode).step();
  if (!found && !find->error().empty())
    return std::unexpected(internal_failure(find->error()));
  return found;
}

std::optional<int64_t> numeric_id(const std::string& text) {
  int64_t value = 0;
  // The whole text must be one positive decimal number: "42" gives 42, while "", "4x", " 4", "0"
  // and "-5" give nullopt. At most 18 characters are taken, which also keeps the value well inside
  // int64_t.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0 || text.size() > 18)
    return std::nullopt;
  return value;
}

ApiResult<ApiReply> committed(RequestContext& ctx, Transaction& tx, const AuditEntry& entry,
                              nlohmann::json data, int status) {
  // The audit entry goes into the same transaction as the change. If it cannot be written the
  // function returns before the commit, so no change is committed without its record.
  if (auto r = audit(ctx, tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.status = status;
  reply.data = std::move(data);
  return reply;
}

void add_routes(RouteRegistry& routes, ModuleServices& services,
                std::span<const AccountsRoute> table, AccountsHandler guard) {
  for (const auto& route : table) {
    // Each route keeps its own copies of the services, guard and handler, so the table need not
    // outlive this call. The lambda is mutable because handlers take the services by non-const
    // reference.
    routes.add(route.id, {[services, guard, handler = route.handler](
                              RequestContext& ctx) mutable -> ApiResult<ApiReply> {
                            if (guard != nullptr) {
                              // Only an error from the guard reaches the client; the reply of a
                              // guard that lets the call through is thrown away. A null guard
                              // leaves the route without this check.
                              if (auto refused = guard(ctx, services); !refused)
                                return refused;
                            }
                            return handler(ctx, services);
                          },
                          route.replayable});
  }
}

ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const AuditEntry& entry) {
  // The entry names the signed-in operator and the request, so ctx.actor must be set before any
  // handler gets here.
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

}  // namespace quvo::server::accounts
