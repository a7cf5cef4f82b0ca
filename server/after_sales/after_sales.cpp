// After-sale cases: their schema, the list and detail, acceptance, records, refund previews,
// decisions and second approvals, and the owner's and the payment channel's steps as module
// functions.
#include "after_sales/after_sales.h"

#include <algorithm>
#include <array>
#include <set>

#include "after_sales/after_sales_internal.h"
#include "after_sales/after_sales_rules.h"
#include "auth_service.h"
#include "configuration/configuration_store.h"
#include "configuration/dictionary_cache.h"
#include "crypto.h"
#include "duties.h"
#include "json_input.h"
#include "list_page.h"
#include "money/settlements.h"
#include "orders/orders.h"
#include "request_reader.h"
#include "schema.h"
#include "system/added_columns.h"
#include "versions.h"

namespace quvo::server::after_sales {
namespace {

// Runs after-sale cases on SQLite: opens them, lists them, moves them through their statuses and
// carries a refund from preview to completion. The write handlers check the input first, then load
// the case and check its version inside one transaction; they add a record and an audit entry and
// end in reply_with_case, which commits. A refund is computed by compute_case_plan for the preview
// and again for the decision, and the two must give the same hash. fix_plan then stores the plan;
// its reversals are booked at once or after a second approval, and complete_external_refund closes
// the case. The order moves along with the case through named steps in the orders module, within
// the same transaction.
constexpr VersionedTable kCases{"after_sales_cases", "id", kVersionConflict, "AFTER_SALE_NOT_FOUND",
                                "售后单不存在"};

// The placeholder table counted by the dashboard before cases existed gains their fields in
// place, so an existing data folder keeps its rows.
constexpr std::array<system::AddedColumn, 15> kCaseColumns = {{
    {"after_sales_cases", "document_id", "TEXT"},
    {"after_sales_cases", "case_no", "TEXT"},
    {"after_sales_cases", "version", "INTEGER NOT NULL DEFAULT 1"},
    {"after_sales_cases", "issue_type", "TEXT"},
    {"after_sales_cases", "description", "TEXT"},
    {"after_sales_cases", "assigned_admin_id", "INTEGER"},
    {"after_sales_cases", "assigned_admin_name", "TEXT"},
    {"after_sales_cases", "accepted_at", "INTEGER"},
    {"after_sales_cases", "updated_at", "INTEGER"},
    {"after_sales_cases", "resolution_type", "TEXT"},
    {"after_sales_cases", "liability", "TEXT"},
    {"after_sales_cases", "resolution_note", "TEXT"},
    {"after_sales_cases", "decided_by", "INTEGER"},
    {"after_sales_cases", "decided_at", "INTEGER"},
    {"after_sales_cases", "closed_at", "INTEGER"},
}};

ApiError not_found() {
  return make_error(404, "AFTER_SALE_NOT_FOUND", "售后单不存在");
}

// The case's present status travels in the error details, so the caller can tell which state stood
// in the way.
ApiError conflict(std::string message, const std::string& status) {
  return make_error(409, std::string(kStateConflict), std::move(message), {{"status", status}});
}

nlohmann::json time_or_null(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json(nullptr)
                             : nlohmann::json(iso_time(row.int_at(column)));
}
nlohmann::json text_or_null(const Statement& row, int column) {
  auto text = row.optional_text_at(column);
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The order's number and the owner's name are looked up for the rows shown only, so a list's
// count reads nothing but the cases' own indexes.
constexpr const char* kCaseColumnsSql =
    "c.id, c.document_id, c.case_no, c.version, c.status, (SELECT o.order_no FROM orders o "
    "WHERE o.id = c.order_id), c.issue_type, c.description, (SELECT ow.nickname FROM orders o "
    "JOIN owners ow ON ow.owner_no = o.owner_no WHERE o.id = c.order_id), "
    "c.assigned_admin_name, c.created_at, c.accepted_at";
constexpr const char* kCaseFrom = "FROM after_sales_cases c";

// The indexes follow the column order of kCaseColumnsSql, so a column added in the middle there
// shifts them all here. Column 0, the internal id, is left out of the JSON; outside callers know a
// case by its documentId. The owner is null when the lookup of the order's owner finds no row.
nlohmann::json case_row(const Statement& row) {
  return {{"documentId", row.text_at(1)},
          {"caseNo", row.text_at(2)},
          {"version", row.int_at(3)},
          {"status", row.text_at(4)},
          {"orderNo", row.text_at(5)},
          {"issueType", text_or_null(row, 6)},
          {"description", text_or_null(row, 7)},
          {"owner", row.is_null(8) ? nlohmann::json(nullptr)
                                   : nlohmann::json{{"displayName", row.text_at(8)}}},
          {"assignedAdminNameSnapshot", text_or_null(row, 9)},
          {"openedAt", iso_time(row.int_at(10))},
          {"acceptedAt", time_or_null(row, 11)}};
}

// The files come back in the order add_record gave them through sort_order. The dimensions are an
// outer join, so a file with no stored width and height is still listed, with null for both.
nlohmann::json record_files(Database& db, int64_t record_id) {
  nlohmann::json out = nlohmann::json::array();
  auto rows = db.prepare(
      "SELECT f.id, f.document_id, f.sha256, f.size, f.mime_type, f.file_name, f.purpose, "
      "f.created_at, d.width, d.height FROM after_sale_record_files rf JOIN stored_files f ON "
      "f.id = rf.file_id LEFT JOIN business_file_dimensions d ON d.file_id = f.id WHERE "
      "rf.record_id = ?1 ORDER BY rf.sort_order, f.id");
  if (!rows)
    return out;
  rows->bind(1, record_id);
  while (rows->step()) {
    // Filled by position: the first eight selected columns must stay in the order of StoredFile's
    // fields, and the two dimensions come after them.
    StoredFile stored{rows->int_at(0),  rows->text_at(1), rows->text_at(2), rows->int_at(3),
                      rows->text_at(4), rows->text_at(5), rows->text_at(6), rows->int_at(7)};
    nlohmann::json file = file_json(stored);
    file["status"] = "CONFIRMED";
    file["width"] = rows->is_null(8) ? nlohmann::json(nullptr) : nlohmann::json(rows->int_at(8));
    file["height"] = rows->is_null(9) ? nlohmann::json(nullptr) : nlohmann::json(rows->int_at(9));
    out.push_back(std::move(file));
  }
  return out;
}

// Oldest record first, with the id deciding between records of the same millisecond. The rows are
// collected before any attachment is read, so the outer statement is finished when record_files
// runs its own query for each record.
ApiResult<nlohmann::json> records_of(Database& db, int64_t case_id) {
  auto rows = db.prepare(
      "SELECT id, document_id, record_type, visibility, actor_name, created_at, content FROM "
      "after_sale_records WHERE case_id = ?1 ORDER BY created_at, id");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, case_id);
  // Keeps the internal id beside the JSON: record_files needs it, but it is not part of the reply.
  struct Row {
    int64_t id;
    nlohmann::json json;
  };
  std::vector<Row> found;
  while (rows->step()) {
    found.push_back({rows->int_at(0),
                     {{"documentId", rows->text_at(1)},
                      {"recordType", rows->text_at(2)},
                      {"visibility", rows->text_at(3)},
                      {"actorName", rows->text_at(4)},
                      {"actorNameSnapshot", rows->text_at(4)},
                      {"createdAt", iso_time(rows->int_at(5))},
                      {"content", rows->text_at(6)}}});
  }
  // step() returns false both at the end of the rows and on a failure, so the error text has to be
  // looked at before the list counts as complete.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  rows->reset();
  nlohmann::json out = nlohmann::json::array();
  for (auto& row : found) {
    row.json["attachments"] = record_files(db, row.id);
    out.push_back(std::move(row.json));
  }
  return out;
}

// Newest plan first, so the first entry is the one current_plan works on. Older entries are
// earlier decisions, for instance one that the second approval rejected. Amounts are sent as
// decimal strings, and reversals that cannot be parsed are shown as an empty list.
ApiResult<nlohmann::json> plans_of(Database& db, int64_t case_id) {
  auto rows = db.prepare(
      "SELECT document_id, status, resolution_type, refund_amount_minor, post_refund_action, "
      "plan_hash, pool_before_minor, pool_after_minor, reversals_json, decided_by_name, "
      "decided_at, approved_by_name, approved_at, approval_reason, completed_at FROM "
      "after_sale_refund_plans WHERE case_id = ?1 ORDER BY id DESC");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, case_id);
  nlohmann::json out = nlohmann::json::array();
  while (rows->step()) {
    auto reversals = parse_json_input(rows->text_at(8));
    out.push_back({{"documentId", rows->text_at(0)},
                   {"status", rows->text_at(1)},
                   {"resolutionType", rows->text_at(2)},
                   {"refundAmountMinor", std::to_string(rows->int_at(3))},
                   {"postRefundAction", text_or_null(*rows, 4)},
                   {"planHash", rows->text_at(5)},
                   {"settlementPoolBeforeMinor", std::to_string(rows->int_at(6))},
                   {"settlementPoolAfterMinor", std::to_string(rows->int_at(7))},
                   {"reversals", reversals ? *reversals : nlohmann::json::array()},
                   {"decidedByName", text_or_null(*rows, 9)},
                   {"decidedAt", time_or_null(*rows, 10)},
                   {"approvedByName", text_or_null(*rows, 11)},
                   {"approvedAt", time_or_null(*rows, 12)},
                   {"approvalReason", text_or_null(*rows, 13)},
                   {"completedAt", time_or_null(*rows, 14)}});
  }
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return out;
}

// The case with its records and refund plans, for the detail route and as the reply of the
// commands. It runs on the given connection, so inside an open transaction it already shows that
// transaction's writes.
ApiResult<nlohmann::json> case_detail(Database& db, std::string_view document_id) {
  auto row = db.prepare(std::string("SELECT ") + kCaseColumnsSql + " " + kCaseFrom +
                        " WHERE c.document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, document_id).step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::unexpected(not_found());
  }
  // The id and the JSON are taken out before the reset, because the row's columns cannot be read
  // after it.
  int64_t id = row->int_at(0);
  nlohmann::json record = case_row(*row);
  row->reset();
  auto records = records_of(db, id);
  if (!records)
    return std::unexpected(records.error());
  auto plans = plans_of(db, id);
  if (!plans)
    return std::unexpected(plans.error());
  record["records"] = std::move(*records);
  record["refundPlans"] = std::move(*plans);
  return record;
}

// ---- reads ----

constexpr SortKey kCaseSorts[] = {{"openedAt", "c.created_at", "c.id"}};

// Input errors are collected across the whole query and answered together. The allowed issue types
// come from the configuration dictionary, while the statuses are the fixed list kCaseStatuses.
ApiResult<ApiReply> list_cases(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kCaseSorts, "openedAt:desc");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 64});
  static const std::vector<std::string> kStatuses(std::begin(kCaseStatuses),
                                                  std::end(kCaseStatuses));
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto issues = configuration::dictionary_values(ctx.db, "AFTER_SALE_ISSUE_TYPE");
  if (!issues)
    return std::unexpected(issues.error());
  auto issue = query.enumeration("issueType", *issues, Presence::kOptional);
  // Both are tested because *request is dereferenced below; the filters are optional, so each is
  // tested again before use.
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  ListQuery list(kCaseColumnsSql, kCaseFrom);
  if (keyword && !keyword->empty()) {
    // The beginning of a case's or its order's number, in any letter case (both numbers are
    // upper case): ranges that read the two number indexes.
    std::string upper = *keyword;
    // Only a to z are changed, byte by byte: "as1000" becomes "AS1000", and the bytes of any other
    // character stay as they are.
    for (char& ch : upper)
      ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    auto range = prefix_range(upper);
    // The same range is bound twice, once for the case number and once for the order number, each
    // with its upper end left out. The outer brackets keep the OR together beside the status and
    // issue conditions.
    list.where(
        "((c.case_no >= ? AND c.case_no < ?) OR c.order_id IN (SELECT id FROM orders WHERE "
        "order_no >= ? AND order_no < ?))",
        {range.from, range.to, range.from, range.to});
  }
  if (status)
    list.where("c.status = ?", {*status});
  if (issue)
    list.where("c.issue_type = ?", {*issue});
  auto page = list.run(ctx.db, *request, case_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> get_case(RequestContext& ctx) {
  auto detail = case_detail(ctx.db, ctx.route.param("caseId"));
  if (!detail)
    return std::unexpected(detail.error());
  return data_reply(std::move(*detail));
}

// ---- commands ----

}  // namespace

