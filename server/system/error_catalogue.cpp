/*
 * Holds the default texts of API errors in a fixed table and lets administrators replace them with
 * their own, kept in the database. Reads join the two: an entry from entries() is matched by
 * message_key with a row of error_message_overrides, and a missing row or a null custom_message
 * means the default applies. Writes go through change_message, which checks the text, raises the
 * version and records history and audit in one transaction. When an error is answered,
 * apply_error_override swaps in the custom text and fills its variables. The tables from
 * create_error_message_schema must exist before the routes are used.
 */
#include "system/error_catalogue.h"

#include <algorithm>
#include <array>
#include <regex>

#include "audit.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "system/dictionary_rules.h"
#include "versions.h"

namespace quvo::server::system {
namespace {

// Declared per module, in the order the catalogue lists them.
const std::vector<ErrorMessageEntry>& entries() {
  // Built on the first call and never changed afterwards, so the pointers and spans handed out by
  // the lookups below stay valid. Overrides and history are stored under a key derived from the
  // code, so renaming a code here cuts it off from its saved rows.
  static const std::vector<ErrorMessageEntry> all = {
      // Requests in general.
      {"common", "VALIDATION_ERROR", 400, "请求参数校验失败，请检查后重试"},
      {"common", "INVALID_JSON", 400, "请求正文不是有效的 JSON"},
      {"common", "ROUTE_NOT_FOUND", 404, "请求的资源不存在"},
      {"common", "METHOD_NOT_ALLOWED", 405, "请求方法不受支持，请确认后端版本与接口地址"},
      {"common", "IDEMPOTENCY_KEY_REUSED", 409, "该幂等键已用于内容不同的请求，请刷新后重试"},
      {"common", "IDEMPOTENCY_IN_PROGRESS", 409, "相同的请求正在处理中，请稍后查看结果"},
      {"common", "PAYLOAD_TOO_LARGE", 413, "请求正文过大"},
      {"common",
       "EXPORT_ROW_LIMIT_EXCEEDED",
       422,
       "导出记录超过单次导出上限 {{limit}} 行，请缩小筛选范围",
       {"limit", "total"}},
      {"common", "RATE_LIMITED", 429, "请求过于频繁，请稍后重试"},
      {"common", "INTERNAL_ERROR", 500, "服务暂时不可用，请稍后重试"},
      {"common", "NOT_IMPLEMENTED", 501, "该接口在本地服务中尚未实现"},
      {"common", "DATABASE_UNAVAILABLE", 503, "服务暂时不可用，请稍后重试"},
      {"common", "SERVER_BUSY", 503, "服务繁忙，请稍后重试"},
      {"common", "SERVICE_UNAVAILABLE", 503, "服务暂时不可用，请稍后重试"},
      // Sign-in and sessions.
      {"auth", "INVALID_CREDENTIALS", 400, "账号或密码错误"},
      {"auth", "EMAIL_INVALID", 400, "请填写有效的管理员邮箱"},
      {"auth", "NAME_INVALID", 400, "请填写 1-50 个字符的名字"},
      {"auth", "PASSWORD_WEAK", 400, "密码需为 8-72 字节，并同时包含大写字母、小写字母和数字"},
      {"auth", "INVITATION_INVALID", 400, "邀请令牌无效或已过期"},
      {"auth", "RESET_TOKEN_INVALID", 400, "密码重置令牌无效或已过期"},
      {"auth", "UNAUTHORIZED", 401, "登录状态已失效，请重新登录"},
      {"auth", "REFRESH_TOKEN_INVALID", 401, "登录状态已失效，请重新登录"},
      {"auth", "FORBIDDEN", 403, "当前账号没有操作权限"},
      {"auth", "USER_NOT_FOUND", 404, "管理员不存在"},
      {"auth", "ADMIN_ALREADY_REGISTERED", 409, "系统已存在超级管理员，无法再次初始化"},
      {"auth", "EMAIL_TAKEN", 409, "该邮箱已被其他管理员使用"},
      {"auth",
       "LOGIN_RATE_LIMITED",
       429,
       "登录失败次数过多，请在 {{retryAfter}} 秒后再试",
       {"retryAfter"},
       {"retryAfter"}},
      {"auth", "PASSWORD_RESET_RATE_LIMITED", 429, "请求过于频繁，请稍后重试", {"retryAfter"}},
      // Request encryption.
      {"api-encryption", "API_ENCRYPTION_BODY_UNSUPPORTED", 400,
       "加密协议 v1 只支持 JSON 请求正文"},
      {"api-encryption", "API_ENCRYPTION_EXPIRED", 400, "加密请求已过期，请重试"},
      {"api-encryption", "API_ENCRYPTION_KEY_ID_INVALID", 400, "加密密钥已更新，请重试"},
      {"api-encryption", "API_ENCRYPTION_INVALID", 400, "加密请求无法解密"},
      {"api-encryption", "API_ENCRYPTION_REPLAYED", 409, "该加密请求已处理，请勿重复提交"},
      {"api-encryption", "API_ENCRYPTION_REQUIRED", 426, "接口需要启用加密协议", {"operationId"}},
      {"api-encryption", "API_ENCRYPTION_POLICY_NOT_FOUND", 404, "接口加密策略不存在"},
      {"api-encryption", "API_ENCRYPTION_POLICY_LOCKED", 409, "该策略由系统协议锁定，无法修改"},
      {"api-encryption",
       "API_ENCRYPTION_POLICY_VERSION_CONFLICT",
       409,
       "数据已被其他操作更新，请刷新后重试",
       {"currentVersion", "expectedVersion"}},
      {"api-encryption", "API_ENCRYPTION_POLICY_UNAVAILABLE", 503,
       "接口加密策略暂时无法读取，请稍后重试"},
      // Files.
      {"files", "FILE_EMPTY", 400, "文件内容为空"},
      {"files", "FILE_LINK_EXPIRED", 403, "文件访问链接已过期"},
      {"files", "FILE_LINK_INVALID", 403, "文件访问链接无效"},
      {"files", "FILE_NOT_FOUND", 404, "文件不存在"},
      {"files", "FILE_CONTENT_MISSING", 410, "文件内容已不可用"},
      {"files", "FILE_TOO_LARGE", 413, "文件超过大小上限"},
      {"files", "FILE_TYPE_NOT_ALLOWED", 415, "不支持该文件类型"},
      {"files", "RANGE_NOT_SATISFIABLE", 416, "请求的文件范围无效"},
      // Dictionaries.
      {"dictionary", "DICTIONARY_NOT_FOUND", 404, "字典不存在"},
      {"dictionary", "DICTIONARY_ITEM_NOT_FOUND", 404, "字典项不存在"},
      {"dictionary", "DICTIONARY_ALREADY_EXISTS", 409, "字典编码已存在"},
      {"dictionary", "DICTIONARY_ITEM_ALREADY_EXISTS", 409, "字典值已存在"},
      {"dictionary", "DICTIONARY_LOCKED", 409, "该字典由系统源码维护，不可修改"},
      {"dictionary", "DICTIONARY_ITEM_STATUS_CONFLICT", 409, "字典项当前状态不允许该变更"},
      {"dictionary",
       "DICTIONARY_VERSION_CONFLICT",
       409,
       "数据已被其他操作更新，请刷新后重试",
       {"currentVersion", "expectedVersion"}},
      // Error messages.
      {"error-message", "ERROR_MESSAGE_NOT_FOUND", 404, "错误提示不存在"},
      {"error-message", "ERROR_MESSAGE_NOT_CUSTOMIZED", 409, "该文案当前即为代码默认文案"},
      {"error-message",
       "CONFIGURATION_VERSION_CONFLICT",
       409,
       "数据已被其他操作更新，请刷新后重试",
       {"currentVersion", "expectedVersion"}},
      // Audit, operations and the outbox.
      {"system", "BUSINESS_USER_NOT_FOUND", 404, "未找到该业务用户"},
      {"system", "OUTBOX_EVENT_NOT_FOUND", 404, "事件不存在"},
      {"system", "OUTBOX_EVENT_NOT_DEAD", 409, "只有投递失败的事件可以重试"},
      // Announcements.
      {"notification", "ANNOUNCEMENT_NOT_FOUND", 404, "公告不存在"},
      {"notification", "PUSH_INSTALLATION_NOT_FOUND", 404, "推送设备不存在"},
      {"notification", "ANNOUNCEMENT_STATE_CONFLICT", 409, "公告当前状态不允许该操作"},
      {"notification", "ANNOUNCEMENT_EXPIRED", 409, "公告已过期，不能发布"},
      // Order detail.
      {"orders", "ORDER_SERVICE_VALUE_NOT_FOUND", 404, "该订单没有这项下单资料"},
      {"orders", "ORDER_SERVICE_VALUE_NOT_SENSITIVE", 409, "该下单资料不是可查看的敏感字段"},
      {"notification",
       "ORDER_VERSION_CONFLICT",
       409,
       "数据已被其他操作更新，请刷新后重试",
       {"currentVersion", "expectedVersion"}},
  };
  return all;
}

// The first text of each pair must equal what error_type returns; an entry whose type is not
// listed here would appear under no category.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kTypes = {{
    {"VALIDATION", "参数校验"},
    {"AUTHENTICATION", "登录认证"},
    {"PERMISSION", "权限"},
    {"BUSINESS", "业务规则"},
    {"SYSTEM", "系统"},
}};

