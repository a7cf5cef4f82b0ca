/*
 * Turns the audit_logs table into a filtered page of JSON entries and into an xlsx file. Both
 * handlers get their query from filtered() and their rows from audit_row, so a change in either
 * affects both. Problems with the request's fields gather in one FieldErrors, which a handler must
 * check before it uses the optional query. The export tests the row limit before it reads and
 * again against the total it read, and hands rows to the sheet as they come.
 */
#include "system/audit_logs.h"

#include <cstdio>
#include <filesystem>

#include "crypto.h"
#include "file_store.h"
#include "json_input.h"
#include "list_page.h"
#include "private_file.h"
#include "request_reader.h"
#include "schema.h"
#include "xlsx_export.h"

namespace quvo::server::system {
namespace {

// audit_row and the export read these by position, from 0 for a.id to 14 for a.after_json. A
// column put in the middle would shift the ones behind it.
constexpr const char* kColumns =
    "a.id, a.created_at, a.actor_id, a.actor_name, a.module, a.action, a.action_label, "
    "a.target_type, a.target_label, a.target_business_no, a.target_document_id, a.reason, "
    "a.request_id, a.before_json, a.after_json, a.account";

// A summary that cannot be parsed is shown as null, like a missing one, so one bad row does not
// make the whole list fail.
nlohmann::json stored_summary(const Statement& row, int column) {
  if (row.is_null(column))
    return nullptr;
  auto parsed = parse_json_input(row.text_at(column));
  return parsed ? std::move(*parsed) : nlohmann::json(nullptr);
}

std::string audit_no(int64_t id) {
  char buffer[32];
  // Pads to ten digits: id 42 becomes AUD0000000042. Longer ids simply get wider, and the buffer
  // has room for the longest 64-bit number.
  std::snprintf(buffer, sizeof buffer, "AUD%010lld", static_cast<long long>(id));
  return buffer;
}

// An entry without an actor id counts as written by the system. A missing request id becomes an
// empty text, while the other optional fields become JSON null.
nlohmann::json audit_row(const Statement& row) {
  return {
      {"auditNo", audit_no(row.int_at(0))},
      {"occurredAt", iso_time(row.int_at(1))},
      {"actorType", row.is_null(2) ? "SYSTEM" : "ADMIN"},
      {"actorNameSnapshot", row.text_at(3)},
      {"module", row.text_at(4)},
      {"action", row.text_at(5)},
      {"actionLabel", row.text_at(6)},
      {"targetType", row.text_at(7)},
      {"targetTypeLabel", row.text_at(8)},
      {"targetBusinessNo", row.is_null(9) ? nlohmann::json() : nlohmann::json(row.text_at(9))},
      {"targetDocumentId", row.is_null(10) ? nlohmann::json() : nlohmann::json(row.text_at(10))},
      {"reason", row.is_null(11) ? nlohmann::json() : nlohmann::json(row.text_at(11))},
      {"requestId", row.is_null(12) ? "" : row.text_at(12)},
      {"beforeSummary", stored_summary(row, 13)},
      {"afterSummary", stored_summary(row, 14)}};
}

// The filters both calls share; nullopt when a field was refused (recorded in `errors`).
std::optional<ListQuery> filtered(Reader& query) {
  // The five filters are read before the errors are looked at, so one reply can name several bad
  // fields.
  auto actor = query.text("actor", {.required = false, .max_chars = 100});
  auto module = query.text("module", {.required = false, .max_chars = 64});
  auto business_no = query.text("targetBusinessNo", {.required = false, .max_chars = 100});
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (!query.errors().empty())
    return std::nullopt;
  ListQuery list(kColumns, "FROM audit_logs a");
  if (actor) {
    // Contains, with the pattern's own characters taken literally.
    std::string pattern = "%";
    // For the actor "a_b%" the pattern becomes %a\_b\%%: the typed underscore and percent sign are
    // escaped, and the outer two stay wildcards.
    for (char c : to_lower(*actor)) {
      if (c == '%' || c == '_' || c == '\\')
        pattern += '\\';
      pattern += c;
    }
    pattern += "%";
    list.where("lower(a.actor_name) LIKE ? ESCAPE '\\' OR lower(a.account) LIKE ? ESCAPE '\\'",
               {pattern, pattern});
  }
  if (module)
    list.where("a.module = ?", {*module});
  if (business_no)
    list.where("a.target_business_no = ?", {*business_no});
  // Both bounds include their own instant, so equal values for from and to still find the entries
  // of that moment.
  if (from)
    list.where("a.created_at >= ?", {*from});
  if (to)
    list.where("a.created_at <= ?", {*to});
  return list;
}

// Entries written at the same moment are ordered by id. Without that, their order could change
// between pages, and a row could appear twice or not at all.
constexpr SortKey kNewest[] = {{"occurredAt", "a.created_at", "a.id"}};

ApiResult<ApiReply> list_audit_logs(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kNewest, "occurredAt:desc");
  auto list = filtered(query);
  // Past this point both `request` and `list` hold a value; reading either of them earlier would
  // not be sound.
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  auto page = list->run(ctx.db, *request, audit_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

std::string summary_text(const nlohmann::json& value) {
  return value.is_null() ? std::string() : json_text(value);
}

ApiResult<ApiReply> export_audit_logs(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto list = filtered(query);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Runs before the workbook is started, so an export that is already too large is refused without
  // building it.
  auto limit = whole_export_limit(ctx.db, *list);
  if (!limit)
    return std::unexpected(limit.error());
  // The sheet callback can report only a text. The full ApiError is kept here, so the status and
  // details reach the client.
  std::optional<ApiError> read_failure;
  auto bytes = build_xlsx("操作审计",
                          {{"审计编号", ExportKind::kText, 18},
                           {"操作时间", ExportKind::kTime, 20},
                           {"操作人", ExportKind::kText, 16},
                           {"所属模块", ExportKind::kText, 16},
                           {"动作", ExportKind::kText, 22},
                           {"业务目标", ExportKind::kText, 22},
                           {"业务编号", ExportKind::kText, 20},
                           {"变更原因", ExportKind::kText, 30},
                           {"请求 ID", ExportKind::kText, 38},
                           {"操作前", ExportKind::kText, 40},
                           {"操作后", ExportKind::kText, 40}},
                          [&](XlsxExport& sheet) -> std::expected<void, std::string> {
                            // One page holds the whole export, with room for one row more than the
                            // limit. The order is written out because no sort is read from the
                            // request.
                            ListRequest all{.page = 1,
                                            .page_size = *limit + 1,
                                            .order_by = "a.created_at DESC, a.id DESC"};
                            std::string failure;
                            auto page = list->run(ctx.db, all, [&](const Statement& row) {
                              nlohmann::json entry = audit_row(row);
                              // Null becomes an empty cell and a string goes in as it is. Other
                              // JSON values are written as their text.
                              auto text = [&](const char* name) -> ExportCell {
                                const auto& v = entry[name];
                                if (v.is_null())
                                  return std::monostate{};
                                return v.is_string() ? v.get<std::string>() : json_text(v);
                              };
                              // The cells follow the order of the headings above, so the two lists
                              // must change together. The time is taken from the raw column
                              // because its heading asks for a time cell, not formatted text.
                              std::vector<ExportCell> cells = {text("auditNo"),
                                                               row.int_at(1),
                                                               text("actorNameSnapshot"),
                                                               text("module"),
                                                               text("actionLabel"),
                                                               text("targetTypeLabel"),
                                                               text("targetBusinessNo"),
                                                               text("reason"),
                                                               text("requestId"),
                                                               summary_text(entry["beforeSummary"]),
                                                               summary_text(entry["afterSummary"])};
                              // The row function has no way to stop the query, so the first
                              // failure is kept and later rows are skipped.
                              if (failure.empty()) {
                                if (auto r = sheet.add_row(cells); !r)
                                  failure = r.error();
                              }
                              return nlohmann::json();  // rows go to the sheet, not to memory
                            });
                            if (!page) {
                              read_failure = page.error();
                              return std::unexpected(page.error().message);
                            }
                            // Entries may have been added since the first check. With a limit of
                            // 1000 and a total of 1001 the export is refused, not cut short.
                            if (page->total > *limit) {
                              read_failure = export_too_large(*limit, page->total);
                              return std::unexpected("the export outgrew its limit");
                            }
                            if (!failure.empty())
                              return std::unexpected(failure);
                            return {};
                          });
  // Checked before `bytes`, which has failed too in this case and would turn the refusal into a
  // general internal error.
  if (read_failure)
    return std::unexpected(*read_failure);
  if (!bytes)
    return std::unexpected(internal_failure("the audit export: " + bytes.error()));
  return xlsx_file_reply(std::move(*bytes), "操作审计", now_millis());
}

}  // namespace

void register_audit_log_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("admin_get_admin_esports_v1_audit_logs", {list_audit_logs});
  routes.add("admin_get_admin_esports_v1_audit_logs_export", {export_audit_logs});
}

}  // namespace quvo::server::system
