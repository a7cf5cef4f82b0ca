// The routes of settlement records and second approvals: lists, adjustments, the freeze,
// decisions and the spreadsheet export. The commands themselves live in settlements.cpp.
#include <map>

#include "list_page.h"
#include "money/referrals.h"
#include "money/settlements.h"
#include "request_reader.h"
#include "schema.h"
#include "xlsx_export.h"

namespace quvo::server::money {
namespace {

// Shared by the status filters of both lists and of the export, so a new record status has to be
// added here before it can be filtered on.
const std::vector<std::string> kRecordStatuses = {"PENDING", "FROZEN", "SETTLED", "REVERSED",
                                                  "CANCELLED"};

// The open dictionary's enabled values: operators may add reasons.
ApiResult<std::vector<std::string>> reason_codes(Database& db) {
  auto rows = db.prepare(
      "SELECT value FROM dictionary_items WHERE code = 'SETTLEMENT_ADJUSTMENT_REASON' AND "
      "status = 'ENABLED' ORDER BY sort_order");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  std::vector<std::string> out;
  while (rows->step())
    out.push_back(rows->text_at(0));
  // A read that broke off would otherwise give a shorter list, and adjust_route would then refuse
  // reason codes that are in fact enabled.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return out;
}

// The due releases run after a list was answered, so the next read shows them settled.
void release_after(ApiReply& reply, DatabasePool* pool) {
  // The pool pointer is copied into the callback, which takes a connection of its own instead of
  // the request's. The pool must therefore outlive the reply. The result is dropped because the
  // answer has already been given, and a later list read tries again.
  reply.after_reply = [pool] {
    if (auto db = pool->connection())
      (void)release_due_settlements(**db, now_millis());
  };
}

// Reads all parameters first and checks the collected errors once, so a single refusal can name
// several bad fields. The filters that follow are added only for parameters that were given.
ApiResult<ApiReply> list_labour(RequestContext& ctx, DatabasePool* pool) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"generatedAt", "s.generated_at", "s.id"}};
  auto request = read_list_request(query, kNewest, "generatedAt:desc");
  auto provider_no = query.text("serviceProviderNo", {.required = false, .max_chars = 32});
  auto status = query.enumeration("status", kRecordStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // The optionals, request included, may be dereferenced only after this check has passed.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kLabourColumns, kLabourFrom);
  // The comparison ignores ASCII case, so "ab12" also finds "AB12".
  if (provider_no)
    list.where("sp.provider_no = ? COLLATE NOCASE", {*provider_no});
  if (status)
    list.where("s.status = ?", {*status});
  // Both time bounds are inclusive: a record generated exactly at from or at to is listed.
  if (from)
    list.where("s.generated_at >= ?", {*from});
  if (to)
    list.where("s.generated_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, labour_row);
  if (!page)
    return std::unexpected(page.error());
  ApiReply reply = list_reply(std::move(*page), *request);
  release_after(reply, pool);
  return reply;
}

// Follows the same steps as list_labour, but over the commissions, with a program filter and the
// referrer's number in place of the provider's.
ApiResult<ApiReply> list_referral(RequestContext& ctx, DatabasePool* pool) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"generatedAt", "c.generated_at", "c.id"}};
  auto request = read_list_request(query, kNewest, "generatedAt:desc");
  auto program = query.text("programId", {.required = false, .max_chars = 64});
  auto owner_no = query.text("ownerNo", {.required = false, .max_chars = 32});
  auto status = query.enumeration("status", kRecordStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kReferralColumns, kReferralFrom);
  if (program)
    list.where("c.program_id = ?", {*program});
  // Matches the number stored on the commission itself, ignoring ASCII case.
  if (owner_no)
    list.where("c.referrer_owner_no = ? COLLATE NOCASE", {*owner_no});
  if (status)
    list.where("c.status = ?", {*status});
  if (from)
    list.where("c.generated_at >= ?", {*from});
  if (to)
    list.where("c.generated_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, referral_row);
  if (!page)
    return std::unexpected(page.error());
  ApiReply reply = list_reply(std::move(*page), *request);
  // First-order commissions whose after-sale window ended become payable for the next read.
  reply.after_reply = [pool] {
    // Uses a connection of its own, as in release_after. If none can be had, the release is
    // skipped and the next list read tries again.
    if (auto db = pool->connection())
      (void)release_due_referral_commissions(**db, now_millis());
  };
  return reply;
}