// Matched to kTypes by position in list_types, so both arrays need the same length and order.
constexpr std::string_view kTypeDescriptions[] = {
    "请求参数与格式校验失败时返回的提示", "登录、会话与令牌相关的提示",
    "缺少权限或访问被拒绝时的提示",       "业务规则、状态流转与版本冲突的提示",
    "服务繁忙、依赖不可用等系统提示",
};

// Copies the text between placeholders and puts a value in place of each one. With
// retry_after_seconds at 30, "{{retryAfter}} 秒" becomes "30 秒". Output goes to a separate string,
// so a value that itself contains braces is not expanded again, and a name with no value is
// replaced by nothing.
std::string fill_variables(std::string text, const ApiError& error) {
  static const std::regex variable(R"(\{\{([A-Za-z][A-Za-z0-9]*)\}\})");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), variable);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, static_cast<size_t>(it->position()) - last);
    std::string name = (*it)[1];
    std::string value;
    // The dedicated field wins for retryAfter; when it is zero or less, the name is looked up in
    // details like the others.
    if (name == "retryAfter" && error.retry_after_seconds > 0) {
      value = std::to_string(error.retry_after_seconds);
    } else if (error.details.is_object() && error.details.contains(name)) {
      const auto& v = error.details[name];
      // Strings go in without JSON quotes, numbers and booleans as their JSON text; an object or
      // array leaves the place empty.
      value = v.is_string() ? v.get<std::string>() : v.is_primitive() ? v.dump() : "";
    }
    out += value;
    last = static_cast<size_t>(it->position() + it->length());
  }
  return out + text.substr(last);
}

