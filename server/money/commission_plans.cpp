// Commission plans and provider bindings. One enabled plan is the default: the flag moves to
// another plan in one transaction and is never simply taken away.
#include "money/commission_plans.h"

#include "audit.h"
#include "crypto.h"
#include "demo_world.h"
#include "list_page.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server::money {
namespace {

// Used as the conflict code of kPlans only; kProviders carries a different one, so a stale plan
// version and a stale provider version are told apart by code.
constexpr std::string_view kPlanConflict = "COMMISSION_RATE_PLAN_VERSION_CONFLICT";
constexpr VersionedTable kPlans{"commission_rate_plans", "id", kPlanConflict,
                                "COMMISSION_RATE_PLAN_NOT_FOUND", "佣金方案不存在"};
// The provider profile's version, with the code the provider pages reload on.
constexpr VersionedTable kProviders{"service_providers", "id", kOrderVersionConflict,
                                    "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"};

// The same two values stand in the CHECK on commission_rate_plans.status, so a new status has to
// be added in both places.
const std::vector<std::string> kStatuses = {"ENABLED", "DISABLED"};

// plan_at reads these by position: a column added, dropped or moved here needs the same change
// there and in both plan groups of kBindingColumns. The alias c must be the one used in the FROM
// clause of each query.
constexpr const char* kPlanColumns =
    "c.document_id, c.plan_code, c.name, c.rate_bps, c.status, c.is_default, c.version";

// Turns seven consecutive columns, starting at `first`, into one plan object. Plan queries start
// at 0; a provider row holds two such groups, at 4 and at 11, so one function keeps all three in
// the same shape.
nlohmann::json plan_at(const Statement& row, int first) {
  return {{"documentId", row.text_at(first)}, {"planCode", row.text_at(first + 1)},
          {"name", row.text_at(first + 2)},   {"rateBps", row.int_at(first + 3)},
          {"status", row.text_at(first + 4)}, {"isDefault", row.int_at(first + 5) != 0},
          {"version", row.int_at(first + 6)}};
}

nlohmann::json plan_row(const Statement& row) {
  return plan_at(row, 0);
}

// Reads one plan through the list machinery, so a command answers with the same object as the list
// does. Callers pass an id they have just inserted or looked up in the same command, which is why
// an empty page is an internal failure and not a 404.
ApiResult<nlohmann::json> plan_json(Database& db, int64_t id) {
  ListQuery one(kPlanColumns, "FROM commission_rate_plans c");
  one.where("c.id = ?", {id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "c.id"}, plan_row);
  if (!page)
    return std::unexpected(page.error());
  if (page->rows.empty())
    return std::unexpected(internal_failure("a plan vanished inside its command"));
  return page->rows[0];
}

// The explicit plan (columns 4..10) and the default plan (11..17) of a provider row.
constexpr const char* kBindingColumns =
    "sp.document_id, sp.provider_no, sp.display_name, sp.version, "
    "bp.document_id, bp.plan_code, bp.name, bp.rate_bps, bp.status, bp.is_default, bp.version, "
    "dp.document_id, dp.plan_code, dp.name, dp.rate_bps, dp.status, dp.is_default, dp.version";
// LEFT JOINs keep a provider that has no binding, and keep all of them when no plan is the
// default. The default is joined without reference to the provider. The joins add no duplicate
// rows, because provider_id is the primary key of the bindings and the index crp_one_default
// allows one default plan at most.
constexpr const char* kBindingFrom =
    "FROM service_providers sp LEFT JOIN service_provider_rate_bindings b ON b.provider_id = "
    "sp.id LEFT JOIN commission_rate_plans bp ON bp.id = b.plan_id LEFT JOIN "
    "commission_rate_plans dp ON dp.is_default = 1";

// Leaves out status and isDefault: the result says which plan and rate apply, not how the plan is
// set up.
nlohmann::json effective_of(const nlohmann::json& plan) {
  return {{"documentId", plan["documentId"]},
          {"name", plan["name"]},
          {"planCode", plan["planCode"]},
          {"rateBps", plan["rateBps"]},
          {"version", plan["version"]}};
}

// Builds one provider's binding from the joined row. Columns 4 and 11 are plan document ids, which
// the schema declares NOT NULL, so a null there means that the join found no plan.
nlohmann::json binding_row(const Statement& row) {
  nlohmann::json explicit_plan = row.is_null(4) ? nlohmann::json() : plan_at(row, 4);
  nlohmann::json default_plan = row.is_null(11) ? nlohmann::json() : plan_at(row, 11);
  nlohmann::json effective = nullptr;
  // A binding counts only while its plan is enabled; otherwise the default applies, and with no
  // default the value stays null. For example, a provider bound to a disabled plan at 7500 with a
  // default at 8000 gets 8000. effective_commission_plan states the same rule in SQL, so the two
  // must change together.
  if (!explicit_plan.is_null() && explicit_plan["status"] == "ENABLED")
    effective = effective_of(explicit_plan);
  else if (!default_plan.is_null())
    effective = effective_of(default_plan);
  // bindingType tells whether a binding exists, not which plan is in force: a provider bound to a
  // disabled plan is still EXPLICIT while effectivePlan shows the default.
  return {{"serviceProviderId", row.text_at(0)},
          {"serviceProviderNo", row.text_at(1)},
          {"displayName", row.text_at(2)},
          {"bindingType", explicit_plan.is_null() ? "DEFAULT" : "EXPLICIT"},
          {"commissionRatePlan", explicit_plan},
          {"effectivePlan", effective},
          {"profileVersion", row.int_at(3)}};
}

// Writes the audit record through the caller's transaction. Commands call it after their last
// write and before commit, and return without committing if it fails, so a change is not committed
// without its record. It dereferences ctx.actor, which must therefore be set.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, const std::string& action,
                      const std::string& label, const AuditTarget& target,
                      const std::string& reason, const nlohmann::json& before,
                      const nlohmann::json& after) {
  AuditEntry entry{.module = "PAYMENT",
                   .action = action,
                   .action_label = label,
                   .target = target,
                   .reason = reason,
                   .before = before,
                   .after = after};
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

AuditTarget plan_target(const nlohmann::json& plan) {
  return {.type = "COMMISSION_RATE_PLAN",
          .label = "佣金方案",
          .business_no = plan["planCode"].get<std::string>(),
          .document_id = plan["documentId"].get<std::string>()};
}

// The part of a plan that update_plan can change, plus its version. The code and document id are
// left to plan_target, which identifies the plan in the same audit entry.
nlohmann::json plan_audit(const nlohmann::json& plan) {
  return {{"name", plan["name"]},
          {"rateBps", plan["rateBps"]},
          {"status", plan["status"]},
          {"isDefault", plan["isDefault"]},
          {"version", plan["version"]}};
}

// Takes the flag from the current default (raising its version), leaving `except` alone.
ApiResult<void> clear_default(Database& db, int64_t except, int64_t now) {
  // This has to run before the new default is written, because the unique index is checked as each
  // row is written and not at commit. Raising the version makes an edit based on the old default's
  // earlier state out of date. With no default yet, the UPDATE simply matches no row.
  auto clear = db.prepare(
      "UPDATE commission_rate_plans SET is_default = 0, version = version + 1, updated_at = ?2 "
      "WHERE is_default = 1 AND id <> ?1");
  if (!clear)
    return std::unexpected(internal_failure(clear.error()));
  if (auto r = clear->bind(1, except).bind(2, now).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

ApiResult<ApiReply> reply_with(nlohmann::json data) {
  ApiReply reply;
  reply.data = std::move(data);
  return reply;
}

// The format is checked only when the reader returned a value, so a missing code does not get a
// second message for the same field. A badly formed code is refused on the body and comes back as
// nullopt, like a missing one.
std::optional<std::string> read_code(Reader& body) {
  auto code = body.text("planCode", {.max_chars = 50});
  if (code && !is_plan_code(*code)) {
    body.refuse("planCode", "方案代码需为 2-50 位大写字母、数字、下划线或中划线，并以字母开头");
    return std::nullopt;
  }
  return code;
}

// Reads every field before looking at the errors, so that one reply can report several bad fields.
// The optionals are dereferenced only after errors.result() has passed. Everything from the
// duplicate check to the audit record then runs in one transaction.
ApiResult<ApiReply> create_plan(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto code = read_code(body);
  auto name = body.text("name", {.max_chars = 100});
  // The same range as the CHECK on rate_bps; here a bad rate becomes a field error instead of a
  // failed insert.
  auto rate = body.integer("rateBps", 1, 10'000);
  auto status = body.enumeration("status", kStatuses);
  auto is_default = body.boolean("isDefault");
  // A missing status compares unequal to "DISABLED", so this adds no second complaint about it.
  // The table has the same rule as a CHECK, which would surface only as an internal failure.
  if (is_default && *is_default && status == "DISABLED")
    body.refuse("isDefault", "默认方案必须保持启用");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto taken = ctx.db.prepare("SELECT 1 FROM commission_rate_plans WHERE plan_code = ?1");
  if (!taken)
    return std::unexpected(internal_failure(taken.error()));
  // A row means that the code is in use. Looking first gives the client a 409 naming the code,
  // where the UNIQUE constraint alone would end in an internal failure.
  if (taken->bind(1, *code).step())
    return std::unexpected(make_error(409, "COMMISSION_RATE_PLAN_CODE_EXISTS", "方案代码已存在",
                                      {{"planCode", *code}}));
  taken->reset();
  // The old default must lose its flag before the insert, or crp_one_default rejects the new row.
  // No plan is left out here, hence 0: the new plan has no id yet, and generated ids start at 1.
  if (*is_default) {
    if (auto r = clear_default(ctx.db, 0, now); !r)
      return std::unexpected(r.error());
  }
  auto insert = ctx.db.prepare(
      "INSERT INTO commission_rate_plans(document_id, plan_code, name, rate_bps, status, "
      "is_default, version, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, *code).bind(3, *name).bind(4, *rate);
  insert->bind(5, *status).bind(6, *is_default ? 1 : 0).bind(7, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The id is taken straight after the insert, before the audit record is written, since a later
  // insert on this connection could replace it.
  auto plan = plan_json(ctx.db, ctx.db.last_insert_id());
  if (!plan)
    return std::unexpected(plan.error());
  if (auto r = audit(ctx, tx, "COMMISSION_RATE_PLAN_CREATE", "新建佣金方案", plan_target(*plan), "",
                     nullptr, plan_audit(*plan));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply_with(std::move(*plan));
}

// Maps the public document id to the internal row id. step() returns false both for no row and for
// a failure, so the error text decides between a 404 and an internal failure.
ApiResult<int64_t> plan_id_of(Database& db, const std::string& document_id) {
  auto find = db.prepare("SELECT id FROM commission_rate_plans WHERE document_id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  if (!find->bind(1, document_id).step()) {
    if (!find->error().empty())
      return std::unexpected(internal_failure(find->error()));
    return std::unexpected(make_error(404, "COMMISSION_RATE_PLAN_NOT_FOUND", "佣金方案不存在"));
  }
  return find->int_at(0);
}

// Replaces name, rate, status and default flag together; none of them is optional. planCode is not
// read, so this command cannot change a plan's code. The steps run in a fixed order: find the
// plan, take a snapshot, check the version, apply the default rules, write, read again, audit and
// commit.
ApiResult<ApiReply> update_plan(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto name = body.text("name", {.max_chars = 100});
  auto rate = body.integer("rateBps", 1, 10'000);
  auto status = body.enumeration("status", kStatuses);
  auto is_default = body.boolean("isDefault");
  auto expected = body.version("expectedVersion");
  if (is_default && *is_default && status == "DISABLED")
    body.refuse("isDefault", "默认方案必须保持启用");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto id = plan_id_of(ctx.db, ctx.route.param("id"));
  if (!id)
    return std::unexpected(id.error());
  // Taken ahead of bump_version, so the audit's "before" shows the old version number.
  auto before = plan_json(ctx.db, *id);
  if (!before)
    return std::unexpected(before.error());
  // Checks the client's expectedVersion and accounts for the new version, which is why the UPDATE
  // below does not touch that column. Standing before the default rules, it lets an outdated
  // request fail as a conflict rather than on a rule judged against data the client has not seen.
  if (auto v = bump_version(ctx.db, kPlans, *id, *expected); !v)
    return std::unexpected(v.error());
  // The current default may change its name and rate but must keep its flag. To replace
  // STANDARD_2026 with GOLD_2026, the client updates GOLD_2026 with isDefault true; that request
  // takes the other branch, where clear_default removes the flag from STANDARD_2026.
  if ((*before)["isDefault"].get<bool>()) {
    // The flag only moves: another plan made default takes it.
    if (!*is_default)
      return std::unexpected(make_error(409, "COMMISSION_RATE_PLAN_DEFAULT_REQUIRED",
                                        "请先将其他启用方案设为默认方案"));
    if (*status != "ENABLED")
      return std::unexpected(make_error(409, "COMMISSION_RATE_PLAN_DEFAULT_REQUIRED",
                                        "当前默认方案不能直接停用，请先将其他启用方案设为默认"));
  } else if (*is_default) {
    // As in create_plan, the old flag goes first, so that the UPDATE below never meets a second
    // flagged row.
    if (auto r = clear_default(ctx.db, *id, now); !r)
      return std::unexpected(r.error());
  }
  auto update = ctx.db.prepare(
      "UPDATE commission_rate_plans SET name = ?2, rate_bps = ?3, status = ?4, is_default = ?5, "
      "updated_at = ?6 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, *id).bind(2, *name).bind(3, *rate).bind(4, *status);
  update->bind(5, *is_default ? 1 : 0).bind(6, now);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Read again after all writes, so the reply carries the new version, which the client has to
  // send with its next update.
  auto plan = plan_json(ctx.db, *id);
  if (!plan)
    return std::unexpected(plan.error());
  if (auto r = audit(ctx, tx, "COMMISSION_RATE_PLAN_UPDATE", "修改佣金方案", plan_target(*plan), "",
                     plan_audit(*before), plan_audit(*plan));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply_with(std::move(*plan));
}

ApiResult<ApiReply> list_plans(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  // The id is given as a second column beside the plan code, the same arrangement list_bindings
  // uses with provider numbers.
  static constexpr SortKey kOrder[] = {{"planCode", "c.plan_code", "c.id"}};
  auto request = read_list_request(query, kOrder, "planCode:asc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kPlanColumns, "FROM commission_rate_plans c");
  if (keyword) {
    // One pattern serves both columns, so it is bound twice. The ESCAPE character in the SQL has
    // to match the one like_contains puts before wildcards.
    std::string like = like_contains(*keyword);
    list.where("(c.name LIKE ? ESCAPE '\\' OR c.plan_code LIKE ? ESCAPE '\\')", {like, like});
  }
  if (status)
    list.where("c.status = ?", {*status});
  auto page = list.run(ctx.db, *request, plan_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// The provider counterpart of plan_json. update_binding calls it before and after its write, so
// both snapshots and the reply come from the same query.
ApiResult<nlohmann::json> binding_json(Database& db, int64_t provider_id) {
  ListQuery one(kBindingColumns, kBindingFrom);
  one.where("sp.id = ?", {provider_id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "sp.id"}, binding_row);
  if (!page)
    return std::unexpected(page.error());
  if (page->rows.empty())
    return std::unexpected(internal_failure("a provider vanished inside its command"));
  return page->rows[0];
}

ApiResult<ApiReply> list_bindings(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kOrder[] = {{"serviceProviderNo", "sp.provider_no", "sp.id"}};
  auto request = read_list_request(query, kOrder, "serviceProviderNo:asc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto plan = query.text("planId", {.required = false, .max_chars = 64});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kBindingColumns, kBindingFrom);
  if (keyword) {
    std::string like = like_contains(*keyword);
    list.where("(sp.provider_no LIKE ? ESCAPE '\\' OR sp.display_name LIKE ? ESCAPE '\\')",
               {like, like});
  }
  // "ALL" means the same as leaving the filter out. The filter looks at the bound plan, not the
  // effective one: the default plan's id does not find providers who merely fall back to it, while
  // a disabled plan's id still finds those bound to it.
  if (plan && *plan != "ALL")
    list.where("bp.document_id = ?", {*plan});
  auto page = list.run(ctx.db, *request, binding_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// Binds a provider to an enabled plan, whether or not a binding exists already. It does not remove
// bindings: once it succeeds, the provider is EXPLICIT.
ApiResult<ApiReply> update_binding(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto plan_document = body.text("planId", {.max_chars = 64});
  auto reason = body.reason("reason", 3000);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto provider = ctx.db.prepare("SELECT id FROM service_providers WHERE document_id = ?1");
  if (!provider)
    return std::unexpected(internal_failure(provider.error()));
  if (!provider->bind(1, ctx.route.param("serviceProviderId")).step()) {
    if (!provider->error().empty())
      return std::unexpected(internal_failure(provider->error()));
    return std::unexpected(make_error(404, "SERVICE_PROVIDER_NOT_FOUND", "打手账号不存在"));
  }
  int64_t provider_id = provider->int_at(0);
  // The id has been copied out by now; the row is not readable after the reset.
  provider->reset();
  auto before = binding_json(ctx.db, provider_id);
  if (!before)
    return std::unexpected(before.error());
  // Bindings have no version of their own, so the provider row's version guards them.
  // expectedVersion is therefore the profileVersion shown in a binding, and another change that
  // raises it makes this request out of date too.
  if (auto v = bump_version(ctx.db, kProviders, provider_id, *expected); !v)
    return std::unexpected(v.error());
  auto plan_id = plan_id_of(ctx.db, *plan_document);
  if (!plan_id)
    return std::unexpected(plan_id.error());
  auto plan = plan_json(ctx.db, *plan_id);
  if (!plan)
    return std::unexpected(plan.error());
  // Only new bindings are refused. A binding made earlier stays when its plan is disabled, and
  // binding_row then falls back to the default.
  if ((*plan)["status"] != "ENABLED")
    return std::unexpected(make_error(409, "COMMISSION_RATE_PLAN_DISABLED",
                                      "该佣金方案已停用，请选择启用中的佣金方案"));
  // provider_id is the primary key, so a second binding overwrites the first along with its
  // reason, author and time. This table keeps no history; the previous state goes into the audit's
  // "before".
  auto bind = ctx.db.prepare(
      "INSERT INTO service_provider_rate_bindings(provider_id, plan_id, reason, bound_by, "
      "bound_at) VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(provider_id) DO UPDATE SET plan_id = "
      "excluded.plan_id, reason = excluded.reason, bound_by = excluded.bound_by, bound_at = "
      "excluded.bound_at");
  if (!bind)
    return std::unexpected(internal_failure(bind.error()));
  bind->bind(1, provider_id).bind(2, *plan_id).bind(3, *reason);
  bind->bind(4, ctx.actor->user_id).bind(5, now);
  if (auto r = bind->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  auto after = binding_json(ctx.db, provider_id);
  if (!after)
    return std::unexpected(after.error());
  // Records the plan in force, not the bound one. A provider moved from the disabled LEGACY_2024
  // to GOLD_2026, with STANDARD_2026 as default, shows STANDARD_2026 at 8000 before and GOLD_2026
  // at 8500 after, EXPLICIT both times. The null checks cover a provider with no effective plan,
  // since a const null JSON value cannot be indexed by key.
  auto summary = [](const nlohmann::json& binding) {
    const nlohmann::json& effective = binding["effectivePlan"];
    return nlohmann::json{
        {"bindingType", binding["bindingType"]},
        {"planCode", effective.is_null() ? nlohmann::json() : effective["planCode"]},
        {"rateBps", effective.is_null() ? nlohmann::json() : effective["rateBps"]},
        {"profileVersion", binding["profileVersion"]}};
  };
  AuditTarget target{.type = "SERVICE_PROVIDER",
                     .label = "打手佣金绑定",
                     .business_no = (*after)["serviceProviderNo"].get<std::string>(),
                     .document_id = (*after)["serviceProviderId"].get<std::string>()};
  if (auto r = audit(ctx, tx, "COMMISSION_RATE_BINDING_UPDATE", "更换打手佣金方案", target, *reason,
                     summary(*before), summary(*after));
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply_with(std::move(*after));
}

}  // namespace

// The length is tested first, so code[0] is not read from an empty string. Only ASCII characters
// pass, so bytes and characters count the same. "PROMO-SUMMER" is accepted; "A" is too short,
// "2026_GOLD" starts with a digit and "gold" is lower case.
bool is_plan_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 50 || code[0] < 'A' || code[0] > 'Z')
    return false;
  for (char c : code.substr(1)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

// The first subquery finds a plan only if the provider is bound to an enabled one; otherwise
// COALESCE takes the default. An unknown provider id also gets the default, so this call does not
// prove that the provider exists. An empty optional means that neither subquery found a plan.
ApiResult<std::optional<EffectivePlan>> effective_commission_plan(
    Database& db, const std::string& provider_document_id) {
  auto find = db.prepare(
      "SELECT c.name, c.rate_bps FROM commission_rate_plans c WHERE c.id = COALESCE((SELECT "
      "bp.id FROM service_providers sp JOIN service_provider_rate_bindings b ON b.provider_id = "
      "sp.id JOIN commission_rate_plans bp ON bp.id = b.plan_id AND bp.status = 'ENABLED' WHERE "
      "sp.document_id = ?1), (SELECT id FROM commission_rate_plans WHERE is_default = 1))");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  if (!find->bind(1, provider_document_id).step()) {
    if (!find->error().empty())
      return std::unexpected(internal_failure(find->error()));
    return std::optional<EffectivePlan>();
  }
  return std::optional<EffectivePlan>(EffectivePlan{find->text_at(0), find->int_at(1)});
}

// IF NOT EXISTS lets this run on every start, but it also means that an edited column or CHECK
// does not reach a table that already exists. The partial index covers only rows with is_default =
// 1, so any number of plans may hold 0.
std::expected<void, std::string> create_commission_plan_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS commission_rate_plans (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  plan_code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  rate_bps INTEGER NOT NULL CHECK (rate_bps BETWEEN 1 AND 10000),
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  is_default INTEGER NOT NULL DEFAULT 0 CHECK (is_default IN (0, 1)),
  version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK (is_default = 0 OR status = 'ENABLED'));
-- At most one default: a second one cannot be written even by a faulty command.
CREATE UNIQUE INDEX IF NOT EXISTS crp_one_default ON commission_rate_plans(is_default)
  WHERE is_default = 1;
CREATE TABLE IF NOT EXISTS service_provider_rate_bindings (
  provider_id INTEGER PRIMARY KEY REFERENCES service_providers(id),
  plan_id INTEGER NOT NULL REFERENCES commission_rate_plans(id),
  reason TEXT NOT NULL,
  bound_by INTEGER,
  bound_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS sprb_plan ON service_provider_rate_bindings(plan_id);
)sql");
}

// update_plan takes its plan from the route parameter "id" and update_binding its provider from
// "serviceProviderId", so the paths behind these route names must supply them.
void register_commission_plan_routes(RouteRegistry& routes) {
  routes.add("payment_admin_get_commission_rate_plans", {list_plans});
  routes.add("payment_admin_post_commission_rate_plan", {create_plan});
  routes.add("payment_admin_patch_commission_rate_plan", {update_plan});
  routes.add("payment_admin_get_service_provider_rate_bindings", {list_bindings});
  routes.add("payment_admin_post_service_provider_rate_binding", {update_binding});
}

// Inserts the plans first and then the bindings, which look plans up by code. Providers must
// already be present, because bindings are selected from service_providers and an empty table
// yields none. The plan inserts have no conflict clause, so a second run stops at the UNIQUE plan
// code.
DemoStep seed_commission_plan_demo(Database& db, DemoWorld& world) {
  int64_t at = world.days_ago(200);
  auto insert = db.prepare(
      "INSERT INTO commission_rate_plans(document_id, plan_code, name, rate_bps, status, "
      "is_default, version, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)");
  if (!insert)
    return std::unexpected(insert.error());
  struct Named {
    const char* code;
    const char* name;
    int64_t rate;
    const char* status;
    bool is_default;
  };
  // The named plans first; the numbered ones fill the list past one page of 100.
  static constexpr Named kNamed[] = {
      {"STANDARD_2026", "标准佣金方案", 8000, "ENABLED", true},
      {"GOLD_2026", "金牌打手方案", 8500, "ENABLED", false},
      {"ROOKIE_2026", "新手打手方案", 7000, "ENABLED", false},
      {"LEGACY_2024", "旧版佣金方案", 7500, "DISABLED", false},
      {"PROMO-SUMMER", "暑期活动方案", 9000, "DISABLED", false},
  };
  // One prepared statement serves both loops; run_and_reset makes it ready for the next set of
  // values. The default starts at version 3, the other named plans at 1.
  for (const auto& plan : kNamed) {
    insert->bind(1, world.document_id()).bind(2, plan.code).bind(3, plan.name);
    insert->bind(4, plan.rate).bind(5, plan.status).bind(6, plan.is_default ? 1 : 0);
    insert->bind(7, plan.is_default ? 3 : 1).bind(8, at);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  // Gives TIER_101 to TIER_210 with rates from 6025 to 8750, inside the allowed range. Every ninth
  // is disabled, 12 in all, versions cycle through 2, 3 and 1, and creation times lie one minute
  // apart. None is flagged, since STANDARD_2026 already holds the default.
  for (int n = 1; n <= 110; ++n) {
    std::string code = "TIER_" + std::to_string(100 + n);
    std::string name = "阶梯方案 " + std::to_string(100 + n);
    insert->bind(1, world.document_id()).bind(2, code).bind(3, name);
    insert->bind(4, 6000 + n * 25).bind(5, n % 9 == 0 ? "DISABLED" : "ENABLED").bind(6, 0);
    insert->bind(7, 1 + n % 3).bind(8, at + n * 60'000);
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  // Every fifth provider is bound to GOLD, every seventh to the disabled LEGACY plan (they fall
  // back to the default), every eleventh to ROOKIE; the rest run on the default.
  auto bind = db.prepare(
      "INSERT INTO service_provider_rate_bindings(provider_id, plan_id, reason, bound_by, "
      "bound_at) SELECT sp.id, c.id, ?2, NULL, ?3 FROM service_providers sp, "
      "commission_rate_plans c WHERE c.plan_code = ?1 AND sp.id % ?4 = 0 AND NOT EXISTS "
      "(SELECT 1 FROM service_provider_rate_bindings b WHERE b.provider_id = sp.id)");
  if (!bind)
    return std::unexpected(bind.error());
  struct Bound {
    const char* code;
    int every;
    const char* reason;
  };
  static constexpr Bound kBound[] = {{"GOLD_2026", 5, "季度评定为金牌打手"},
                                     {"LEGACY_2024", 7, "沿用旧版签约比例"},
                                     {"ROOKIE_2026", 11, "新入驻打手试用期"}};
  // The order of kBound matters, because the statement skips providers that already have a
  // binding. Provider 35 is divisible by both 5 and 7 and stays on GOLD_2026; provider 77 gets
  // LEGACY_2024, not ROOKIE_2026. Bindings are dated one day after the first plans.
  for (const auto& b : kBound) {
    bind->bind(1, b.code).bind(2, b.reason).bind(3, at + 86'400'000).bind(4, b.every);
    if (auto r = run_and_reset(bind); !r)
      return r;
  }
  return {};
}

}  // namespace quvo::server::money
