// The configuration centre's six operations. Access is per domain, so the handlers check the
// domain's read or manage code themselves (the operation table names none for them).
#include <algorithm>

#include "audit.h"
#include "configuration/configuration.h"
#include "configuration/configuration_readiness.h"
#include "configuration/configuration_schema.h"
#include "configuration/configuration_store.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::configuration {
namespace {

// The permission codes of one caller, loaded per request by grants_of. The code "*" matches any
// permission asked for.
struct Grants {
  std::vector<std::string> codes;
  bool has(const std::string& code) const {
    return std::any_of(codes.begin(), codes.end(),
                       [&](const std::string& c) { return c == "*" || c == code; });
  }
  // The manage code includes reading, so an editor of a domain needs no separate read code.
  bool can_read(const DomainSchema& d) const {
    return has(permission_code(d.code, "read")) || has(permission_code(d.code, "manage"));
  }
  bool can_manage(const DomainSchema& d) const { return has(permission_code(d.code, "manage")); }
};

ApiError forbidden() {
  return make_error(403, "FORBIDDEN", "当前账号没有该配置域的访问权限");
}

// Serialises the data here and puts the finished text in the reply, which keeps the key order of
// Json. The replace handler turns invalid UTF-8 into replacement characters, where the default
// handler would throw.
ApiReply raw_reply(const Json& data) {
  ApiReply reply;
  reply.raw_data = std::make_shared<const std::string>(
      data.dump(-1, ' ', false, Json::error_handler_t::replace));
  return reply;
}

// Reads ctx.actor without a test, so it suits only operations that run with a signed-in caller.
ApiResult<Grants> grants_of(AuthService& auth, RequestContext& ctx) {
  auto codes = auth.permissions(ctx.db, ctx.actor->user_id);
  if (!codes)
    return std::unexpected(codes.error());
  return Grants{std::move(*codes)};
}

// The domain named by the path, readable (or manageable) by the caller.
ApiResult<const DomainSchema*> domain_for(AuthService& auth, RequestContext& ctx, bool manage) {
  // The lookup comes first, so an unknown code answers 404 whatever the caller may do, and a known
  // one without the right permission answers 403. On success the pointer is never null, which the
  // handlers rely on when they write **domain.
  const DomainSchema* domain = find_domain(ctx.route.param("code"));
  if (domain == nullptr)
    return std::unexpected(make_error(404, "CONFIGURATION_DOMAIN_NOT_FOUND", "配置域不存在"));
  auto grants = grants_of(auth, ctx);
  if (!grants)
    return std::unexpected(grants.error());
  if (manage ? !grants->can_manage(*domain) : !grants->can_read(*domain))
    return std::unexpected(forbidden());
  return domain;
}

// Checks no permission itself: both callers pass codes they have already found readable. It parses
// the list query, limits the rows to those codes and shapes each row for the reply.
ApiResult<ApiReply> history_page(RequestContext& ctx, const std::vector<std::string>& codes) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // The one sort key on offer is named after the time but orders by history number.
  static constexpr SortKey kSorts[] = {{"updatedAt", "h.history_no"}};
  auto request = read_list_request(query, kSorts, "updatedAt:desc");
  // Either the collected field errors or the missing request stops the call. If the errors give no
  // failure of their own but there is still no request, to_error() supplies the answer.
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(r ? errors.to_error() : r.error());
  // Builds one placeholder per code, so three codes give "?, ?, ?". The codes themselves are bound
  // as values and do not become part of the SQL text.
  std::string marks;
  std::vector<SqlValue> values;
  for (const auto& code : codes) {
    marks += marks.empty() ? "?" : ", ?";
    values.emplace_back(code);
  }
  // The row lambda below reads these columns by position, from 0 for history_no to 7 for settings.
  // A column added or moved here must be moved there as well.
  ListQuery list(
      "h.history_no, h.version, h.schema_version, h.domain_code, h.updated_by_name, "
      "h.updated_by_admin_id, h.updated_at, h.settings",
      "FROM configuration_history h");
  list.where("h.domain_code IN (" + marks + ")", std::move(values));
  auto page = list.run(ctx.db, *request, [](const Statement& row) {
    // Parsed with exceptions off: stored text that is not valid JSON yields a discarded value,
    // shown as an empty object, so one bad row does not fail the page.
    auto settings = nlohmann::json::parse(row.text_at(7), nullptr, false);
    return nlohmann::json{
        {"historyNo", row.int_at(0)},
        {"version", row.int_at(1)},
        {"schemaVersion", row.int_at(2)},
        {"domainCode", row.text_at(3)},
        {"updatedByNameSnapshot", row.text_at(4)},
        {"updatedByAdminId", row.is_null(5) ? nlohmann::json() : nlohmann::json(row.int_at(5))},
        {"updatedAtBusiness", iso_time(row.int_at(6))},
        {"settings", settings.is_discarded() ? nlohmann::json::object() : settings}};
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request, ListShape::kHistory);
}

// `reason` trimmed, 1 to 3,000 characters: a configuration change may be explained briefly.
std::optional<std::string> read_reason(const Json& body, FieldErrors& errors) {
  // contains() goes first because operator[] on a const object must not be used with a key that is
  // missing.
  if (!body.contains("reason") || !body["reason"].is_string()) {
    errors.add({"reason"}, "请填写本次修改原因");
    return std::nullopt;
  }
  std::string text = body["reason"].get<std::string>();
  size_t begin = text.find_first_not_of(" \t\r\n\f\v");
  size_t end = text.find_last_not_of(" \t\r\n\f\v");
  // Text of nothing but white space has no first character to find; it becomes empty and then
  // counts as missing.
  std::string trimmed = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
  size_t length = text_length(trimmed);
  if (length == 0) {
    errors.add({"reason"}, "请填写本次修改原因");
    return std::nullopt;
  }
  // Measured after trimming, so spaces around the reason do not count towards the limit.
  if (length > 3000) {
    errors.add({"reason"}, "原因最多 3000 个字");
    return std::nullopt;
  }
  return trimmed;
}

void register_routes(RouteRegistry& routes, ModuleServices& services) {
  // The handlers capture these references and run long after this function has returned, so the
  // services must live as long as the routes do.
  AuthService& auth = services.auth;
  FileStore& files = services.files;
  routes.add("configuration_admin_get_domains",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto grants = grants_of(auth, ctx);
               if (!grants)
                 return std::unexpected(grants.error());
               Json items = Json::array();
               for (const auto& domain : domain_schemas()) {
                 // Domains the caller cannot read are left out without an error. The 403 below
                 // comes only when none is left.
                 if (!grants->can_read(domain))
                   continue;
                 auto record = domain_record(ctx.db, domain);
                 if (!record)
                   return std::unexpected(record.error());
                 items.push_back(std::move(*record));
               }
               if (items.empty())
                 return std::unexpected(forbidden());
               return raw_reply(Json{{"items", std::move(items)}});
             }});

  routes.add("configuration_admin_get_domain",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto domain = domain_for(auth, ctx, false);
               if (!domain)
                 return std::unexpected(domain.error());
               auto record = domain_record(ctx.db, **domain);
               if (!record)
                 return std::unexpected(record.error());
               return raw_reply(*record);
             }});

  // Order matters in this handler: permission, then the input, then one transaction around the
  // change, the read-back and the audit entry, and the event last. As change and audit entry are
  // committed together, neither is kept without the other.
  routes.add(
      "configuration_admin_patch_domain",
      {[&auth, &events = services.events](RequestContext& ctx) -> ApiResult<ApiReply> {
        auto domain = domain_for(auth, ctx, true);
        if (!domain)
          return std::unexpected(domain.error());
        // Read again keeping key order: values are compared and stored as JSON text.
        Json body = Json::parse(ctx.body, nullptr, false);
        // A body that is no JSON object is treated as an empty one, so the checks below report the
        // missing reason and changes as field errors.
        if (body.is_discarded() || !body.is_object())
          body = Json::object();
        FieldErrors errors;
        Reader reader = Reader::body(ctx.json, errors);
        // Dereferenced further down without a test of its own, which relies on the reader adding a
        // field error whenever it returns no version.
        auto expected = reader.version("expectedVersion");
        auto reason = read_reason(body, errors);
        if (!body.contains("changes") || !body["changes"].is_object() || body["changes"].empty())
          errors.add({"changes"}, "当前没有需要保存的修改");
        // Asked once after the three checks, so the caller learns of a bad version, reason and
        // changes in one answer.
        if (auto r = errors.result(); !r)
          return std::unexpected(r.error());
        const Json& changes = body["changes"];
        AuditContext audit = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
        // One time for both the stored change and its audit entry, so the two can be matched.
        audit.at_ms = now_millis();
        Transaction tx(ctx.db);
        if (!tx.began())
          return std::unexpected(internal_failure(tx.error()));
        // The result holds the settings from before the change; the audit entry takes its old
        // values from it.
        auto before = apply_changes(ctx.db, **domain, *expected, changes,
                                    Changer{ctx.actor->user_id, audit.actor_name}, audit.at_ms);
        if (!before)
          return std::unexpected(before.error());
        // Read inside the transaction and after the change, so it carries the new version. The
        // same record serves the audit entry and the reply.
        auto record = domain_record(ctx.db, **domain);
        if (!record)
          return std::unexpected(record.error());
        nlohmann::json old_values = nlohmann::json::object();
        nlohmann::json new_values = nlohmann::json::object();
        // The audit entry gets the submitted keys and not the whole domain: changing
        // quoteExpiryMinutes from 40 to 45 records just 40 and 45 under that key. The trip through
        // text converts between the two JSON types, of which one keeps key order.
        for (const auto& [key, value] : changes.items()) {
          old_values[key] = nlohmann::json::parse((*before)[key].dump());
          new_values[key] = nlohmann::json::parse(value.dump());
        }
        AuditEntry entry{.module = "CONFIGURATION",
                         .action = "CONFIGURATION_DOMAIN_UPDATE",
                         .action_label = "修改配置域",
                         .target = {.type = "CONFIGURATION_DOMAIN",
                                    .label = (*domain)->name,
                                    .business_no = "",
                                    .document_id = (*domain)->code},
                         .reason = *reason,
                         .before = {{"version", *expected}, {"settings", std::move(old_values)}},
                         .after = {{"version", (*record)["version"].get<int64_t>()},
                                   {"settings", std::move(new_values)}}};
        if (auto r = record_audit(audit, tx, entry); !r)
          return std::unexpected(r.error());
        if (auto r = tx.commit(); !r)
          return std::unexpected(internal_failure(r.error()));
        // Readers that hold state from a setting (the realtime channel's mode) follow at once.
        DomainEvent changed;
        changed.type = kConfigurationChangedEvent;
        changed.payload = {{"domain", (*domain)->code}};
        ApiReply reply = raw_reply(*record);
        reply.after_reply = then_publish(nullptr, events, std::move(changed));
        return reply;
      }});

  routes.add("configuration_admin_get_history",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto grants = grants_of(auth, ctx);
               if (!grants)
                 return std::unexpected(grants.error());
               // The history spans the domains this caller may read, so two callers can see
               // different pages. The empty list is refused before history_page would build a
               // condition without any code.
               std::vector<std::string> readable;
               for (const auto& domain : domain_schemas()) {
                 if (grants->can_read(domain))
                   readable.push_back(domain.code);
               }
               if (readable.empty())
                 return std::unexpected(forbidden());
               return history_page(ctx, readable);
             }});

  routes.add("configuration_admin_get_domain_history",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto domain = domain_for(auth, ctx, false);
               if (!domain)
                 return std::unexpected(domain.error());
               // The same page as above, narrowed to the one domain that domain_for has checked.
               return history_page(ctx, {(*domain)->code});
             }});

  // The operation table already requires configuration.readiness.read.
  routes.add("configuration_admin_get_readiness",
             {[&files](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto report = readiness_report(ctx.db, files);
               if (!report)
                 return std::unexpected(internal_failure("readiness: " + report.error()));
               return raw_reply(*report);
             }});
}

}  // namespace

// Gives the file-local function above a name that other files can call; the module has a
// register_routes of its own.
void register_configuration_routes(RouteRegistry& routes, ModuleServices& services) {
  register_routes(routes, services);
}

}  // namespace quvo::server::configuration