struct StoredOverride {
  std::optional<std::string> custom;
  // Equals the version that change_message inserts for a new row, so a message nobody has changed
  // already shows the number its first change will start from.
  int64_t version = 1;
  std::optional<std::string> updated_by;
  std::optional<int64_t> updated_at;
  std::optional<std::string> reason;
};

ApiResult<StoredOverride> load_override(Database& db, const std::string& key) {
  auto find = db.prepare(
      "SELECT custom_message, version, updated_by_name, updated_at, reason "
      "FROM error_message_overrides WHERE message_key = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, key);
  StoredOverride stored;
  // step() gives false both for no row and for a failure, so error() decides. No row is a normal
  // case and returns the defaults of StoredOverride.
  if (find->step()) {
    stored.custom = find->optional_text_at(0);
    stored.version = find->int_at(1);
    stored.updated_by = find->optional_text_at(2);
    if (!find->is_null(3))
      stored.updated_at = find->int_at(3);
    stored.reason = find->optional_text_at(4);
  } else if (!find->error().empty()) {
    return std::unexpected(internal_failure(find->error()));
  }
  return stored;
}

nlohmann::json variables_json(const std::vector<std::string_view>& names) {
  // Starts as an array explicitly, because a default json value is null and an empty list would
  // then reach the client as null instead of [].
  nlohmann::json out = nlohmann::json::array();
  for (auto name : names)
    out.push_back(name);
  return out;
}

// Joins one entry with its override. A row that was reset still exists and keeps its raised
// version, but its custom text is empty, so customized is false and the default becomes
// effectiveMessage. Placeholders stay unfilled here, as the reader is editing the template.
nlohmann::json row_json(const ErrorMessageEntry& entry, const StoredOverride& stored, bool detail) {
  nlohmann::json row = {
      {"messageKey", message_key(entry.code)},
      {"code", entry.code},
      {"httpStatus", entry.status},
      {"type", error_type(entry)},
      {"defaultMessage", entry.default_message},
      {"effectiveMessage", stored.custom ? *stored.custom : std::string(entry.default_message)},
      {"customized", stored.custom.has_value()},
      {"version", stored.version},
      {"updatedAtBusiness",
       stored.updated_at ? nlohmann::json(iso_time(*stored.updated_at)) : nlohmann::json()}};
  // Lists leave these fields out; the detail view and the reply to a change include them, with
  // null for what was never set.
  if (detail) {
    row["customMessage"] = stored.custom ? nlohmann::json(*stored.custom) : nlohmann::json();
    row["allowedVariables"] = variables_json(entry.allowed_variables);
    row["requiredVariables"] = variables_json(entry.required_variables);
    row["updatedByNameSnapshot"] =
        stored.updated_by ? nlohmann::json(*stored.updated_by) : nlohmann::json();
    row["reason"] = stored.reason ? nlohmann::json(*stored.reason) : nlohmann::json();
  }
  return row;
}

// Loads the overrides in one query for the handlers that walk the whole catalogue, which saves a
// query per entry.
ApiResult<std::map<std::string, StoredOverride>> all_overrides(Database& db) {
  auto list = db.prepare(
      "SELECT message_key, custom_message, version, updated_by_name, updated_at, reason "
      "FROM error_message_overrides");
  if (!list)
    return std::unexpected(internal_failure(list.error()));
  std::map<std::string, StoredOverride> out;
  while (list->step()) {
    StoredOverride stored;
    stored.custom = list->optional_text_at(1);
    stored.version = list->int_at(2);
    stored.updated_by = list->optional_text_at(3);
    if (!list->is_null(4))
      stored.updated_at = list->int_at(4);
    stored.reason = list->optional_text_at(5);
    out[list->text_at(0)] = std::move(stored);
  }
  // A failed step ends the loop just as the last row does. Without this test a partly read map
  // would pass for a complete one, and customized messages would show as defaults.
  if (!list->error().empty())
    return std::unexpected(internal_failure(list->error()));
  return out;
}

// On success the pointer is not null, so callers unwrap twice, as in **entry: once for the result
// and once for the pointer.
ApiResult<const ErrorMessageEntry*> entry_of(RequestContext& ctx) {
  const auto* entry = find_error_by_key(ctx.route.param("messageKey"));
  if (entry == nullptr)
    return std::unexpected(make_error(404, "ERROR_MESSAGE_NOT_FOUND", "错误提示不存在"));
  return entry;
}

// Reads the row afresh through db. Called inside an open transaction on the same database, as
// change_message does, it reports the new text and version before they are committed.
ApiResult<ApiReply> detail_reply(Database& db, const ErrorMessageEntry& entry) {
  auto stored = load_override(db, message_key(entry.code));
  if (!stored)
    return std::unexpected(stored.error());
  ApiReply reply;
  reply.data = row_json(entry, *stored, true);
  return reply;
}

ApiResult<ApiReply> list_types(RequestContext& ctx) {
  auto overrides = all_overrides(ctx.db);
  if (!overrides)
    return std::unexpected(overrides.error());
  nlohmann::json items = nlohmann::json::array();
  for (size_t i = 0; i < kTypes.size(); ++i) {
    int total = 0, customized = 0;
    // Walks the catalogue once per type and counts entries, not database rows, so a saved row
    // whose code has left the catalogue does not affect the numbers.
    for (const auto& entry : entries()) {
      if (error_type(entry) != kTypes[i].first)
        continue;
      ++total;
      auto it = overrides->find(message_key(entry.code));
      // The condition covers both tests: the row must exist and must hold a custom text, since a
      // reset leaves a row without one.
      customized += it != overrides->end() && it->second.custom ? 1 : 0;
    }
    items.push_back({{"type", kTypes[i].first},
                     {"name", kTypes[i].second},
                     {"description", kTypeDescriptions[i]},
                     {"total", total},
                     {"customized", customized}});
  }
  ApiReply reply;
  reply.data = {{"items", std::move(items)}};
  return reply;
}

ApiResult<ApiReply> list_messages(RequestContext& ctx) {
  std::string type = ctx.route.param("type");
  // An unknown type is answered with 404 before the query parameters are looked at.
  bool known = std::any_of(kTypes.begin(), kTypes.end(), [&](auto& t) { return t.first == type; });
  if (!known)
    return std::unexpected(make_error(404, "ERROR_MESSAGE_NOT_FOUND", "错误提示分类不存在"));
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kSorts[] = {{"code", "code"}};
  auto request = read_list_request(query, kSorts, "code");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto customized = query.boolean("customized", Presence::kOptional);
  // request is dereferenced further down without a check of its own, so this return has to stay
  // ahead of that use.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto overrides = all_overrides(ctx.db);
  if (!overrides)
    return std::unexpected(overrides.error());
  std::string needle = keyword ? to_lower(*keyword) : "";
  std::vector<nlohmann::json> matches;
  for (const auto& entry : entries()) {
    if (error_type(entry) != type)
      continue;
    auto it = overrides->find(message_key(entry.code));
    // An entry without a row gets a default StoredOverride, so the code below needs no special
    // case for it.
    StoredOverride stored = it != overrides->end() ? it->second : StoredOverride{};
    // Three cases: without the parameter both kinds pass, true keeps customized messages and false
    // keeps those on their default.
    if (customized && *customized != stored.custom.has_value())
      continue;
    nlohmann::json row = row_json(entry, stored, false);
    if (!needle.empty()) {
      // The line breaks keep a keyword from matching across the end of one field and the start of
      // the next. The default text is searched even when a custom one replaces it, so a message
      // can be found by either wording.
      std::string haystack =
          to_lower(row["messageKey"].get<std::string>() + "\n" + std::string(entry.code) + "\n" +
                   std::string(entry.default_message) + "\n" + stored.custom.value_or(""));
      if (haystack.find(needle) == std::string::npos)
        continue;
    }
    matches.push_back(std::move(row));
  }
  ListQuery::Page page;
  // Counts the matches before paging. Paging happens in memory because the list comes from the
  // table in code: page 2 with 20 rows starts at index 20 and ends at 39, and a page past the end
  // has no rows but the same total.
  page.total = static_cast<int64_t>(matches.size());
  auto from = static_cast<size_t>((request->page - 1) * request->page_size);
  for (size_t i = from; i < matches.size() && i < from + static_cast<size_t>(request->page_size);
       ++i)
    page.rows.push_back(std::move(matches[i]));
  return list_reply(std::move(page), *request, ListShape::kHistory);
}

ApiResult<ApiReply> get_message(RequestContext& ctx) {
  auto entry = entry_of(ctx);
  if (!entry)
    return std::unexpected(entry.error());
  return detail_reply(ctx.db, **entry);
}

// Saves or resets one message: version check, the new text, its history entry and the audit
// entry, all in the command's transaction.
ApiResult<ApiReply> change_message(RequestContext& ctx, bool reset) {
  auto entry = entry_of(ctx);
  if (!entry)
    return std::unexpected(entry.error());
  // Problems are gathered here and reported together, so an operator sees a bad text and a bad
  // reason in one reply.
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  // Stays empty for a reset, and the steps below rely on that: an empty value clears the custom
  // text, goes into history and audit as null, and makes the default the effective text.
  std::optional<std::string> text;
  if (!reset) {
    // The limit is wide on purpose of order: the real one, 2 to 300 characters, is applied by
    // check_error_override, whose own message then reaches the operator.
    auto raw = body.text("customMessage", {.required = true, .max_chars = 100000});
    if (raw) {
      auto problem =
          check_error_override(*raw, (*entry)->allowed_variables, (*entry)->required_variables);
      if (problem)
        errors.add({"customMessage"}, *problem);
      else
        text = trim(*raw);
    }
  }
  std::optional<std::string> reason;
  // A missing reason, one that is not a string and one of the wrong length all leave reason empty
  // and so lead to the same error. Length is counted after trimming, so spaces cannot make up the
  // five characters.
  if (ctx.json.is_object() && ctx.json.contains("reason") && ctx.json["reason"].is_string()) {
    std::string trimmed = trim(ctx.json["reason"].get<std::string>());
    size_t length = utf16_length(trimmed);
    if (length >= 5 && length <= 3000)
      reason = trimmed;
  }
  if (!reason)
    errors.add({"reason"}, "变更原因需为 5～3000 字");
  // Below this point expected and reason are dereferenced without a test, and a text that failed
  // its check must not go on to be saved.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());

  std::string key = message_key((*entry)->code);
  // The returns between here and commit leave the work uncommitted, including the inserted row and
  // the raised version.
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  // Makes sure there is a row whose version can be checked and raised. IGNORE leaves an existing
  // row as it is, so repeated changes do not set its version back to 1.
  auto ensure = ctx.db.prepare(
      "INSERT OR IGNORE INTO error_message_overrides(message_key, version) VALUES(?1, 1)");
  if (!ensure)
    return std::unexpected(internal_failure(ensure.error()));
  if (auto r = ensure->bind(1, key).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Read before the version is raised, so that the audit entry shows the old text with the old
  // version.
  auto before = load_override(ctx.db, key);
  if (!before)
    return std::unexpected(before.error());
  static constexpr VersionedTable kOverrides{"error_message_overrides", "message_key",
                                             kConfigurationVersionConflict,
                                             "ERROR_MESSAGE_NOT_FOUND", "错误提示不存在"};
  // Compares with the version the client last saw, so two operators editing the same message
  // cannot silently overwrite each other. The number returned goes into history and audit.
  auto version = bump_version(ctx.db, kOverrides, key, *expected);
  if (!version)
    return std::unexpected(version.error());
  // Placed after the version check, so a client with old data hears of the conflict first.
  // Returning here also drops the raised version, because nothing has been committed.
  if (reset && !before->custom) {
    return std::unexpected(
        make_error(409, "ERROR_MESSAGE_NOT_CUSTOMIZED", "该文案当前即为代码默认文案"));
  }
  // Supplies one name and one time for the override row and the history entry, and is passed to
  // the audit entry as well, so the three records agree.
  AuditContext who = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  // Leaves version out, since bump_version has already dealt with it.
  auto update = ctx.db.prepare(
      "UPDATE error_message_overrides SET custom_message = ?2, updated_by_name = ?3, "
      "updated_at = ?4, reason = ?5 WHERE message_key = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, key).bind(2, text).bind(3, who.actor_name).bind(4, who.at_ms).bind(5, *reason);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  std::string effective = text.value_or(std::string((*entry)->default_message));
  // The number is built from the highest id plus one, padded to eight digits: an empty table gives
  // EMH00000001, and a highest id of 41 gives EMH00000042. The UNIQUE column makes a duplicate
  // number fail the insert, and with it the change.
  auto history = ctx.db.prepare(
      "INSERT INTO error_message_history(history_no, message_key, action, version, "
      "updated_by_name, updated_at, custom_message, default_message, effective_message, reason, "
      "request_id) VALUES((SELECT 'EMH' || printf('%08d', COALESCE(MAX(id), 0) + 1) FROM "
      "error_message_history), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  if (!history)
    return std::unexpected(internal_failure(history.error()));
  // The default and effective texts are copied into the entry, so old history still reads as it
  // did after a default in the catalogue is reworded.
  history->bind(1, key)
      .bind(2, reset ? "RESET" : "OVERRIDE")
      .bind(3, *version)
      .bind(4, who.actor_name)
      .bind(5, who.at_ms)
      .bind(6, text)
      .bind(7, (*entry)->default_message)
      .bind(8, effective)
      .bind(9, *reason)
      .bind(10, ctx.request_id);
  if (auto r = history->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  AuditEntry audit{.module = "ERROR_MESSAGE",
                   .action = reset ? "ERROR_MESSAGE_RESET" : "ERROR_MESSAGE_OVERRIDE",
                   .action_label = reset ? "恢复默认错误文案" : "覆盖错误文案",
                   .target = {.type = "ERROR_MESSAGE",
                              .label = std::string((*entry)->code),
                              .business_no = key,
                              .document_id = key},
                   .reason = *reason,
                   .before = {{"customMessage",
                               before->custom ? nlohmann::json(*before->custom) : nlohmann::json()},
                              {"version", before->version}},
                   .after = {{"customMessage", text ? nlohmann::json(*text) : nlohmann::json()},
                             {"version", *version}}};
  // Receives the open transaction, so a change whose audit entry fails is not committed.
  if (auto r = record_audit(who, tx, audit); !r)
    return std::unexpected(r.error());
  // Built before the commit: if reading the row back fails, the change is dropped and not saved
  // behind an error reply.
  auto reply = detail_reply(ctx.db, **entry);
  if (!reply)
    return reply;
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply;
}

ApiResult<ApiReply> message_history(RequestContext& ctx) {
  auto entry = entry_of(ctx);
  if (!entry)
    return std::unexpected(entry.error());
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kSorts[] = {{"newest", "id DESC"}};
  auto request = read_list_request(query, kSorts, "newest");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Sets the order directly. Ids grow with each insert, so the latest change comes first even when
  // two share a timestamp.
  request->order_by = "id DESC";
  ListQuery list(
      "history_no, action, version, updated_by_name, updated_at, custom_message, "
      "default_message, effective_message, reason, request_id",
      "FROM error_message_history");
  list.where("message_key = ?", {message_key((*entry)->code)});
  // The indexes follow the column list given to ListQuery above, so a column added there in the
  // middle shifts the ones after it. custom_message is the only one of these columns that may be
  // null, as it is for a RESET entry.
  auto page = list.run(ctx.db, *request, [](const Statement& row) {
    return nlohmann::json{
        {"historyNo", row.text_at(0)},
        {"action", row.text_at(1)},
        {"version", row.int_at(2)},
        {"updatedByNameSnapshot", row.text_at(3)},
        {"updatedAtBusiness", iso_time(row.int_at(4))},
        {"customMessage", row.is_null(5) ? nlohmann::json() : nlohmann::json(row.text_at(5))},
        {"defaultMessage", row.text_at(6)},
        {"effectiveMessage", row.text_at(7)},
        {"reason", row.text_at(8)},
        {"requestId", row.text_at(9)}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request, ListShape::kHistory);
}

}  // namespace

// A view of the static table, valid for the life of the program; nothing is copied.
std::span<const ErrorMessageEntry> error_catalogue() {
  return entries();
}

// Turns a code into its public and stored key: ORDER_VERSION_CONFLICT becomes
// order.version.conflict. Routes, override rows and history all use this form, so changing the
// rule would orphan the stored rows.
std::string message_key(std::string_view code) {
  std::string key = to_lower(code);
  std::replace(key.begin(), key.end(), '_', '.');
  return key;
}

// Derives the key of each entry in turn and returns the first that matches exactly, or null. Keys
// are lower-case, so a key typed in capitals is not found.
const ErrorMessageEntry* find_error_by_key(std::string_view key) {
  for (const auto& entry : entries()) {
    if (message_key(entry.code) == key)
      return &entry;
  }
  return nullptr;
}

const ErrorMessageEntry* find_error_by_code(std::string_view code) {
  for (const auto& entry : entries()) {
    if (entry.code == code)
      return &entry;
  }
  return nullptr;
}

// Derives the category from the HTTP status alone. Statuses not named here, such as 404, 409 and
// 422, count as BUSINESS, except 429 and those from 500 up, which count as SYSTEM.
std::string_view error_type(const ErrorMessageEntry& entry) {
  switch (entry.status) {
    case 400:
    case 413:
    case 415:
    case 416:
      return "VALIDATION";
    case 401:
      return "AUTHENTICATION";
    case 403:
      return "PERMISSION";
    default:
      return entry.status >= 500 || entry.status == 429 ? "SYSTEM" : "BUSINESS";
  }
}

// Returns nullopt for an acceptable text, otherwise the message for the first rule it breaks.
// Length, Chinese content, forbidden characters, variables and technical words are tested in that
// order. Both raw and the saved text are trimmed, so the text judged here is the one stored.
std::optional<std::string> check_error_override(std::string_view raw,
                                                std::span<const std::string_view> allowed,
                                                std::span<const std::string_view> required) {
  std::string text = trim(raw);
  size_t length = utf16_length(text);
  if (length < 2 || length > 300)
    return "覆盖文案需为 2～300 字";
  bool chinese = false, control = false;
  // U+3400..U+9FFF in UTF-8: E3 90 80 .. E9 BF BF.
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // In UTF-8 the bytes of a multi-byte character are 0x80 or higher, so these comparisons cannot
    // hit part of a Chinese character.
    control |= c <= 31 || c == 127 || c == '<' || c == '>';
    if (c >= 0xE3 && c <= 0xE9 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      // Lead byte E3 also covers U+3000 to U+33FF, so its second byte must be 0x90 or more. The
      // mark "、" (E3 80 81) therefore does not count as Chinese, while "中" (E4 B8 AD) does.
      chinese |= c > 0xE3 || next >= 0x90;
    }
  }
  if (!chinese)
    return "覆盖文案必须包含自然语言中文";
  if (control)
    return "覆盖文案不能包含换行、控制字符或 HTML 标签";
  // Must stay the same pattern as in fill_variables; otherwise a placeholder could pass this check
  // and then be shown unfilled.
  static const std::regex variable(R"(\{\{([A-Za-z][A-Za-z0-9]*)\}\})");
  std::vector<std::string> used, disallowed;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), variable);
       it != std::sregex_iterator(); ++it) {
    std::string name = (*it)[1];
    // Keeps each name once, in order of first use, so the error below does not repeat it.
    if (std::find(used.begin(), used.end(), name) == used.end())
      used.push_back(name);
  }
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names)
      out += (out.empty() ? "" : "、") + name;
    return out;
  };
  for (const auto& name : used) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      disallowed.push_back(name);
  }
  if (!disallowed.empty())
    return "存在未允许的模板变量：" + join(disallowed);
  std::vector<std::string> missing;
  // Required names are looked up among the used ones, so a new wording cannot lose a value the
  // message has to carry.
  for (auto name : required) {
    if (std::find(used.begin(), used.end(), name) == used.end())
      missing.emplace_back(name);
  }
  if (!missing.empty())
    return "必须保留模板变量：" + join(missing);
  // Placeholders are swapped for a Chinese sample before the search for technical words, because a
  // permitted name such as retryAfter would itself match the identifier pattern.
  std::string plain = std::regex_replace(text, variable, "示例值");
  static const std::regex technical(
      R"(\b(sql|sqlstate|select|insert|update|delete|constraint|exception|stack|trace|repository|database|postgres|mysql|redis|undefined|null|nan|payload|field|status|decision|operationid|idempotency|outbox)\b)",
      std::regex::ECMAScript | std::regex::icase);
  // Matches orderId, OrderId, order_id, order.version and runs of three or more capitals: "API" is
  // refused, "ID" passes. The shapes depend on letter case, so this pattern is case-sensitive,
  // unlike the other two.
  static const std::regex identifier(
      R"(\b([a-z]+[A-Z][A-Za-z0-9]*|[A-Z][a-z]+[A-Z][A-Za-z0-9]*|[A-Z][A-Z0-9_]{2,}|[a-z][a-z0-9]*_[a-z0-9_]*|[a-z]+(\.[a-z]+)+)\b)");
  static const std::regex path(R"(/(srv|app|home|users|var|etc|tmp)/)",
                               std::regex::ECMAScript | std::regex::icase);
  if (std::regex_search(plain, technical) || std::regex_search(plain, identifier) ||
      std::regex_search(plain, path))
    return "覆盖文案不能包含错误码、内部字段名、路径或技术词";
  return std::nullopt;
}

