// The routes of referral programmes, relations and the first-order commission export. The
// commands themselves live in referral_programs.cpp and referral_relations.cpp.
#include <map>

#include "list_page.h"
#include "money/referral_store.h"
#include "money/referrals.h"
#include "request_reader.h"
#include "schema.h"
#include "xlsx_export.h"

namespace quvo::server::money {
namespace {

// These lists are the values the readers below accept. ENABLED is also compared literally when a
// status is turned into a flag, so renaming it here alone would make every request look like a
// disable.
const std::vector<std::string> kProgramStatuses = {"ENABLED", "DISABLED"};
const std::vector<std::string> kSubjectTypes = {"SERVICE_PROVIDER", "STREAMER"};
const std::vector<std::string> kRelationStatuses = {"ACTIVE", "CORRECTED", "VOIDED"};
const std::vector<std::string> kCommissionStatuses = {"PENDING", "FROZEN", "SETTLED", "REVERSED",
                                                      "CANCELLED"};

// Shows the pattern the handlers here share: read every field into one FieldErrors, check it once,
// then act. The caller learns of all bad fields together, and required values such as request may
// only be dereferenced after that check.
ApiResult<ApiReply> list_programs(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"createdAt", "p.created_at", "p.id"}};
  auto request = read_list_request(query, kNewest, "createdAt:desc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 120});
  auto status = query.enumeration("status", kProgramStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kProgramColumns, kProgramFrom);
  if (keyword && !keyword->empty()) {
    // One pattern fills all three placeholders. The outer parentheses keep the ORs a single
    // condition beside the status filter. The doubled backslash is C++ escaping; SQL sees the
    // single character that ESCAPE requires.
    std::string pattern = like_contains(*keyword);
    list.where(
        "(p.code LIKE ? ESCAPE '\\' OR p.subject_name LIKE ? ESCAPE '\\' OR p.program_no "
        "LIKE ? ESCAPE '\\')",
        {pattern, pattern, pattern});
  }
  if (status)
    list.where("p.status = ?", {*status});
  auto page = list.run(ctx.db, *request, program_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// The window as sent: an ISO time, or null / absent for none.
struct Window {
  std::optional<int64_t> from;
  std::optional<int64_t> to;
};
// Shared by create and update so both treat the two ends alike. Each end is optional on its own,
// and a malformed time is recorded in the reader's errors, so callers must check those before
// using the result.
Window read_window(Reader& body) {
  return {body.time("effectiveFrom", Presence::kOptional),
          body.time("effectiveTo", Presence::kOptional)};
}

// Takes AuthService, unlike the other handlers, because create_program has to know whether this
// actor may read service providers. The answer is passed in as a flag and a missing permission is
// not refused here.
ApiResult<ApiReply> create_route(AuthService& auth, RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto type = body.enumeration("subjectType", kSubjectTypes);
  auto provider = body.text("serviceProviderId", {.required = false, .max_chars = 64});
  auto name = body.text("subjectName", {.required = true, .max_chars = 120});
  auto rate = body.basis_points("rateBps");
  Window window = read_window(body);
  auto status = body.enumeration("status", kProgramStatuses);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto may_read = auth.holds(ctx.db, ctx.actor->user_id, "service-provider.read");
  if (!may_read)
    return std::unexpected(may_read.error());
  // The provider id is passed on still optional, since the reader doesn't require it for either
  // subject type. The status text becomes a flag, true only for ENABLED.
  ProgramInput input{*type, provider, *name, *rate, window.from, window.to, *status == "ENABLED"};
  auto done = create_program(ctx.db, operator_of(ctx), input, *may_read, now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// Name and rate are required even though the route is a patch, so the client sends the full set of
// editable values each time. Subject type, provider and status aren't read here; status has its
// own route.
ApiResult<ApiReply> update_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto name = body.text("subjectName", {.required = true, .max_chars = 120});
  auto rate = body.basis_points("rateBps");
  Window window = read_window(body);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto done = update_program(ctx.db, operator_of(ctx),
                             {ctx.route.param("programId"), *name, *rate, window.from, window.to},
                             now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// Separate from the ordinary update because a status change must come with a reason, which is
// handed on to change_program_status.
ApiResult<ApiReply> status_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto status = body.enumeration("status", kProgramStatuses);
  auto reason = body.reason("reason", 3000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto done = change_program_status(ctx.db, operator_of(ctx), ctx.route.param("programId"),
                                    *status == "ENABLED", *reason, now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// The owner number must match in full, ignoring ASCII case, unlike the substring search over
// programs. An empty ownerNo counts as no filter, so clearing the search box lists everything.
ApiResult<ApiReply> list_relations(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"establishedAt", "r.established_at", "r.id"}};
  auto request = read_list_request(query, kNewest, "establishedAt:desc");
  auto owner_no = query.text("ownerNo", {.required = false, .max_chars = 32});
  auto status = query.enumeration("status", kRelationStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kRelationColumns, kRelationFrom);
  if (owner_no && !owner_no->empty())
    list.where("r.owner_no = ? COLLATE NOCASE", {*owner_no});
  if (status)
    list.where("r.status = ?", {*status});
  auto page = list.run(ctx.db, *request, relation_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// The path names the relation to correct and the body names the program to replace it with.
// Whether either exists, and whether the relation can still change, is decided in
// correct_relation; the reply describes the new relation, not the closed one.
ApiResult<ApiReply> correct_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto program = body.text("newReferralProgramId", {.required = true, .max_chars = 64});
  auto reason = body.reason("reason", 3000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto done = correct_relation(ctx.db, operator_of(ctx), ctx.route.param("relationId"), *program,
                               *reason, now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// Maps stored status values to display labels for the export. A status with no entry is not an
// error: the export then writes the raw value.
std::map<std::string, std::string> commission_labels(Database& db) {
  std::map<std::string, std::string> labels;
  auto rows = db.prepare(
      "SELECT value, label FROM dictionary_items WHERE code = 'REFERRAL_COMMISSION_STATUS'");
  while (rows && rows->step())
    labels[rows->text_at(0)] = rows->text_at(1);
  return labels;
}

// Works in two passes over the same filters: a count that can refuse the request cheaply, then the
// rows written into the workbook. The row limit is checked in both, because commissions can be
// added between them.
ApiResult<ApiReply> export_commissions(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto program = query.text("programId", {.required = false, .max_chars = 64});
  auto owner_no = query.text("ownerNo", {.required = false, .max_chars = 32});
  auto status = query.enumeration("status", kCommissionStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // Equal times are allowed, and both bounds are inclusive in the filters below, so from = to
  // selects the commissions generated in that one millisecond.
  if (from && to && *from > *to)
    query.refuse("to", "结束时间不能早于开始时间");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The order of these twelve columns is a contract: the row writer reads them by index, 0 to 11.
  // The joins are LEFT joins so that a commission without a relation, program or order still gets
  // its line instead of silently dropping out.
  ListQuery list(
      "c.commission_no, o.order_no, p.subject_name, r.code_snapshot, c.referrer_owner_no, "
      "c.base_amount_minor, c.rate_bps, c.adjustment_amount_minor, c.final_amount_minor, "
      "c.status, c.generated_at, c.settled_at",
      "FROM referral_commissions c LEFT JOIN orders o ON o.id = c.order_id LEFT JOIN "
      "referral_programs p ON p.document_id = c.program_id LEFT JOIN referral_relations r ON "
      "r.id = c.relation_id");
  if (program && !program->empty())
    list.where("c.program_id = ?", {*program});
  if (owner_no && !owner_no->empty())
    list.where("c.referrer_owner_no = ? COLLATE NOCASE", {*owner_no});
  if (status)
    list.where("c.status = ?", {*status});
  if (from)
    list.where("c.generated_at >= ?", {*from});
  if (to)
    list.where("c.generated_at <= ?", {*to});
  auto limit = export_row_limit(ctx.db);
  if (!limit)
    return std::unexpected(internal_failure("reading the export limit: " + limit.error()));
  // Used by both limit checks so they give the same error code and details. It dereferences limit,
  // so it may only be called after the check above.
  auto too_many = [&](int64_t total) {
    return make_error(422, "EXPORT_ROW_LIMIT_EXCEEDED",
                      "导出记录超过单次导出上限 " + std::to_string(*limit) + " 行，请缩小筛选范围",
                      {{"limit", *limit}, {"total", total}});
  };
  // Refused whole rather than cut: a partial list would pass for a complete one.
  auto counted = list.run(ctx.db, {.page = 1, .page_size = 1, .order_by = "c.id"},
                          [](const Statement&) { return nlohmann::json(); });
  if (!counted)
    return std::unexpected(counted.error());
  // A total equal to the limit is allowed: with a limit of 1000, 1000 rows pass and 1001 are
  // refused.
  if (counted->total > *limit)
    return std::unexpected(too_many(counted->total));
  const auto labels = commission_labels(ctx.db);
  // Must stay in step with the cells built per row, twelve of each in the same order. Amounts are
  // passed on in minor units although the headings say yuan; the kMoneyMinor kind marks them as
  // such.
  std::vector<ExportColumn> headers = {{"佣金编号", ExportKind::kText, 18},
                                       {"订单编号", ExportKind::kText, 18},
                                       {"推荐主体", ExportKind::kText, 20},
                                       {"推荐码", ExportKind::kText, 12},
                                       {"老板编号", ExportKind::kText, 14},
                                       {"计算基数（元）", ExportKind::kMoneyMinor, 14},
                                       {"佣金比例（基点）", ExportKind::kInteger, 14},
                                       {"调账金额（元）", ExportKind::kMoneyMinor, 14},
                                       {"最终金额（元）", ExportKind::kMoneyMinor, 14},
                                       {"状态", ExportKind::kText, 10},
                                       {"生成时间", ExportKind::kTime, 20},
                                       {"结算时间", ExportKind::kTime, 20}};
  // The workbook callback can only fail with a string. The full ApiError is kept here so its
  // status and details survive the trip out through build_xlsx.
  std::optional<ApiError> refusal;
  auto bytes = build_xlsx(
      "推荐佣金", std::move(headers), [&](XlsxExport& sheet) -> std::expected<void, std::string> {
        std::string failure;
        // For columns that may be NULL: those from the LEFT joins, and the settlement time of an
        // unsettled commission. An empty cell is written, where reading the value directly could
        // show a blank text or a zero time as if it were data.
        auto text = [](const Statement& row, int c) -> ExportCell {
          if (row.is_null(c))
            return std::monostate{};
          return row.text_at(c);
        };
        auto time = [](const Statement& row, int c) -> ExportCell {
          if (row.is_null(c))
            return std::monostate{};
          return row.int_at(c);
        };
        // Asks for one row more than the limit so that growth since the count shows up. With a
        // limit of 1000, a result of 1001 proves there were too many, while 1000 still fits.
        auto written = list.each(
            ctx.db, "c.generated_at DESC, c.id DESC", *limit + 1, [&](const Statement& row) {
              // The row callback returns nothing and so can't end the loop. After the first failed
              // row the rest are skipped, which also keeps the first error from being overwritten.
              if (!failure.empty())
                return;
              auto label = labels.find(row.text_at(9));
              std::vector<ExportCell> cells = {
                  row.text_at(0), text(row, 1),
                  text(row, 2),   text(row, 3),
                  row.text_at(4), row.int_at(5),
                  row.int_at(6),  row.int_at(7),
                  row.int_at(8),  label != labels.end() ? label->second : row.text_at(9),
                  row.int_at(10), time(row, 11)};
              if (auto r = sheet.add_row(cells); !r)
                failure = r.error();
            });
        if (!written) {
          refusal = written.error();
          return std::unexpected(written.error().message);
        }
        // Checked before the sheet's own failure, so a file that failed because it grew too large
        // is reported as over the limit and not as an internal error.
        if (*written > *limit) {
          refusal = too_many(*written);
          return std::unexpected("the export outgrew its limit while it was written");
        }
        if (!failure.empty())
          return std::unexpected(failure);
        return {};
      });
  // Has to come before the check on bytes: a refusal also leaves bytes in error, and the check
  // below would turn it into an internal failure.
  if (refusal)
    return std::unexpected(*refusal);
  if (!bytes)
    return std::unexpected(internal_failure("the referral commission export: " + bytes.error()));
  return xlsx_file_reply(std::move(*bytes), "推荐佣金", now_millis());
}

}  // namespace

// Ties each route name to its handler; the names must match the registry's exactly. Only creation
// needs a lambda, to supply the extra argument. It copies the pointer, not the local reference, so
// the AuthService has to outlive the registered routes.
void register_referral_routes(RouteRegistry& routes, ModuleServices& services) {
  AuthService* auth = &services.auth;
  routes.add("admin_get_admin_esports_v1_referral_programs", {list_programs});
  routes.add("admin_post_admin_esports_v1_referral_programs",
             {[auth](RequestContext& ctx) { return create_route(*auth, ctx); }});
  routes.add("admin_patch_admin_esports_v1_referral_programs_programId", {update_route});
  routes.add("admin_post_admin_esports_v1_referral_programs_programId_status", {status_route});
  routes.add("admin_get_admin_esports_v1_referral_relations", {list_relations});
  routes.add("admin_post_admin_esports_v1_referral_relations_relationId_correct", {correct_route});
  routes.add("admin_get_admin_esports_v1_referral_commissions_export", {export_commissions});
}

}  // namespace quvo::server::money