// Serves both kinds of record. The kind picks the route parameter and travels on to adjust, so the
// two registrations differ only in that argument.
ApiResult<ApiReply> adjust_route(RequestContext& ctx, RecordKind kind) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // Loaded before the fields are checked because the reasonCode check needs the list. A database
  // failure here is therefore reported ahead of any field error.
  auto codes = reason_codes(ctx.db);
  if (!codes)
    return std::unexpected(codes.error());
  auto before = body.amount_minor("beforeAmountMinor");
  auto delta = body.amount_minor("deltaAmountMinor");
  auto code = body.enumeration("reasonCode", *codes);
  auto reason = body.reason("reason", 2000);
  // Zero is a valid starting amount, and the delta may be negative; just a negative start and a
  // zero delta are refused. The leading tests skip values that could not be read, since those have
  // no number to compare.
  if (before && *before < 0)
    body.refuse("beforeAmountMinor", "调整前金额不能小于 0");
  if (delta && *delta == 0)
    body.refuse("deltaAmountMinor", "请填写有效的非零增减金额");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  std::string id = ctx.route.param(kind == RecordKind::kLabour ? "settlementId" : "commissionId");
  auto done =
      adjust(ctx.db, operator_of(ctx), {kind, id, *before, *delta, *code, *reason}, now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// The action decides whether freezeUntil must be present or absent, a rule that spans two fields
// and so is checked after both have been read.
ApiResult<ApiReply> freeze_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  static const std::vector<std::string> kActions = {"EXTEND", "RELEASE"};
  auto action = body.enumeration("action", kActions);
  auto until = body.time("freezeUntil", Presence::kOptional);
  auto expected = body.version("expectedVersion");
  auto reason = body.reason("reason", 3000);
  // Looks at the raw field rather than at until, so this message concerns a field that was not
  // sent and not one whose value failed to read as a time. If action itself was refused, it equals
  // neither word and both checks are skipped.
  if (action == "EXTEND" && body.raw("freezeUntil") == nullptr)
    body.refuse("freezeUntil", "延长冻结必须填写新的释放时间");
  if (action == "RELEASE" && body.raw("freezeUntil") != nullptr)
    body.refuse("freezeUntil", "提前释放不能填写释放时间");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The action becomes a flag, true for EXTEND. For RELEASE until is empty, which the check above
  // has ensured.
  auto done = change_freeze(
      ctx.db, operator_of(ctx),
      {ctx.route.param("settlementId"), *action == "EXTEND", until, *expected, *reason},
      now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// The record an approval changes, as it is now; null when it no longer exists.
nlohmann::json approval_target(Database& db, const std::string& type, const std::string& id) {
  // The two queries return the same six columns in the same order, so one JSON builder serves
  // both. Any type other than SERVICE_PROVIDER_SETTLEMENT is looked up as a commission. The
  // commission query uses left joins, so a commission without a matching order or owner is still
  // found, and its owner number then stands in for the nickname.
  const char* sql =
      type == "SERVICE_PROVIDER_SETTLEMENT"
          ? "SELECT s.settlement_no, s.status, o.order_no, sp.display_name, sp.provider_no, "
            "s.final_amount_minor FROM service_provider_settlements s JOIN orders o ON o.id = "
            "s.order_id JOIN service_providers sp ON sp.id = s.provider_id WHERE s.document_id = ?1"
          : "SELECT c.commission_no, c.status, o.order_no, COALESCE(ow.nickname, "
            "c.referrer_owner_no), c.referrer_owner_no, c.final_amount_minor FROM "
            "referral_commissions c LEFT JOIN orders o ON o.id = c.order_id LEFT JOIN owners ow "
            "ON ow.owner_no = c.referrer_owner_no WHERE c.document_id = ?1";
  auto row = db.prepare(sql);
  // A statement that can't be prepared also gives null here, so one target that can't be read
  // doesn't fail the whole approval list.
  if (!row || !row->bind(1, id).step())
    return nullptr;
  auto text_or_null = [&](int column) {
    return row->is_null(column) ? nlohmann::json() : nlohmann::json(row->text_at(column));
  };
  // The amount is sent as a decimal string, which keeps it exact for clients that hold JSON
  // numbers as doubles and lose precision above 2^53.
  return {{"businessNo", row->text_at(0)},
          {"status", row->text_at(1)},
          {"orderNo", text_or_null(2)},
          {"subject", {{"name", row->text_at(3)}, {"businessNo", text_or_null(4)}}},
          {"currentAmountMinor", std::to_string(row->int_at(5))}};
}

// approval_reader reads these columns by position, 0 to 17. Add new ones at the end, or renumber
// the reader. Names are joined as last name then first name with nothing between, and a missing
// part counts as empty text.
constexpr const char* kApprovalColumns =
    "a.document_id, a.approval_no, a.version, a.target_type, a.target_document_id, a.status, "
    "a.before_amount_minor, a.delta_amount_minor, a.after_amount_minor, a.reason_code, a.reason, "
    "COALESCE(fu.lastname, '') || COALESCE(fu.firstname, ''), a.first_approved_by, "
    "a.first_approved_at, COALESCE(su.lastname, '') || COALESCE(su.firstname, ''), "
    "a.second_approved_at, a.decision_reason, a.second_approved_by";
// Left joins keep an approval in the list when it has no second approver yet, or when an admin row
// is gone.
constexpr const char* kApprovalFrom =
    "FROM settlement_financial_approvals a LEFT JOIN admin_users fu ON fu.id = "
    "a.first_approved_by LEFT JOIN admin_users su ON su.id = a.second_approved_by";

// The returned reader keeps a reference to the database and runs one further query per row through
// approval_target. The database must outlive it, and a page of 20 approvals costs 20 extra
// lookups.
ListQuery::RowReader approval_reader(Database& db) {
  return [&db](const Statement& row) -> nlohmann::json {
    // Taken from the second approver's id, because the name in column 14 is never null: the
    // COALESCE turns a missing name into empty text. Without this flag an undecided approval would
    // show "" as its second approver instead of null.
    bool decided = !row.is_null(17);
    auto text_or_null = [&](int column, bool present) {
      return present && !row.is_null(column) ? nlohmann::json(row.text_at(column))
                                             : nlohmann::json();
    };
    return {
        {"documentId", row.text_at(0)},
        {"approvalNo", row.text_at(1)},
        {"version", row.int_at(2)},
        {"targetType", row.text_at(3)},
        {"targetDocumentId", row.text_at(4)},
        {"target", approval_target(db, row.text_at(3), row.text_at(4))},
        {"status", row.text_at(5)},
        {"beforeAmountMinor", std::to_string(row.int_at(6))},
        {"deltaAmountMinor", std::to_string(row.int_at(7))},
        {"afterAmountMinor", std::to_string(row.int_at(8))},
        {"reasonCode", row.text_at(9)},
        {"reason", row.text_at(10)},
        {"firstApprovedByName", row.text_at(11)},
        {"firstApprovedByAdminId", std::to_string(row.int_at(12))},
        {"firstApprovedAt", iso_time(row.int_at(13))},
        {"secondApprovedByName", text_or_null(14, decided)},
        {"secondApprovedAt",
         decided && !row.is_null(15) ? nlohmann::json(iso_time(row.int_at(15))) : nlohmann::json()},
        {"decisionReason", text_or_null(16, true)}};
  };
}

// Lists approvals of both target types. The rows come from approval_reader, so each carries the
// present state of its target next to the amounts stored with the approval.
ApiResult<ApiReply> list_approvals(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kNewest[] = {{"firstApprovedAt", "a.first_approved_at", "a.id"}};
  static const std::vector<std::string> kTypes = {"SERVICE_PROVIDER_SETTLEMENT",
                                                  "REFERRAL_COMMISSION"};
  static const std::vector<std::string> kStatuses = {"PENDING_SECOND", "APPROVED", "REJECTED"};
  auto request = read_list_request(query, kNewest, "firstApprovedAt:desc");
  auto approval_no = query.text("approvalNo", {.required = false, .max_chars = 64});
  auto type = query.enumeration("targetType", kTypes, Presence::kOptional);
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kApprovalColumns, kApprovalFrom);
  // Finds the given text anywhere in the number. The doubled backslash reaches SQL as a single
  // one, and it has to be the same escape character that like_contains puts in front of wildcards.
  if (approval_no)
    list.where("a.approval_no LIKE ? ESCAPE '\\'", {like_contains(*approval_no)});
  if (type)
    list.where("a.target_type = ?", {*type});
  if (status)
    list.where("a.status = ?", {*status});
  if (from)
    list.where("a.first_approved_at >= ?", {*from});
  if (to)
    list.where("a.first_approved_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, approval_reader(ctx.db));
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// Runs the list's query for a page of one row, so the detail reply has exactly the same fields as
// a list entry.
ApiResult<ApiReply> get_approval(RequestContext& ctx) {
  ListQuery one(kApprovalColumns, kApprovalFrom);
  one.where("a.document_id = ?", {ctx.route.param("approvalId")});
  auto page =
      one.run(ctx.db, {.page = 1, .page_size = 1, .order_by = "a.id"}, approval_reader(ctx.db));
  if (!page)
    return std::unexpected(page.error());
  // An unknown id is not a database error: the query succeeds with no rows, and that is turned
  // into the 404 here.
  if (page->rows.empty())
    return std::unexpected(make_error(404, "FINANCIAL_APPROVAL_NOT_FOUND", "财务审批不存在"));
  return data_reply(std::move(page->rows[0]));
}

// Only checks the form of the request. Whether the approval can still be decided is left to
// decide_approval, which gets the version the client last saw.
ApiResult<ApiReply> decide_route(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  static const std::vector<std::string> kDecisions = {"APPROVE", "REJECT"};
  auto decision = body.enumeration("decision", kDecisions);
  auto expected = body.version("expectedVersion");
  // The second opinion may be short: one character is enough.
  auto reason = body.text("reason", {.required = true, .max_chars = 3000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // The decision is passed as a flag. REJECT is the only other value that can get here, since the
  // enumeration check has refused the rest.
  auto done = decide_approval(
      ctx.db, operator_of(ctx),
      {ctx.route.param("approvalId"), *decision == "APPROVE", *expected, *reason}, now_millis());
  if (!done)
    return std::unexpected(done.error());
  return data_reply(std::move(*done));
}

// Reads the labels once when constructed, so an export of thousands of rows needs one query for
// them and a map lookup per row.
class StatusLabels {
 public:
  explicit StatusLabels(Database& db) {
    auto rows =
        db.prepare("SELECT value, label FROM dictionary_items WHERE code = 'SETTLEMENT_STATUS'");
    // A failed read is not reported. The map then stays empty or partial, and the export shows
    // status codes in place of the absent labels.
    while (rows && rows->step())
      labels_[rows->text_at(0)] = rows->text_at(1);
  }
  // A status without a dictionary entry comes back unchanged, so the cell is never blank for want
  // of a label.
  std::string operator()(const std::string& value) const {
    auto found = labels_.find(value);
    return found != labels_.end() ? found->second : value;
  }

 private:
  std::map<std::string, std::string> labels_;
};

// Leaves the cell empty for a null time. Read as an integer, null would become 0 and show up as a
// date in 1970.
ExportCell time_cell(const Statement& row, int column) {
  if (row.is_null(column))
    return std::monostate{};
  return row.int_at(column);
}

// Works in stages: check the parameters, check the batch, build the filtered query, get the row
// limit, then write the sheet while the rows are read. Labour and referral exports share all
// stages and differ in columns, headers and cells, which must be changed together.
ApiResult<ApiReply> export_records(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static const std::vector<std::string> kTypes = {"SERVICE_PROVIDER_LABOR", "REFERRAL"};
  auto type = query.enumeration("type", kTypes);
  auto status = query.enumeration("settlementStatus", kRecordStatuses, Presence::kOptional);
  auto provider_no = query.text("serviceProviderNo", {.required = false, .max_chars = 32});
  auto program = query.text("programId", {.required = false, .max_chars = 64});
  auto batch = query.text("batchId", {.required = false, .max_chars = 64});
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  // The provider and program filters each exist for one type only. Refusing the wrong pairing also
  // protects the SQL below, where sp is used with the labour query and c with the referral query.
  if (type == "REFERRAL" && provider_no)
    query.refuse("serviceProviderNo", "推荐佣金导出不支持打手编号条件");
  if (type == "SERVICE_PROVIDER_LABOR" && program)
    query.refuse("programId", "打手劳务导出不支持推荐计划条件");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  const bool labour = *type == "SERVICE_PROVIDER_LABOR";
  // Checked up front so that an unknown batch gives a 404 and a batch of the other type a field
  // error. Otherwise both would yield an empty sheet that looks like a valid result.
  if (batch) {
    auto found = ctx.db.prepare("SELECT batch_type FROM settlement_batches WHERE document_id = ?1");
    if (!found)
      return std::unexpected(internal_failure(found.error()));
    if (!found->bind(1, *batch).step())
      return std::unexpected(make_error(404, "SETTLEMENT_BATCH_NOT_FOUND", "结算批次不存在"));
    if (found->text_at(0) != *type) {
      FieldErrors wrong;
      wrong.add({"type"}, "导出类型与批次类型不一致");
      return std::unexpected(wrong.to_error());
    }
  }
  const char* alias = labour ? "s" : "c";
  // Qualifies the shared column names with the main table's alias, since names such as id occur in
  // several of the joined tables and would be ambiguous alone.
  auto column = [&](const char* name) { return std::string(alias) + "." + name; };
  // The order here fixes the indexes used when the cells are built: 0 to 13 for labour, 0 to 10
  // for referral. The two-argument MAX gives the later of the two freeze times. It would return
  // null if either were null, hence the COALESCE to 0; 0 and 500 give 500, and two nulls give 0.
  std::string columns =
      labour ? "s.settlement_no, o.order_no, sp.display_name, sp.provider_no, "
               "s.order_base_amount_minor, s.collaboration_rate_bps, s.onboarding_rate_bps, "
               "s.base_amount_minor, s.adjustment_amount_minor, s.final_amount_minor, s.status, "
               "s.generated_at, s.settled_at, MAX(COALESCE(s.automatic_freeze_until, 0), "
               "COALESCE(s.manual_freeze_until, 0))"
             : "c.commission_no, o.order_no, c.program_id, c.referrer_owner_no, "
               "c.base_amount_minor, c.rate_bps, c.adjustment_amount_minor, "
               "c.final_amount_minor, c.status, c.generated_at, c.settled_at";
  ListQuery list(columns, labour ? kLabourFrom : kReferralFrom);
  if (status)
    list.where(column("status") + " = ?", {*status});
  if (provider_no)
    list.where("sp.provider_no = ? COLLATE NOCASE", {*provider_no});
  if (program)
    list.where("c.program_id = ?", {*program});
  // The kind is compared along with the id because settlements and commissions are numbered in
  // separate tables. Settlement 7 and commission 7 may both exist, and the id alone could match
  // the wrong batch item.
  if (batch) {
    list.where(column("id") +
                   " IN (SELECT i.item_id FROM settlement_batch_items i JOIN settlement_batches b "
                   "ON b.id = i.batch_id WHERE b.document_id = ? AND i.item_kind = ?)",
               {*batch, *type});
  }
  if (from)
    list.where(column("generated_at") + " >= ?", {*from});
  if (to)
    list.where(column("generated_at") + " <= ?", {*to});
  // Obtained after all filters are in place, since it is worked out from the finished query. A
  // refusal here ends the export before any sheet is built.
  auto limit = whole_export_limit(ctx.db, list);
  if (!limit)
    return std::unexpected(limit.error());
  const StatusLabels labels(ctx.db);
  // One header for each cell, in the same order: 14 for labour and 11 for referral. Rates are
  // written as whole basis points, so 2500 means 25%.
  std::vector<ExportColumn> headers =
      labour ? std::vector<ExportColumn>{{"结算单号", ExportKind::kText, 18},
                                         {"订单编号", ExportKind::kText, 18},
                                         {"打手", ExportKind::kText, 16},
                                         {"打手编号", ExportKind::kText, 14},
                                         {"分成基数（元）", ExportKind::kMoneyMinor, 14},
                                         {"协作比例（基点）", ExportKind::kInteger, 14},
                                         {"方案比例（基点）", ExportKind::kInteger, 14},
                                         {"基础金额（元）", ExportKind::kMoneyMinor, 14},
                                         {"调账金额（元）", ExportKind::kMoneyMinor, 14},
                                         {"应付金额（元）", ExportKind::kMoneyMinor, 14},
                                         {"状态", ExportKind::kText, 10},
                                         {"生成时间", ExportKind::kTime, 20},
                                         {"结算时间", ExportKind::kTime, 20},
                                         {"释放时间", ExportKind::kTime, 20}}
             : std::vector<ExportColumn>{{"佣金编号", ExportKind::kText, 18},
                                         {"订单编号", ExportKind::kText, 18},
                                         {"推荐计划", ExportKind::kText, 38},
                                         {"老板编号", ExportKind::kText, 14},
                                         {"计算基数（元）", ExportKind::kMoneyMinor, 14},
                                         {"佣金比例（基点）", ExportKind::kInteger, 14},
                                         {"调账金额（元）", ExportKind::kMoneyMinor, 14},
                                         {"最终金额（元）", ExportKind::kMoneyMinor, 14},
                                         {"状态", ExportKind::kText, 10},
                                         {"生成时间", ExportKind::kTime, 20},
                                         {"结算时间", ExportKind::kTime, 20}};
  // The sheet callback can return only a string as its error. An error that must keep its status
  // and code is stored here and returned after build_xlsx has ended.
  std::optional<ApiError> refusal;
  auto bytes =
      build_xlsx(labour ? "打手劳务结算" : "推荐佣金结算", std::move(headers),
                 [&](XlsxExport& sheet) -> std::expected<void, std::string> {
                   // Holds the first error from add_row. The row callback returns nothing and so
                   // can't stop the read; it skips the remaining rows once this is set.
                   std::string failure;
                   std::vector<ExportCell> cells;
                   auto text_cell = [](const Statement& row, int c) -> ExportCell {
                     if (row.is_null(c))
                       return std::monostate{};
                     return row.text_at(c);
                   };
                   // Asks for one row more than allowed, so that growth since the limit was worked
                   // out shows up. With a limit of 1000, a count of 1001 is refused below, while
                   // exactly 1000 passes. Newest records come first, and the id settles equal
                   // times.
                   auto written = list.each(
                       ctx.db, column("generated_at") + " DESC, " + column("id") + " DESC",
                       *limit + 1, [&](const Statement& row) {
                         if (!failure.empty())
                           return;
                         if (labour) {
                           // Zero stands for no freeze time at all, as set up by the COALESCE in
                           // the query, and becomes an empty cell.
                           ExportCell release = row.int_at(13) > 0 ? ExportCell(row.int_at(13))
                                                                   : ExportCell(std::monostate{});
                           cells = {row.text_at(0),          text_cell(row, 1),
                                    row.text_at(2),          text_cell(row, 3),
                                    row.int_at(4),           row.int_at(5),
                                    row.int_at(6),           row.int_at(7),
                                    row.int_at(8),           row.int_at(9),
                                    labels(row.text_at(10)), row.int_at(11),
                                    time_cell(row, 12),      release};
                         } else {
                           // The indexes differ from the labour branch: the status is column 8
                           // here and 10 there, and there is no release time.
                           cells = {row.text_at(0), text_cell(row, 1), row.text_at(2),
                                    row.text_at(3), row.int_at(4),     row.int_at(5),
                                    row.int_at(6),  row.int_at(7),     labels(row.text_at(8)),
                                    row.int_at(9),  time_cell(row, 10)};
                         }
                         if (auto r = sheet.add_row(cells); !r)
                           failure = r.error();
                       });
                   // A failed query is kept as a refusal so its own status reaches the client; the
                   // returned string merely stops the workbook.
                   if (!written) {
                     refusal = written.error();
                     return std::unexpected(written.error().message);
                   }
                   if (*written > *limit) {
                     refusal = export_too_large(*limit, *written);
                     return std::unexpected("the export outgrew its limit while it was written");
                   }
                   if (!failure.empty())
                     return std::unexpected(failure);
                   return {};
                 });
  // Tested before bytes because a stored refusal makes bytes fail too. In the other order, an
  // export that is too large would be answered as an internal failure.
  if (refusal)
    return std::unexpected(*refusal);
  if (!bytes)
    return std::unexpected(internal_failure("the settlement export: " + bytes.error()));
  return xlsx_file_reply(std::move(*bytes), labour ? "打手劳务结算" : "推荐佣金结算", now_millis());
}

}  // namespace

// Ties each route name to its handler. Only the two record lists get the pool, as they alone start
// work after the reply. The lambdas hold a plain pointer to it, so the services must outlive the
// registered routes.
void register_settlement_routes(RouteRegistry& routes, ModuleServices& services) {
  DatabasePool* pool = &services.pool;
  routes.add("admin_get_admin_esports_v1_service_provider_settlements",
             {[pool](RequestContext& ctx) { return list_labour(ctx, pool); }});
  routes.add("admin_get_admin_esports_v1_referral_commissions",
             {[pool](RequestContext& ctx) { return list_referral(ctx, pool); }});
  // The kind must fit the route: adjust_route uses it to choose between settlementId and
  // commissionId when it reads the path.
  routes.add("admin_post_admin_esports_v1_service_provider_settlements_settlementId_adjustments",
             {[](RequestContext& ctx) { return adjust_route(ctx, RecordKind::kLabour); }});
  routes.add("admin_post_admin_esports_v1_referral_commissions_commissionId_adjustments",
             {[](RequestContext& ctx) { return adjust_route(ctx, RecordKind::kReferral); }});
  routes.add("admin_post_admin_esports_v1_service_provider_settlements_settlementId_freeze",
             {freeze_route});
  routes.add("admin_get_admin_esports_v1_financial_approvals", {list_approvals});
  routes.add("admin_get_admin_esports_v1_financial_approvals_approvalId", {get_approval});
  routes.add("admin_post_admin_esports_v1_financial_approvals_approvalId_decision", {decide_route});
  routes.add("admin_get_admin_esports_v1_settlements_export", {export_records});
}

}  // namespace quvo::server::money