// Opens no transaction of its own: the record and its file links are separate inserts, so the
// caller must hold one and leave it uncommitted when this fails. It neither checks the case's
// status nor that the files belong to the order; add_case_record does that beforehand through
// record_refusal and order_files.
ApiResult<void> add_record(Database& db, int64_t case_id, std::string_view type,
                           std::string_view visibility, const AuditContext& who,
                           std::string_view content, const std::vector<int64_t>& files,
                           int64_t now) {
  auto insert = db.prepare(
      "INSERT INTO after_sale_records(document_id, case_id, record_type, visibility, "
      "actor_admin_id, actor_name, content, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, case_id).bind(3, type).bind(4, visibility);
  // Without an acting admin the parameter stays unbound and the column is NULL. The name is bound
  // in either case, as actor_name is NOT NULL.
  if (who.actor_id)
    insert->bind(5, *who.actor_id);
  insert->bind(6, who.actor_name).bind(7, content).bind(8, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // Read before the links are inserted, since each of those inserts changes the connection's last
  // insert id.
  int64_t record_id = db.last_insert_id();
  // The position in the list becomes the sort order: files {7, 3} are stored as 7 at 0 and 3 at 1,
  // and record_files returns them in that order.
  for (size_t i = 0; i < files.size(); ++i) {
    auto link = db.prepare(
        "INSERT INTO after_sale_record_files(record_id, file_id, sort_order) VALUES(?1, ?2, ?3)");
    if (!link || !link->bind(1, record_id).bind(2, files[i]).bind(3, static_cast<int64_t>(i)).run())
      return std::unexpected(internal_failure("attaching a file to an after-sale record"));
  }
  return {};
}

// Writes the status without checking whether the move is allowed and without touching the version.
// Callers make both checks first, in the same transaction.
ApiResult<void> set_status(Database& db, int64_t case_id, std::string_view status, int64_t now) {
  auto update =
      db.prepare("UPDATE after_sales_cases SET status = ?2, updated_at = ?3 WHERE id = ?1");
  if (!update || !update->bind(1, case_id).bind(2, status).bind(3, now).run())
    return std::unexpected(internal_failure("moving an after-sale case"));
  return {};
}

namespace {

// Takes the case as it was loaded, before the command's changes, so callers can pass c.status as
// the state before. The order's number is added to the after side here, so no caller has to pass
// it. The entry is written through the caller's transaction and stands or falls with the change it
// describes.
ApiResult<void> audit_case(const AuditContext& who, Transaction& tx, const CaseRow& c,
                           std::string action, std::string label, std::string reason,
                           nlohmann::json before, nlohmann::json after) {
  AuditEntry entry;
  entry.module = "ORDER";
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.target = {"AFTER_SALE_CASE", c.case_no, c.case_no, c.document_id};
  entry.reason = std::move(reason);
  entry.before = std::move(before);
  entry.after = std::move(after);
  entry.after["orderNo"] = c.order_no;
  return record_audit(who, tx, entry);
}

// The last step of the admin commands. The detail is read before the commit: it already contains
// the transaction's own writes, and if reading it fails the command ends uncommitted instead of
// reporting an error for a change that was kept.
ApiResult<ApiReply> reply_with_case(Transaction& tx, Database& db, const CaseRow& c) {
  auto detail = case_detail(db, c.document_id);
  if (!detail)
    return std::unexpected(detail.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return data_reply(std::move(*detail));
}

// Moves a case from SUBMITTED to ACCEPTED and makes the caller its handler. The note is mandatory
// and becomes the case's ADMIN_NOTE record with the visibility the caller chose.
ApiResult<ApiReply> accept_case(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto assignee = body.text("assignedAdminId", {.max_chars = 32});
  auto note = body.text("note", {.max_chars = 3000});
  auto visibilities = configuration::dictionary_values(ctx.db, "AFTER_SALE_RECORD_VISIBILITY");
  if (!visibilities)
    return std::unexpected(visibilities.error());
  auto visibility = body.enumeration("noteVisibility", *visibilities);
  auto expected = body.version("expectedVersion");
  // Compared as text with the caller's own id: user 7 has to send "7", and "07" or another admin's
  // id is refused. The refusal joins the other field errors, so all are reported together.
  if (assignee && *assignee != std::to_string(ctx.actor->user_id))
    body.refuse("assignedAdminId", "售后工单只能由当前登录的管理员本人受理");
  // Past this point the required fields hold values, which is why they are dereferenced below
  // without another test.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  auto c = load_case(ctx.db, ctx.route.param("caseId"));
  if (!c)
    return std::unexpected(c.error());
  // The version is checked before the status, so a caller with an outdated page is told that the
  // case has changed rather than that its state forbids the step. c keeps the version it was
  // loaded with.
  if (auto r = bump_version(ctx.db, kCases, c->id, *expected); !r)
    return std::unexpected(r.error());
  if (c->status != "SUBMITTED")
    return std::unexpected(conflict("该售后工单已被受理", c->status));
  AuditContext who = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  // The admin's name is copied into the case, so lists show the name held at acceptance without a
  // lookup in the accounts.
  auto update = ctx.db.prepare(
      "UPDATE after_sales_cases SET status = 'ACCEPTED', assigned_admin_id = ?2, "
      "assigned_admin_name = ?3, accepted_at = ?4, updated_at = ?4 WHERE id = ?1");
  if (!update || !update->bind(1, c->id)
                      .bind(2, ctx.actor->user_id)
                      .bind(3, who.actor_name)
                      .bind(4, now)
                      .run())
    return std::unexpected(internal_failure("accepting the after-sale case"));
  if (auto r = add_record(ctx.db, c->id, "ADMIN_NOTE", *visibility, who, *note, {}, now); !r)
    return std::unexpected(r.error());
  if (auto r = audit_case(who, tx, *c, "AFTER_SALE_ACCEPT", "受理售后工单", *note,
                          {{"status", c->status}},
                          {{"status", "ACCEPTED"}, {"assignedAdminName", who.actor_name}});
      !r)
    return std::unexpected(r.error());
  return reply_with_case(tx, ctx.db, *c);
}

// The stored file behind each id, which must be one of the case's order: its form values,
// completion evidence and notes, its progress uploads, or an earlier after-sale record's file.
ApiResult<std::vector<int64_t>> order_files(Database& db, int64_t order_id,
                                            const std::vector<std::string>& ids) {
  std::vector<int64_t> out;
  for (const auto& id : ids) {
    // One query per id asks both whether the file exists and whether one of the three sources ties
    // it to this order. An unknown id and a file of another order therefore give the same 422,
    // which names the id that was sent.
    auto row = db.prepare(
        "SELECT f.id FROM stored_files f WHERE f.document_id = ?1 AND (EXISTS (SELECT 1 FROM "
        "order_file_attachments a WHERE a.file_id = f.id AND a.order_id = ?2) OR EXISTS (SELECT "
        "1 FROM order_progress_uploads u WHERE u.file_id = f.id AND u.order_id = ?2) OR EXISTS "
        "(SELECT 1 FROM after_sale_record_files rf JOIN after_sale_records r ON r.id = "
        "rf.record_id JOIN after_sales_cases c ON c.id = r.case_id WHERE rf.file_id = f.id AND "
        "c.order_id = ?2))");
    if (!row)
      return std::unexpected(internal_failure(row.error()));
    if (!row->bind(1, id).bind(2, order_id).step()) {
      if (!row->error().empty())
        return std::unexpected(internal_failure(row->error()));
      return std::unexpected(make_error(422, "AFTER_SALE_ATTACHMENT_NOT_IN_ORDER",
                                        "附件必须是该售后单关联订单的文件", {{"fileId", id}}));
    }
    // Repeats are found by the internal id. They must be refused here, because the link table's
    // primary key of record and file would otherwise make the second insert fail as a server
    // error.
    if (std::ranges::find(out, row->int_at(0)) != out.end())
      return std::unexpected(validation_error("附件文件不能重复", {"fileIds"}, {{"fileId", id}}));
    out.push_back(row->int_at(0));
  }
  return out;
}

// Adds a note, with files if wanted, and can move the case to another status in the same step.
// Types and visibilities come from the configuration dictionaries.
ApiResult<ApiReply> add_case_record(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto types = configuration::dictionary_values(ctx.db, "AFTER_SALE_RECORD_TYPE");
  auto visibilities = configuration::dictionary_values(ctx.db, "AFTER_SALE_RECORD_VISIBILITY");
  if (!types || !visibilities)
    return std::unexpected(!types ? types.error() : visibilities.error());
  auto type = body.enumeration("recordType", *types);
  auto visibility = body.enumeration("visibility", *visibilities);
  auto content = body.text("content", {.max_chars = 3000});
  auto files =
      body.texts("attachmentFileIds", kMaxRecordFiles, {.max_chars = 64}, Presence::kOptional);
  static const std::vector<std::string> kStatuses(std::begin(kCaseStatuses),
                                                  std::end(kCaseStatuses));
  auto next = body.enumeration("nextStatus", kStatuses, Presence::kOptional);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  auto c = load_case(ctx.db, ctx.route.param("caseId"));
  if (!c)
    return std::unexpected(c.error());
  if (auto r = bump_version(ctx.db, kCases, c->id, *expected); !r)
    return std::unexpected(r.error());
  // Without nextStatus the case keeps its status, and record_refusal is asked about the move from
  // that status to itself.
  std::string target = next.value_or(c->status);
  if (auto refusal = record_refusal(c->status, target))
    return std::unexpected(*refusal);
  auto stored = order_files(ctx.db, c->order_id, files.value_or(std::vector<std::string>{}));
  if (!stored)
    return std::unexpected(stored.error());
  AuditContext who = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  if (auto r = add_record(ctx.db, c->id, *type, *visibility, who, *content, *stored, now); !r)
    return std::unexpected(r.error());
  // Run even when the status stays the same, as it also renews updated_at.
  if (auto r = set_status(ctx.db, c->id, target, now); !r)
    return std::unexpected(r.error());
  if (auto r = audit_case(
          who, tx, *c, "AFTER_SALE_RECORD", "追加售后处理记录", *content, {{"status", c->status}},
          {{"status", target}, {"recordType", *type}, {"attachmentCount", stored->size()}});
      !r)
    return std::unexpected(r.error());
  return reply_with_case(tx, ctx.db, *c);
}

// What the preview and the refund decision read of a refund.
struct RefundInput {
  // PARTIAL_REFUND or FULL_REFUND once read_refund has run; left empty when a decision refunds
  // nothing.
  std::string resolution;
  // In minor units. Set for a partial refund only; for a full one compute_case_plan takes whatever
  // is still refundable.
  std::optional<int64_t> amount;
  std::optional<std::string> post_action;
  // The share asked back from each provider, in basis points. Empty for a full refund, where
  // compute_case_plan enters each provider of the order at 10,000.
  std::vector<RefundRate> rates;
};

// Reads the refund fields of a preview or a decision into `in`; a full refund has none.
void read_refund(Reader& body, const std::string& resolution, RefundInput& in,
                 const std::vector<std::string>& post_actions) {
  in.resolution = resolution;
  if (resolution != "PARTIAL_REFUND")
    return;
  // The fields below are read for a partial refund only. Errors go into the reader's shared list,
  // so this returns nothing and the caller must check that list before using the values.
  in.amount = body.amount_minor("approvedRefundAmountMinor");
  in.post_action = body.enumeration("postRefundAction", post_actions);
  auto rates = body.objects("serviceProviderRefundRates", 200);
  if (!rates)
    return;
  for (auto& rate : *rates) {
    auto no = rate.business_no("serviceProviderNo", 'D');
    auto bps = rate.basis_points("rateBps");
    // An entry with an unreadable field is skipped here, but its error is already noted, so the
    // caller stops before a plan is computed from a shortened list.
    if (no && bps)
      in.rates.push_back({*no, *bps});
  }
}

// The shared way into the computation for preview and decision, so both apply the same status rule
// and the same hash function. The hash is a keyed MAC from the file store under a domain of its
// own; compute_case_plan receives it as a function and so needs no file store.
ApiResult<ComputedPlan> plan_for(Database& db, const FileStore& files, const CaseRow& c,
                                 int64_t version, const RefundInput& in) {
  if (!can_decide(c.status))
    return std::unexpected(conflict("只有已受理、调查中的售后工单可以预演或决策退款", c.status));
  return compute_case_plan(
      db, [&files](std::string_view data) { return files.mac(kPlanHashDomain, data); }, c, version,
      in.resolution, in.amount, in.post_action, in.rates);
}

// Shows what a refund would do and returns the planHash that decide_case asks for. It opens no
// transaction and writes nothing, so it can be repeated at will.
ApiResult<ApiReply> preview_refund(const FileStore& files, RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  static const std::vector<std::string> kRefunds = {"PARTIAL_REFUND", "FULL_REFUND"};
  auto resolution = body.enumeration("resolutionType", kRefunds);
  auto actions = configuration::dictionary_values(ctx.db, "ORDER_REFUND_POST_ACTION");
  if (!actions)
    return std::unexpected(actions.error());
  RefundInput in;
  // A missing or unknown resolution is already in the error list; the remaining fields are still
  // checked so that one answer reports them all.
  if (resolution)
    read_refund(body, *resolution, in, *actions);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto c = load_case(ctx.db, ctx.route.param("caseId"));
  if (!c)
    return std::unexpected(c.error());
  // The preview changes nothing: the version is only compared.
  if (c->version != *expected) {
    return std::unexpected(make_error(409, std::string(kVersionConflict),
                                      "售后单已被其他人更新，请刷新后重试",
                                      {{"currentVersion", c->version}}));
  }
  // c->version equals the expected version here. decide_case passes its own expected version, so
  // for an unchanged case both hash the same number.
  auto plan = plan_for(ctx.db, files, *c, c->version, in);
  if (!plan)
    return std::unexpected(plan.error());
  return data_reply({{"orderNo", c->order_no},
                     {"refundAmountMinor", std::to_string(plan->plan.refund_minor)},
                     {"settlementPoolBeforeMinor", std::to_string(plan->plan.pool_before_minor)},
                     {"settlementPoolAfterMinor", std::to_string(plan->plan.pool_after_minor)},
                     {"reversals", reversals_json(plan->plan)},
                     {"planHash", plan->hash}});
}

// Closes a case without a refund or fixes a refund plan, depending on the resolution. Both paths
// share the checks, the decision columns, the status change, the record and the audit entry; only
// the middle part differs.
ApiResult<ApiReply> decide_case(const FileStore& files, AuthService& auth, RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto resolutions = configuration::dictionary_values(ctx.db, "AFTER_SALE_RESOLUTION");
  auto liabilities = configuration::dictionary_values(ctx.db, "LIABILITY");
  auto actions = configuration::dictionary_values(ctx.db, "ORDER_REFUND_POST_ACTION");
  if (!resolutions || !liabilities || !actions) {
    return std::unexpected(!resolutions   ? resolutions.error()
                           : !liabilities ? liabilities.error()
                                          : actions.error());
  }
  auto resolution = body.enumeration("resolutionType", *resolutions);
  auto liability = body.enumeration("liability", *liabilities);
  auto note = body.text("resolutionNote", {.max_chars = 3000});
  auto expected = body.version("expectedVersion");
  // Stays false when the resolution could not be read, so no refund fields are demanded on top of
  // that error.
  bool refund = resolution && (*resolution == "PARTIAL_REFUND" || *resolution == "FULL_REFUND");
  RefundInput in;
  std::optional<std::string> hash;
  if (refund) {
    read_refund(body, *resolution, in, *actions);
    // Asked for only with a refund: the caller must have seen a preview of exactly this plan.
    hash = body.text("previewPlanHash", {.max_chars = 128});
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Closing without a refund is case work; deciding a refund is a right of its own.
  const char* needed = refund ? "after-sale.refund-decision" : "after-sale.manage";
  // Which permission is needed depends on the resolution in the body, so it can be settled only
  // after the body has been read. The refusal names the missing permission.
  auto may = auth.holds(ctx.db, ctx.actor->user_id, needed);
  if (!may)
    return std::unexpected(may.error());
  if (!*may) {
    return std::unexpected(make_error(403, "FORBIDDEN", "当前账号没有操作权限",
                                      {{"requiredPermissions", nlohmann::json::array({needed})}}));
  }
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  auto c = load_case(ctx.db, ctx.route.param("caseId"));
  if (!c)
    return std::unexpected(c.error());
  if (auto r = bump_version(ctx.db, kCases, c->id, *expected); !r)
    return std::unexpected(r.error());
  if (!can_decide(c->status))
    return std::unexpected(conflict("只有已受理、调查中的售后工单可以作出结论", c->status));
  AuditContext who = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  // Written before the refund plan is checked. If a later step refuses, the function returns
  // without committing, so these columns are not kept on their own.
  auto decided = ctx.db.prepare(
      "UPDATE after_sales_cases SET resolution_type = ?2, liability = ?3, resolution_note = ?4, "
      "decided_by = ?5, decided_at = ?6 WHERE id = ?1");
  if (!decided || !decided->bind(1, c->id)
                       .bind(2, *resolution)
                       .bind(3, *liability)
                       .bind(4, *note)
                       .bind(5, ctx.actor->user_id)
                       .bind(6, now)
                       .run())
    return std::unexpected(internal_failure("recording the after-sale decision"));
  std::string target;
  nlohmann::json after = {{"resolutionType", *resolution}, {"liability", *liability}};
  if (!refund) {
    // CONTINUE_SERVICE ends as RESOLVED, and any other resolution without a refund ends as
    // REJECTED.
    target = *resolution == "CONTINUE_SERVICE" ? "RESOLVED" : "REJECTED";
    // Only this path closes the case now. A refund stays open until complete_external_refund sets
    // closed_at.
    auto closed = ctx.db.prepare("UPDATE after_sales_cases SET closed_at = ?2 WHERE id = ?1");
    if (!closed || !closed->bind(1, c->id).bind(2, now).run())
      return std::unexpected(internal_failure("closing the after-sale case"));
    if (auto r = return_order(ctx.db, who, *c); !r)
      return std::unexpected(r.error());
  } else {
    // The plan is computed again on the version the preview saw; any change since gives
    // another hash.
    auto plan = plan_for(ctx.db, files, *c, *expected, in);
    if (!plan)
      return std::unexpected(plan.error());
    // Compares the fresh hash with the one sent, in constant time. If another case of the order
    // took part of the refundable amount after the preview, the amounts differ and the caller has
    // to preview again.
    if (!crypto::constant_time_equal(plan->hash, *hash)) {
      return std::unexpected(make_error(409, "AFTER_SALE_PLAN_HASH_MISMATCH",
                                        "退款方案与预演结果不一致，请重新生成退款预演"));
    }
    // Read at the moment of the decision, so a changed threshold applies to the next decision but
    // not to plans already fixed.
    auto threshold =
        configuration::live_integer(ctx.db, "PAYMENT_SETTLEMENT", "dualApprovalThresholdMinor");
    if (!threshold)
      return std::unexpected(
          internal_failure("reading the approval threshold: " + threshold.error()));
    target = std::string(
        status_after_decision(in.resolution == "FULL_REFUND", plan->plan.refund_minor, *threshold));
    // The plan is stored only after it has been computed. refundable_rest counts stored plans that
    // await approval or payment, so storing it first would take its own amount off the rest.
    if (auto r = fix_plan(ctx.db, who, *c, *plan, in.resolution, in.post_action, target, now); !r)
      return std::unexpected(r.error());
    if (auto r = to_refund_pending(ctx.db, who, *c); !r)
      return std::unexpected(r.error());
    // Without a second approval the plan is final now, so its reversals are booked now.
    if (target == "AWAITING_EXTERNAL_REFUND") {
      if (auto r = book_reversals(ctx.db, who, *c, plan->plan.reversals, now); !r)
        return std::unexpected(r.error());
    }
    // Only a refund adds its amount and hash to the audit entry; the status is added below for
    // both paths.
    after["refundAmountMinor"] = std::to_string(plan->plan.refund_minor);
    after["planHash"] = plan->hash;
  }
  after["status"] = target;
  if (auto r = set_status(ctx.db, c->id, target, now); !r)
    return std::unexpected(r.error());
  if (auto r = add_record(ctx.db, c->id, "STATUS_CHANGE", "ADMIN_ONLY", who, *note, {}, now); !r)
    return std::unexpected(r.error());
  if (auto r = audit_case(who, tx, *c, "AFTER_SALE_DECISION", "提交售后处理结论", *note,
                          {{"status", c->status}}, after);
      !r)
    return std::unexpected(r.error());
  return reply_with_case(tx, ctx.db, *c);
}

// The financial second opinion on a fixed plan. Approval books the reversals and leaves the case
// waiting for the external payment; rejection returns the case to INVESTIGATING and the order to
// after-sale processing. The plan is not computed again: what was stored at the decision is what
// gets approved.
ApiResult<ApiReply> approve_refund(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto decisions = configuration::dictionary_values(ctx.db, "REFUND_FINANCIAL_APPROVAL_DECISION");
  if (!decisions)
    return std::unexpected(decisions.error());
  auto decision = body.enumeration("decision", *decisions);
  auto hash = body.text("planHash", {.max_chars = 128});
  auto reason = body.text("reason", {.max_chars = 3000});
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  Transaction tx(ctx.db);
  auto c = load_case(ctx.db, ctx.route.param("caseId"));
  if (!c)
    return std::unexpected(c.error());
  auto plan = current_plan(ctx.db, c->id);
  if (!plan)
    return std::unexpected(plan.error());
  // Both the case and its newest plan must be waiting. !*plan covers a case that has no plan, and
  // it must come before the plan is dereferenced.
  if (c->status != "AWAITING_SECOND_APPROVAL" || !*plan ||
      (*plan)->status != "AWAITING_SECOND_APPROVAL")
    return std::unexpected(conflict("该售后工单没有等待二审的退款方案", c->status));
  // Given the admin who made the decision, so that the same person does not also approve it.
  if (auto r = ensure_separate_duties(ctx.actor->user_id, {(*plan)->decided_by}); !r)
    return std::unexpected(r.error());
  if (auto r = bump_version(ctx.db, kCases, c->id, *expected); !r)
    return std::unexpected(r.error());
  // The approver sends the hash of the plan they looked at. It is compared with the stored one, so
  // an approval cannot land on a different plan of the same case.
  if (!crypto::constant_time_equal((*plan)->hash, *hash)) {
    return std::unexpected(
        make_error(409, "AFTER_SALE_PLAN_HASH_MISMATCH", "planHash 与一审固化的退款方案不一致"));
  }
  AuditContext who = audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id);
  bool approve = *decision == "APPROVE";
  std::string target = approve ? "AWAITING_EXTERNAL_REFUND" : "INVESTIGATING";
  // A rejected plan stays as history, and refundable_rest no longer counts it, so its amount is
  // free for the next decision.
  std::string plan_status = approve ? "AWAITING_EXTERNAL_REFUND" : "REJECTED";
  // The approval columns are filled for a rejection too; plan_status tells the two apart.
  auto update = ctx.db.prepare(
      "UPDATE after_sale_refund_plans SET status = ?2, approved_by = ?3, approved_by_name = ?4, "
      "approved_at = ?5, approval_reason = ?6 WHERE id = ?1");
  if (!update || !update->bind(1, (*plan)->id)
                      .bind(2, plan_status)
                      .bind(3, ctx.actor->user_id)
                      .bind(4, who.actor_name)
                      .bind(5, now)
                      .bind(6, *reason)
                      .run())
    return std::unexpected(internal_failure("deciding the refund plan"));
  // Exactly one of the two follow-ups runs: money is taken back from the providers only on
  // approval, and the order leaves REFUND_PENDING only on rejection.
  if (approve) {
    if (auto r = book_reversals(ctx.db, who, *c, (*plan)->reversals, now); !r)
      return std::unexpected(r.error());
  } else {
    if (auto r = return_from_refund(ctx.db, who, *c); !r)
      return std::unexpected(r.error());
  }
  if (auto r = set_status(ctx.db, c->id, target, now); !r)
    return std::unexpected(r.error());
  if (auto r = add_record(ctx.db, c->id, "STATUS_CHANGE", "ADMIN_ONLY", who,
                          (approve ? "财务二审通过：" : "财务二审驳回：") + *reason, {}, now);
      !r)
    return std::unexpected(r.error());
  if (auto r = audit_case(
          who, tx, *c, approve ? "AFTER_SALE_REFUND_APPROVE" : "AFTER_SALE_REFUND_REJECT",
          approve ? "财务二审通过售后退款" : "财务二审驳回售后退款", *reason,
          {{"status", c->status}}, {{"status", target}, {"planHash", (*plan)->hash}});
      !r)
    return std::unexpected(r.error());
  return reply_with_case(tx, ctx.db, *c);
}

}  // namespace

// Reads the case and its order in one row. The join is an inner one, so a case without an order is
// answered as not found. The result is a snapshot: it does not follow later updates, and commands
// rely on it for the state before.
ApiResult<CaseRow> load_case(Database& db, std::string_view document_id) {
  auto row = db.prepare(
      "SELECT c.id, c.document_id, c.case_no, c.status, c.version, o.id, o.order_no, "
      "CAST(o.amount_minor AS INTEGER), o.status FROM after_sales_cases c JOIN orders o ON o.id "
      "= c.order_id WHERE c.document_id = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, document_id).step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::unexpected(not_found());
  }
  // Filled by position, so the select list and the fields of CaseRow must change together.
  return CaseRow{row->int_at(0), row->text_at(1), row->text_at(2), row->text_at(3), row->int_at(4),
                 row->int_at(5), row->text_at(6), row->int_at(7),  row->text_at(8)};
}

// Everyone who has ever been tied to the order: assigned, designated, taking part, or on either
// side of a reassignment. UNION drops repeats, and a NULL id matches no provider. The set is
// sorted by provider number, so a full refund lists its rates in the same order each time.
ApiResult<std::set<std::string>> order_providers(Database& db, int64_t order_id) {
  auto rows = db.prepare(
      "SELECT sp.provider_no FROM service_providers sp WHERE sp.id IN (SELECT assigned_provider_id "
      "FROM orders WHERE id = ?1 UNION SELECT designated_provider_id FROM orders WHERE id = ?1 "
      "UNION SELECT provider_id FROM order_participants WHERE order_id = ?1 UNION SELECT "
      "from_provider_id FROM order_assignment_history WHERE order_id = ?1 UNION SELECT "
      "to_provider_id FROM order_assignment_history WHERE order_id = ?1)");
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  rows->bind(1, order_id);
  std::set<std::string> out;
  while (rows->step())
    out.insert(rows->text_at(0));
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return out;
}

// What can still be refunded on the order, counting the plans of all its cases. For an order of
// 10,000 with plans of 3,000 completed, 2,000 awaiting payment and 4,000 rejected, the rest is
// 10,000 - 5,000 = 5,000. Plans still waiting count as well, so two cases cannot promise the same
// money. With no plans the sum is 0, and the result is never negative.
ApiResult<int64_t> refundable_rest(Database& db, int64_t order_id, int64_t order_amount) {
  auto row = db.prepare(
      "SELECT COALESCE(SUM(p.refund_amount_minor), 0) FROM after_sale_refund_plans p JOIN "
      "after_sales_cases c ON c.id = p.case_id WHERE c.order_id = ?1 AND p.status IN "
      "('AWAITING_SECOND_APPROVAL', 'AWAITING_EXTERNAL_REFUND', 'COMPLETED')");
  if (!row || !row->bind(1, order_id).step())
    return std::unexpected(internal_failure("reading the order's refunds"));
  return std::max<int64_t>(order_amount - row->int_at(0), 0);
}

// This shape is used three times: in the preview's reply, inside the hashed text and in the stored
// plan. current_plan reads provider, rate and reversal amount back by these names, so renaming one
// breaks plans already stored.
nlohmann::json reversals_json(const RefundPlan& plan) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : plan.reversals) {
    out.push_back({{"serviceProviderNo", r.provider_no},
                   {"rateBps", r.rate_bps},
                   {"requestedAmountMinor", std::to_string(r.requested_minor)},
                   {"reversalAmountMinor", std::to_string(r.amount_minor)}});
  }
  return out;
}

// Works out a refund and its hash without writing anything. The amount is settled first, then the
// rates, then the settlement pool is read and compute_plan divides the refund. Given the same
// version, input and database state it produces the same hash, which is what joins preview and
// decision.
ApiResult<ComputedPlan> compute_case_plan(
    Database& db, const std::function<std::string(std::string_view)>& mac, const CaseRow& c,
    int64_t version, const std::string& resolution, std::optional<int64_t> amount,
    const std::optional<std::string>& post_action, std::vector<RefundRate> rates) {
  auto rest = refundable_rest(db, c.order_id, c.order_amount);
  if (!rest)
    return std::unexpected(rest.error());
  // Tested before the amount, so an order already refunded in full gets its own answer instead of
  // a complaint about the amount field.
  if (*rest <= 0) {
    return std::unexpected(
        make_error(409, "AFTER_SALE_NOTHING_REFUNDABLE", "该订单已没有可退款金额", nullptr));
  }
  auto providers = order_providers(db, c.order_id);
  if (!providers)
    return std::unexpected(providers.error());
  bool full = resolution == "FULL_REFUND";
  int64_t refund = full ? *rest : amount.value_or(0);
  if (!full) {
    // The whole rest is allowed as a partial amount: with 5,000 left, 5,000 passes while 0 and
    // 5,001 are refused. A missing amount counts as 0 and is refused too.
    if (refund <= 0 || refund > *rest) {
      FieldErrors errors;
      errors.add({"approvedRefundAmountMinor"},
                 "部分退款金额必须大于 0 且不超过可退金额 " + std::to_string(*rest) + " 分");
      return std::unexpected(errors.to_error());
    }
    if (auto refusal = rates_refusal(rates, *providers))
      return std::unexpected(*refusal);
  } else {
    // Rates passed in are dropped for a full refund. Each provider tied to the order enters at
    // 10,000 basis points, that is 100%, and compute_plan receives what can be reversed from each
    // as its capacity.
    rates.clear();
    for (const auto& provider : *providers)
      rates.push_back({provider, 10'000});
  }
  auto pool = money::order_settlement_pool(db, c.order_id);
  if (!pool)
    return std::unexpected(pool.error());
  std::vector<ProviderCapacity> capacity;
  for (const auto& [provider, reversible] : pool->reversible)
    capacity.push_back({provider, reversible});
  ComputedPlan out;
  out.plan = compute_plan(refund, rates, capacity, pool->pool_minor);
  // The rates are taken from the computed reversals rather than from the input, so the hash covers
  // those the plan really uses.
  nlohmann::json sent_rates = nlohmann::json::array();
  for (const auto& r : out.plan.reversals)
    sent_rates.push_back({{"serviceProviderNo", r.provider_no}, {"rateBps", r.rate_bps}});
  // The text that is hashed. nlohmann::json keeps object keys sorted, so the dump does not depend
  // on the order written here. The version makes any bump of the case void an earlier preview, and
  // the pool and reversal amounts do the same for changes in settlements. Adding or renaming a
  // field changes the hash of every plan, so a preview taken before would no longer match.
  nlohmann::json canonical = {
      {"caseId", c.document_id},
      {"version", version},
      {"resolutionType", resolution},
      {"refundAmountMinor", std::to_string(refund)},
      {"postRefundAction", post_action ? nlohmann::json(*post_action) : nlohmann::json(nullptr)},
      {"rates", std::move(sent_rates)},
      {"settlementPoolBeforeMinor", std::to_string(out.plan.pool_before_minor)},
      {"settlementPoolAfterMinor", std::to_string(out.plan.pool_after_minor)},
      {"reversals", reversals_json(out.plan)}};
  out.hash = mac(canonical.dump());
  return out;
}

// Stores the plan exactly as computed, hash included; approval and booking later work from this
// row. The status is the one the decision chose: waiting for the second approval, or directly for
// the external refund.
ApiResult<void> fix_plan(Database& db, const AuditContext& who, const CaseRow& c,
                         const ComputedPlan& plan, const std::string& resolution,
                         const std::optional<std::string>& post_action, const std::string& status,
                         int64_t now) {
  auto insert = db.prepare(
      "INSERT INTO after_sale_refund_plans(document_id, case_id, status, resolution_type, "
      "refund_amount_minor, post_refund_action, plan_hash, case_version, pool_before_minor, "
      "pool_after_minor, reversals_json, decided_by, decided_by_name, decided_at) VALUES(?1, ?2, "
      "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, c.id).bind(3, status).bind(4, resolution);
  insert->bind(5, plan.plan.refund_minor).bind(6, post_action).bind(7, plan.hash);
  // c was loaded before the decision raised the version, so case_version is the version the plan
  // was computed on.
  insert->bind(8, c.version).bind(9, plan.plan.pool_before_minor);
  insert->bind(10, plan.plan.pool_after_minor).bind(11, reversals_json(plan.plan).dump());
  if (who.actor_id)
    insert->bind(12, *who.actor_id);
  insert->bind(13, who.actor_name).bind(14, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

// The newest plan of the case. An error means that reading failed, while an empty optional means
// the case has none, so callers test two levels before using it.
ApiResult<std::optional<StoredPlan>> current_plan(Database& db, int64_t case_id) {
  auto row = db.prepare(
      "SELECT id, status, plan_hash, decided_by, reversals_json, resolution_type, "
      "refund_amount_minor FROM after_sale_refund_plans WHERE case_id = ?1 ORDER BY id DESC "
      "LIMIT 1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  if (!row->bind(1, case_id).step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::nullopt;
  }
  StoredPlan plan;
  plan.id = row->int_at(0);
  plan.status = row->text_at(1);
  plan.hash = row->text_at(2);
  if (!row->is_null(3))
    plan.decided_by = row->int_at(3);
  plan.resolution = row->text_at(5);
  plan.refund_minor = row->int_at(6);
  auto reversals = parse_json_input(row->text_at(4));
  // Stricter than plans_of: these reversals are going to be booked, so an unreadable list is a
  // failure instead of an empty one, which would quietly book nothing.
  if (!reversals || !reversals->is_array())
    return std::unexpected(internal_failure("a refund plan holds unreadable reversals"));
  for (const auto& item : *reversals) {
    auto amount = item.value("reversalAmountMinor", std::string("0"));
    auto parsed = parse_amount_minor(amount);
    if (!item.value("serviceProviderNo", nlohmann::json()).is_string() || !parsed)
      return std::unexpected(internal_failure("a refund plan holds an unreadable reversal"));
    // The requested amount is not read back and is set to 0, as book_reversals uses only the
    // provider and the amount.
    plan.reversals.push_back({item["serviceProviderNo"].get<std::string>(),
                              item.value("rateBps", int64_t{0}), 0, *parsed});
  }
  return plan;
}

// Takes each reversal from its provider through the settlements module, with the case number as
// reference. It stops at the first failure, when earlier ones may already be written, so the
// caller has to leave its transaction uncommitted. It must run once per plan: at the decision when
// no second approval is needed, otherwise at the approval.
ApiResult<void> book_reversals(Database& db, const AuditContext& who, const CaseRow& c,
                               const std::vector<Reversal>& reversals, int64_t now) {
  // With no acting admin the operator's id is 0, while the audit context keeps saying that there
  // is none.
  money::Operator op{who.actor_id.value_or(0), who};
  for (const auto& r : reversals) {
    if (auto booked = money::reverse_for_refund(db, op, c.order_id, r.provider_no, r.amount_minor,
                                                c.case_no, now);
        !booked)
      return std::unexpected(booked.error());
  }
  return {};
}

// Steps that leave the order open, so no chat changes with them.
ApiResult<void> order_step(Database& db, const AuditContext& who, const CaseRow& c,
                           std::string_view step, std::string_view reason) {
  auto taken = orders::take_step(db, who, c.order_id, step, reason);
  if (!taken)
    return std::unexpected(taken.error());
  return {};
}

// Ends the after-sale side of an order whose case closes without a refund. An order in
// REFUND_PENDING needs two steps, first back to AFTER_SALE_PROCESSING and then the close. An order
// in any other state is left as it is.
ApiResult<void> return_order(Database& db, const AuditContext& who, const CaseRow& c) {
  auto status = current_order_status(db, c.order_id);
  if (!status)
    return std::unexpected(status.error());
  if (*status == "REFUND_PENDING") {
    // The step's result state is set by hand so that the next condition applies to it without
    // another read.
    if (auto r = order_step(db, who, c, "REFUND_REJECT", "售后 " + c.case_no + " 不再退款"); !r)
      return r;
    *status = "AFTER_SALE_PROCESSING";
  }
  if (*status == "AFTER_SALE_PROCESSING")
    return order_step(db, who, c, "AFTER_SALE_CLOSE", "售后 " + c.case_no + " 结案");
  return {};
}

// Puts the order into REFUND_PENDING when a plan is fixed. An order already there needs no step.
// Any state other than AFTER_SALE_PROCESSING is a conflict, and the whole decision fails with it.
ApiResult<void> to_refund_pending(Database& db, const AuditContext& who, const CaseRow& c) {
  auto status = current_order_status(db, c.order_id);
  if (!status)
    return std::unexpected(status.error());
  if (*status == "REFUND_PENDING")
    return {};
  if (*status != "AFTER_SALE_PROCESSING") {
    return std::unexpected(make_error(409, "ORDER_STATE_CONFLICT", "订单当前状态不能发起售后退款",
                                      {{"status", *status}}));
  }
  return order_step(db, who, c, "REFUND_REQUEST", "售后 " + c.case_no + " 退款方案已固化");
}

// Undoes to_refund_pending after a rejected approval. An order no longer in REFUND_PENDING is left
// alone, so this does not block the rejection.
ApiResult<void> return_from_refund(Database& db, const AuditContext& who, const CaseRow& c) {
  auto status = current_order_status(db, c.order_id);
  if (!status)
    return std::unexpected(status.error());
  if (*status != "REFUND_PENDING")
    return {};
  return order_step(db, who, c, "REFUND_REJECT", "售后 " + c.case_no + " 退款二审驳回");
}

// Read afresh rather than taken from CaseRow. A missing row counts as a server failure and not as
// a 404, since the callers hold a case that was loaded together with its order.
ApiResult<std::string> current_order_status(Database& db, int64_t order_id) {
  auto row = db.prepare("SELECT status FROM orders WHERE id = ?1");
  if (!row || !row->bind(1, order_id).step())
    return std::unexpected(internal_failure("reading the case's order"));
  return row->text_at(0);
}

// Expects after_sales_cases to exist and first adds the columns it lacks, because the updates and
// indexes below name them.
std::expected<void, std::string> create_schema(Database& db) {
  if (auto r = system::add_missing_columns(db, kCaseColumns); !r)
    return r;
  // Can be run again on the same folder: tables and indexes are made only if absent, and the
  // updates touch only rows with a missing value or an unknown status. Document ids are filled in
  // before their unique index is built. An old row with id 12 gets the number AS100012. A status
  // missing from the list in the first update would be turned into INVESTIGATING, so a new status
  // has to be added there as well.
  return db.exec(R"sql(
-- Rows of the placeholder get what a case needs; its stand-in status becomes an investigation.
UPDATE after_sales_cases SET status = 'INVESTIGATING' WHERE status NOT IN ('SUBMITTED',
  'ACCEPTED', 'AWAITING_OWNER_EVIDENCE', 'AWAITING_SERVICE_PROVIDER_EVIDENCE', 'INVESTIGATING',
  'DECIDED', 'AWAITING_SECOND_APPROVAL', 'AWAITING_EXTERNAL_REFUND', 'RESOLVED', 'REJECTED',
  'CLOSED');
UPDATE after_sales_cases SET document_id = lower(hex(randomblob(16))) WHERE document_id IS NULL;
UPDATE after_sales_cases SET case_no = 'AS' || (100000 + id) WHERE case_no IS NULL;
UPDATE after_sales_cases SET issue_type = 'OTHER' WHERE issue_type IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS after_sales_cases_document ON after_sales_cases(document_id);
CREATE INDEX IF NOT EXISTS after_sales_cases_opened ON after_sales_cases(created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS after_sales_cases_state
  ON after_sales_cases(status, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS after_sales_cases_issue
  ON after_sales_cases(issue_type, created_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS after_sales_cases_order ON after_sales_cases(order_id);
CREATE INDEX IF NOT EXISTS after_sales_cases_number ON after_sales_cases(case_no);
CREATE TABLE IF NOT EXISTS after_sale_records (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  case_id INTEGER NOT NULL REFERENCES after_sales_cases(id),
  record_type TEXT NOT NULL,
  visibility TEXT NOT NULL,
  actor_admin_id INTEGER,
  actor_name TEXT NOT NULL,
  content TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS after_sale_records_case ON after_sale_records(case_id, created_at, id);
CREATE TABLE IF NOT EXISTS after_sale_record_files (
  record_id INTEGER NOT NULL REFERENCES after_sale_records(id),
  file_id INTEGER NOT NULL REFERENCES stored_files(id),
  sort_order INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (record_id, file_id));
CREATE INDEX IF NOT EXISTS after_sale_record_files_file ON after_sale_record_files(file_id);
-- A refund plan is fixed by the decision; its hash is the one the preview returned.
CREATE TABLE IF NOT EXISTS after_sale_refund_plans (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  case_id INTEGER NOT NULL REFERENCES after_sales_cases(id),
  status TEXT NOT NULL CHECK (status IN ('AWAITING_SECOND_APPROVAL', 'AWAITING_EXTERNAL_REFUND', 'REJECTED', 'COMPLETED')),
  resolution_type TEXT NOT NULL CHECK (resolution_type IN ('PARTIAL_REFUND', 'FULL_REFUND')),
  refund_amount_minor INTEGER NOT NULL CHECK (refund_amount_minor > 0),
  post_refund_action TEXT,
  plan_hash TEXT NOT NULL,
  case_version INTEGER NOT NULL,
  pool_before_minor INTEGER NOT NULL,
  pool_after_minor INTEGER NOT NULL,
  reversals_json TEXT NOT NULL,
  decided_by INTEGER,
  decided_by_name TEXT,
  decided_at INTEGER NOT NULL,
  approved_by INTEGER,
  approved_by_name TEXT,
  approved_at INTEGER,
  approval_reason TEXT,
  completed_at INTEGER);
CREATE INDEX IF NOT EXISTS after_sale_refund_plans_case ON after_sale_refund_plans(case_id, id DESC);
)sql");
}

// The lambdas hold references to the file store and the auth service, so both must live as long as
// the routes. The other handlers need only the request context and are registered directly.
void register_routes(RouteRegistry& routes, ModuleServices& services) {
  const FileStore& files = services.files;
  AuthService& auth = services.auth;
  routes.add("admin_get_admin_esports_v1_after_sales", {list_cases});
  routes.add("admin_get_admin_esports_v1_after_sales_caseId", {get_case});
  routes.add("admin_post_admin_esports_v1_after_sales_caseId_accept", {accept_case});
  routes.add("admin_post_admin_esports_v1_after_sales_caseId_records", {add_case_record});
  routes.add("admin_post_admin_esports_v1_after_sales_caseId_refund_preview",
             {[&files](RequestContext& ctx) { return preview_refund(files, ctx); }});
  routes.add("admin_post_admin_esports_v1_after_sales_caseId_decision",
             {[&files, &auth](RequestContext& ctx) { return decide_case(files, auth, ctx); }});
  routes.add("admin_post_admin_esports_v1_after_sales_caseId_financial_approval", {approve_refund});
}

// The owner's step: turns a completed order into one with a submitted case. Order step, case row
// and case number share one transaction, so no case exists without its order having moved.
ApiResult<OpenedCase> open_case(Database& db, const AuditContext& ctx, std::string_view order_no,
                                std::string_view issue_type, std::string_view description) {
  // A time set in the context takes precedence over the clock; 0 means none was given.
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  auto order = db.prepare("SELECT id, status FROM orders WHERE order_no = ?1");
  if (!order)
    return std::unexpected(internal_failure(order.error()));
  if (!order->bind(1, order_no).step())
    return std::unexpected(make_error(404, "ORDER_NOT_FOUND", "订单不存在"));
  int64_t order_id = order->int_at(0);
  std::string status = order->text_at(1);
  // The values are copied out and the read is closed before take_step works on the same order.
  order->reset();
  if (status != "COMPLETED")
    return std::unexpected(make_error(409, "ORDER_STATE_CONFLICT", "只有已完成的订单可以发起售后",
                                      {{"status", status}}));
  if (auto r = orders::take_step(db, ctx, order_id, "AFTER_SALE_OPEN", "老板发起售后申诉"); !r)
    return std::unexpected(r.error());
  OpenedCase opened{crypto::uuid_v4(), ""};
  // The case number is built from the row's id, so the row goes in without one and RETURNING hands
  // the id back for the update below.
  auto insert = db.prepare(
      "INSERT INTO after_sales_cases(order_id, status, created_at, document_id, version, "
      "issue_type, description, updated_at) VALUES(?1, 'SUBMITTED', ?2, ?3, 1, ?4, ?5, ?2) "
      "RETURNING id");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, order_id).bind(2, now).bind(3, opened.document_id).bind(4, issue_type);
  if (!insert->bind(5, description).step())
    return std::unexpected(internal_failure("opening the after-sale case: " + insert->error()));
  int64_t id = insert->int_at(0);
  // Finishes the insert before the update and the commit; SQLite refuses to commit while a writing
  // statement is still open.
  insert->reset();
  // Built on 100,000 plus the id, as create_schema does for old rows: id 12 gives 100,012.
  opened.case_no = numbered("AS", 100'000 + id);
  auto number = db.prepare("UPDATE after_sales_cases SET case_no = ?2 WHERE id = ?1");
  if (!number || !number->bind(1, id).bind(2, opened.case_no).run())
    return std::unexpected(internal_failure("numbering the after-sale case"));
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return opened;
}

// The payment channel's step: marks the plan as paid, resolves the case and moves the order on.
// The chat changes that the order step produced are returned only after the commit, so the caller
// acts on them once the refund is stored.
ApiResult<std::vector<DomainEvent>> complete_external_refund(Database& db, const AuditContext& ctx,
                                                             std::string_view case_document_id) {
  int64_t now = ctx.at_ms ? ctx.at_ms : now_millis();
  Transaction tx(db);
  auto c = load_case(db, case_document_id);
  if (!c)
    return std::unexpected(c.error());
  auto plan = current_plan(db, c->id);
  if (!plan)
    return std::unexpected(plan.error());
  // A repeated call finds the plan COMPLETED and the case RESOLVED and gets a conflict, so one
  // refund is not completed twice.
  if (c->status != "AWAITING_EXTERNAL_REFUND" || !*plan ||
      (*plan)->status != "AWAITING_EXTERNAL_REFUND")
    return std::unexpected(conflict("该售后工单没有等待外部退款的方案", c->status));
  auto done = db.prepare(
      "UPDATE after_sale_refund_plans SET status = 'COMPLETED', completed_at = ?2 WHERE id = ?1");
  if (!done || !done->bind(1, (*plan)->id).bind(2, now).run())
    return std::unexpected(internal_failure("completing the refund plan"));
  // There is no expected version to compare here, but the version still rises, so an admin working
  // from an older page gets a version conflict.
  auto close = db.prepare(
      "UPDATE after_sales_cases SET status = 'RESOLVED', closed_at = ?2, updated_at = ?2, "
      "version = version + 1 WHERE id = ?1");
  if (!close || !close->bind(1, c->id).bind(2, now).run())
    return std::unexpected(internal_failure("resolving the after-sale case"));
  auto rest = refundable_rest(db, c->order_id, c->order_amount);
  if (!rest)
    return std::unexpected(rest.error());
  // A partial refund that uses up the order counts as a full one. With an order of 10,000, 6,000
  // refunded earlier and 4,000 now, the rest is 0 and the order takes REFUND_FULL. The plan just
  // completed is part of that sum.
  bool whole = (*plan)->resolution == "FULL_REFUND" || *rest == 0;
  std::vector<DomainEvent> chat_changes;
  // Uses the order status loaded at the start, which nothing above has changed. In any other state
  // the order takes no step and the returned list stays empty.
  if (c->order_status == "REFUND_PENDING") {
    auto taken = orders::take_step(db, ctx, c->order_id, whole ? "REFUND_FULL" : "REFUND_PARTIAL",
                                   "售后 " + c->case_no + " 外部退款完成");
    if (!taken)
      return std::unexpected(taken.error());
    chat_changes = std::move(*taken);
  }
  // Visible to all parties, unlike the status records of the decision and the approval, which are
  // for admins only.
  if (auto r = add_record(
          db, c->id, "STATUS_CHANGE", "ALL_PARTIES", ctx,
          "外部退款已完成，退款金额 " + std::to_string((*plan)->refund_minor) + " 分", {}, now);
      !r)
    return std::unexpected(r.error());
  if (auto r = audit_case(ctx, tx, *c, "AFTER_SALE_REFUND_COMPLETE", "售后外部退款完成", "",
                          {{"status", c->status}}, {{"status", "RESOLVED"}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return chat_changes;
}

// Counts the cases that are not yet finished: the statuses create_schema knows, without RESOLVED,
// REJECTED and CLOSED. A new unfinished status must be added here too, or its cases drop out of
// the count.
const char* const kOpenCaseCountSql =
    "SELECT COUNT(*) FROM after_sales_cases WHERE status IN ('SUBMITTED', 'ACCEPTED', "
    "'AWAITING_OWNER_EVIDENCE', 'AWAITING_SERVICE_PROVIDER_EVIDENCE', 'INVESTIGATING', "
    "'DECIDED', 'AWAITING_SECOND_APPROVAL', 'AWAITING_EXTERNAL_REFUND')";

const DomainModule kModule{.name = "after-sales",
                           .create_schema = create_schema,
                           .register_routes = register_routes,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::after_sales