// Works on an error already on its way to the client, so failure here is not reported: with an
// unknown code, a failed query or no custom text, the message stays as the caller set it. Only a
// custom text has its variables filled here.
void apply_error_override(Database& db, ApiError& error) {
  const auto* entry = find_error_by_code(error.code);
  if (entry == nullptr)
    return;
  auto find =
      db.prepare("SELECT custom_message FROM error_message_overrides WHERE message_key = ?1");
  if (!find)
    return;
  find->bind(1, message_key(entry->code));
  if (find->step() && !find->is_null(0))
    error.message = fill_variables(find->text_at(0), error);
}

// May run again on an existing database, but IF NOT EXISTS means that a column added here does not
// reach tables already created. The index covers the history query, which filters by message_key
// and sorts by id.
std::expected<void, std::string> create_error_message_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS error_message_overrides (
  message_key TEXT PRIMARY KEY,
  custom_message TEXT,
  version INTEGER NOT NULL DEFAULT 1,
  updated_by_name TEXT,
  updated_at INTEGER,
  reason TEXT);
CREATE TABLE IF NOT EXISTS error_message_history (
  id INTEGER PRIMARY KEY,
  history_no TEXT NOT NULL UNIQUE,
  message_key TEXT NOT NULL,
  action TEXT NOT NULL,
  version INTEGER NOT NULL,
  updated_by_name TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  custom_message TEXT,
  default_message TEXT NOT NULL,
  effective_message TEXT NOT NULL,
  reason TEXT NOT NULL,
  request_id TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS error_message_history_key ON error_message_history(message_key, id);
)sql");
}

// Saving and resetting share change_message and differ only in its flag, which the two lambdas fix
// because a handler receives nothing but the request context.
void register_error_message_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("error_message_admin_get_types", {list_types});
  routes.add("error_message_admin_get_messages", {list_messages});
  routes.add("error_message_admin_get_message", {get_message});
  routes.add("error_message_admin_patch_message",
             {[](RequestContext& ctx) { return change_message(ctx, false); }});
  routes.add("error_message_admin_post_reset",
             {[](RequestContext& ctx) { return change_message(ctx, true); }});
  routes.add("error_message_admin_get_history", {message_history});
}

}  // namespace quvo::server::system
