#include "orders/order_lists.h"

#include <charconv>
#include <map>

#include "list_page.h"
#include "orders/order_acceptance.h"
#include "orders/order_monitor.h"
#include "orders/order_rules.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"
#include "xlsx_export.h"

namespace quvo::server::orders {
namespace {

constexpr const char* kRowColumns = kOrderRowColumns;
constexpr int kRowColumnCount = kOrderRowColumnCount;

std::optional<std::string> present(std::optional<std::string> text) {
  if (text && !text->empty())
    return text;
  return std::nullopt;
}

// The filters of all orders; the list and its export read the same ones.
ListQuery order_query(Reader& query, std::string columns = kRowColumns) {
  auto keyword = present(query.text("keyword", {.required = false, .max_chars = 100}));
  auto order_no = present(query.text("orderNo", {.required = false, .max_chars = 64}));
  auto owner_no = present(query.text("ownerNo", {.required = false, .max_chars = 32}));
  auto provider_no = present(query.text("serviceProviderNo", {.required = false, .max_chars = 32}));
  auto game = present(query.text("gameId", {.required = false, .max_chars = 64}));
  auto service_type = present(query.text("serviceTypeId", {.required = false, .max_chars = 64}));
  static const std::vector<std::string> kOrderTypes = {"STANDARD", "CUSTOM"};
  auto order_type = query.enumeration("orderType", kOrderTypes, Presence::kOptional);
  static const std::vector<std::string> kStatuses(kOrderStatuses.begin(), kOrderStatuses.end());
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  ListQuery list(std::move(columns), "FROM orders o");
  if (keyword) {
    list.where("(o.order_no LIKE ? ESCAPE '\\' OR o.title LIKE ? ESCAPE '\\')",
               {like_contains(*keyword), like_contains(*keyword)});
  }
  // An exact number, whatever its letter case.
  if (order_no)
    list.where("o.order_no = ? COLLATE NOCASE", {*order_no});
  if (owner_no)
    list.where("o.owner_no = ? COLLATE NOCASE", {*owner_no});
  // The designated provider, the assigned one, or anyone who took part.
  if (provider_no) {
    list.where(
        "(o.designated_provider_id = (SELECT id FROM service_providers WHERE provider_no = ? "
        "COLLATE NOCASE) OR o.assigned_provider_id = (SELECT id FROM service_providers WHERE "
        "provider_no = ? COLLATE NOCASE) OR o.id IN (SELECT p.order_id FROM order_participants "
        "p JOIN service_providers sp ON sp.id = p.provider_id WHERE sp.provider_no = ? COLLATE "
        "NOCASE))",
        {*provider_no, *provider_no, *provider_no});
  }
  if (game)
    list.where("o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game});
  if (service_type)
    list.where("o.service_type_id = (SELECT id FROM service_types WHERE document_id = ?)",
               {*service_type});
  // A number or an owner matches a handful of orders. Without statistics the planner would
  // rather read a status index that serves the sort, through tens of thousands of rows, so
  // the unary plus keeps the status and type out of the index choice then.
  std::string by_row = order_no || owner_no ? "+" : "";
  if (order_type)
    list.where(by_row + "o.order_type = ?", {*order_type});
  if (status)
    list.where(by_row + "o.status = ?", {*status});
  if (from)
    list.where("o.created_at >= ?", {*from});
  if (to)
    list.where("o.created_at <= ?", {*to});
  return list;
}

constexpr SortKey kOrderSorts[] = {{"updatedAt", "o.updated_at", "o.id"},
                                   {"createdAt", "o.created_at", "o.id"}};

ApiResult<ApiReply> list_orders(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kOrderSorts, "updatedAt:desc");
  ListQuery list = order_query(query);
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  // A passed acceptance deadline shows here without waiting for the acceptance queue.
  if (auto r = apply_acceptance_timeouts(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  // A row is its columns alone, so an unchanged page is not read again.
  list.memoized("orders");
  auto page = list.run(ctx.db, *request, order_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// The dispatch queue: orders waiting for a provider, the longest waiting first.
ApiResult<ApiReply> list_pending(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kPendingSorts[] = {{"createdAt", "o.created_at", "o.id"}};
  auto request = read_list_request(query, kPendingSorts, "createdAt:asc");
  auto designated_only = query.boolean("designatedOnly", Presence::kOptional);
  auto game = present(query.text("gameId", {.required = false, .max_chars = 64}));
  auto service_type = present(query.text("serviceTypeId", {.required = false, .max_chars = 64}));
  auto from = query.time("from", Presence::kOptional);
  auto to = query.time("to", Presence::kOptional);
  if (from && to && *to < *from)
    query.refuse("to", "结束时间不能早于开始时间");
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  ListQuery list(kRowColumns, "FROM orders o");
  list.where("o.status = 'PENDING_ASSIGNMENT'", {});
  if (designated_only.value_or(false))
    list.where("o.designated_provider_id IS NOT NULL", {});
  if (game)
    list.where("o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game});
  if (service_type)
    list.where("o.service_type_id = (SELECT id FROM service_types WHERE document_id = ?)",
               {*service_type});
  if (from)
    list.where("o.created_at >= ?", {*from});
  if (to)
    list.where("o.created_at <= ?", {*to});
  auto page = list.run(ctx.db, *request, order_row);
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> list_monitor(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kMonitorSorts[] = {{"deadlineAt", kMonitoredDeadlineSql, "o.id"}};
  auto request = read_list_request(query, kMonitorSorts, "deadlineAt:asc");
  static const std::vector<std::string> kTypes(std::begin(kAnomalyTypes), std::end(kAnomalyTypes));
  auto anomaly = query.enumeration("anomaly", kTypes, Presence::kOptional);
  auto provider_no = present(query.text("serviceProviderNo", {.required = false, .max_chars = 32}));
  auto game = present(query.text("gameId", {.required = false, .max_chars = 64}));
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  auto rules = monitor_rules(ctx.db);
  if (!rules)
    return std::unexpected(internal_failure("reading the monitor settings: " + rules.error()));
  const int64_t now = now_millis();
  const std::string type_sql = anomaly_type_sql(*rules, now);
  ListQuery list(std::string(kRowColumns) + ", " + type_sql + ", " + last_progress_sql(),
                 "FROM orders o");
  list.where(kMonitoredStatusesSql, {});
  if (anomaly)
    list.where(type_sql + " = ?", {*anomaly});
  else
    list.where(type_sql + " IS NOT NULL", {});
  if (provider_no) {
    list.where(
        "(o.assigned_provider_id = (SELECT id FROM service_providers WHERE provider_no = ? "
        "COLLATE NOCASE) OR o.id IN (SELECT p.order_id FROM order_participants p JOIN "
        "service_providers sp ON sp.id = p.provider_id WHERE p.status = 'ACTIVE' AND "
        "sp.provider_no = ? COLLATE NOCASE))",
        {*provider_no, *provider_no});
  }
  if (game)
    list.where("o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game});
  const MonitorRules applied = *rules;
  auto page = list.run(ctx.db, *request, [&](const Statement& row) {
    nlohmann::json out = order_row(row);
    std::string type = row.text_at(kRowColumnCount);
    std::optional<int64_t> deadline;
    if (!row.is_null(16))
      deadline = row.int_at(16);
    else if (!row.is_null(17))
      deadline = row.int_at(17);
    std::optional<int64_t> last_progress;
    if (!row.is_null(kRowColumnCount + 1))
      last_progress = row.int_at(kRowColumnCount + 1);
    out["anomalyType"] = type;
    out["anomalyReason"] =
        anomaly_reason(type, applied, now, deadline, last_progress, row.text_at(6) == "CUSTOM");
    return out;
  });
  if (!page)
    return std::unexpected(page.error());
  return list_reply(std::move(*page), *request);
}

// Codes as their dictionary labels, read once per export.
class Labels {
 public:
  explicit Labels(Database& db) {
    auto rows = db.prepare(
        "SELECT code, value, label FROM dictionary_items WHERE code IN ('ORDER_STATUS', "
        "'ORDER_TYPE', 'ORDER_FULFILLMENT_MODE')");
    if (!rows)
      return;
    while (rows->step())
      labels_[rows->text_at(0) + "\n" + rows->text_at(1)] = rows->text_at(2);
  }
  std::string operator()(std::string_view code, const std::string& value) const {
    auto found = labels_.find(std::string(code) + "\n" + value);
    return found != labels_.end() ? found->second : value;
  }

 private:
  std::map<std::string, std::string> labels_;
};

ExportCell text_cell(const Statement& row, int column) {
  if (row.is_null(column))
    return std::monostate{};
  return row.text_at(column);
}

ExportCell time_cell(const Statement& row, int column) {
  if (row.is_null(column))
    return std::monostate{};
  return row.int_at(column);
}

ExportCell money_cell(const std::string& text) {
  int64_t cents = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), cents);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::monostate{};
  return cents;
}

// The table's columns, no sensitive value among them; written row by row to disk.
ApiResult<ApiReply> export_orders(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  ListQuery list = order_query(query);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  if (auto r = apply_acceptance_timeouts(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  auto limit = whole_export_limit(ctx.db, list);
  if (!limit)
    return std::unexpected(limit.error());
  const Labels labels(ctx.db);
  std::optional<ApiError> read_failure;
  auto bytes = build_xlsx(
      "订单管理",
      {{"订单编号", ExportKind::kText, 20},
       {"订单标题", ExportKind::kText, 30},
       {"游戏", ExportKind::kText, 16},
       {"服务类型", ExportKind::kText, 16},
       {"订单类型", ExportKind::kText, 12},
       {"履约方式", ExportKind::kText, 12},
       {"订单状态", ExportKind::kText, 14},
       {"进度（%）", ExportKind::kInteger, 10},
       {"曾改派", ExportKind::kText, 8},
       {"老板昵称", ExportKind::kText, 16},
       {"老板编号", ExportKind::kText, 14},
       {"指定打手", ExportKind::kText, 16},
       {"指定打手编号", ExportKind::kText, 14},
       {"接单打手", ExportKind::kText, 16},
       {"接单打手编号", ExportKind::kText, 14},
       {"订单金额（元）", ExportKind::kMoneyMinor, 14},
       {"截止时间", ExportKind::kTime, 20},
       {"更新时间", ExportKind::kTime, 20}},
      [&](XlsxExport& sheet) -> std::expected<void, std::string> {
        std::string failure;
        std::vector<ExportCell> cells;
        auto written = list.each(
            ctx.db, "o.updated_at DESC, o.id DESC", *limit + 1, [&](const Statement& row) {
              if (!failure.empty())
                return;
              cells = {row.text_at(2),
                       row.text_at(3),
                       row.text_at(4),
                       text_cell(row, 5),
                       labels("ORDER_TYPE", row.text_at(6)),
                       labels("ORDER_FULFILLMENT_MODE", row.text_at(7)),
                       labels("ORDER_STATUS", row.text_at(8)),
                       row.int_at(9),
                       std::string(row.int_at(10) != 0 ? "是" : "否"),
                       text_cell(row, 11),
                       text_cell(row, 12),
                       text_cell(row, 24),
                       text_cell(row, 25),
                       text_cell(row, 27),
                       text_cell(row, 28),
                       money_cell(row.text_at(15)),
                       row.is_null(16) ? time_cell(row, 17) : time_cell(row, 16),
                       row.int_at(18)};
              if (auto r = sheet.add_row(cells); !r)
                failure = r.error();
            });
        if (!written) {
          read_failure = written.error();
          return std::unexpected(written.error().message);
        }
        if (*written > *limit) {
          read_failure = export_too_large(*limit, *written);
          return std::unexpected("the export outgrew its limit while it was written");
        }
        if (!failure.empty())
          return std::unexpected(failure);
        return {};
      });
  if (read_failure)
    return std::unexpected(*read_failure);
  if (!bytes)
    return std::unexpected(internal_failure("the order export: " + bytes.error()));
  return xlsx_file_reply(std::move(*bytes), "订单管理", now_millis());
}

}  // namespace

void register_list_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("admin_get_admin_esports_v1_orders", {list_orders});
  routes.add("admin_get_admin_esports_v1_orders_export", {export_orders});
  routes.add("admin_get_admin_esports_v1_dispatch_pending", {list_pending});
  routes.add("admin_get_admin_esports_v1_monitor_orders", {list_monitor});
}

}  // namespace quvo::server::orders
