/*
 * Answers the requests that list orders: all orders with their filters, the dispatch queue, the
 * monitor, and the spreadsheet export. A handler reads its whole query into one FieldErrors, stops
 * if anything was refused, and turns the filters into clauses whose SQL and values travel
 * together. Most pages go through a ListQuery; a keyword answered by the index and the monitor's
 * union build their own SQL and use read_count and read_rows instead. Values are bound by
 * position, so they must be appended in the order their placeholders stand in the finished text.
 * Result columns are read by number, so the select lists, the row readers and the export must
 * change together.
 */
#include "orders/order_lists.h"

#include <charconv>
#include <map>
#include <span>
#include <variant>

#include "list_page.h"
#include "orders/order_acceptance.h"
#include "orders/order_monitor.h"
#include "orders/order_rules.h"
#include "orders/order_search.h"
#include "orders/orders_internal.h"
#include "request_reader.h"
#include "schema.h"
#include "xlsx_export.h"

namespace quvo::server::orders {
namespace {

constexpr const char* kRowColumns = kOrderRowColumns;
// Also the number of the first column after the shared ones: the monitor puts its anomaly type
// there and the last progress time one further on.
constexpr int kRowColumnCount = kOrderRowColumnCount;

// Makes an empty parameter the same as an absent one: `gameId=` with nothing after it sets no
// filter, rather than looking for a game whose id is empty and finding no orders.
std::optional<std::string> present(std::optional<std::string> text) {
  if (text && !text->empty())
    return text;
  return std::nullopt;
}

// The filters of all orders but the keyword, as clauses on `o`; the list and its export read
// the same ones.
struct Clause {
  // A condition that names the orders table as `o`, or, for the kept counts, a whole SELECT.
  std::string sql;
  // One value for each `?` in `sql`, in the same order; a value used in two places is listed
  // twice.
  std::vector<SqlValue> values;
};
struct OrderFilters {
  // Kept apart from the clauses because its SQL depends on what the keyword index says, which
  // takes the database; the caller adds it later.
  std::optional<std::string> keyword;
  std::vector<Clause> clauses;
  // Set when the status and the type are all that narrows the list: its total is then read
  // from the kept counts.
  std::optional<Clause> counted;
};

// Reads the parameters first and builds the clauses afterwards. A refused parameter is only
// recorded in the query's FieldErrors, so the caller must check those before it uses the result.
OrderFilters read_order_filters(Reader& query) {
  OrderFilters filters;
  filters.keyword = present(query.text("keyword", {.required = false, .max_chars = 100}));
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
  auto& clauses = filters.clauses;
  // An exact number, whatever its letter case.
  if (order_no)
    clauses.push_back({"o.order_no = ? COLLATE NOCASE", {*order_no}});
  if (owner_no)
    clauses.push_back({"o.owner_no = ? COLLATE NOCASE", {*owner_no}});
  // The designated provider, the assigned one, or anyone who took part.
  if (provider_no) {
    // The three placeholders take the same number three times over. An order that fits more than
    // one branch still comes back once, since these are conditions on the order and not joins.
    clauses.push_back(
        {"(o.designated_provider_id = (SELECT id FROM service_providers WHERE provider_no = ? "
         "COLLATE NOCASE) OR o.assigned_provider_id = (SELECT id FROM service_providers WHERE "
         "provider_no = ? COLLATE NOCASE) OR o.id IN (SELECT p.order_id FROM order_participants "
         "p JOIN service_providers sp ON sp.id = p.provider_id WHERE sp.provider_no = ? COLLATE "
         "NOCASE))",
         {*provider_no, *provider_no, *provider_no}});
  }
  if (game)
    clauses.push_back({"o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game}});
  if (service_type) {
    clauses.push_back({"o.service_type_id = (SELECT id FROM service_types WHERE document_id = ?)",
                       {*service_type}});
  }
  // A number or an owner matches a handful of orders. Without statistics the planner would
  // rather read a status index that serves the sort, through tens of thousands of rows, so
  // the unary plus keeps the status and type out of the index choice then.
  std::string by_row = order_no || owner_no ? "+" : "";
  if (order_type)
    clauses.push_back({by_row + "o.order_type = ?", {*order_type}});
  if (status)
    clauses.push_back({by_row + "o.status = ?", {*status}});
  if (from)
    clauses.push_back({"o.created_at >= ?", {*from}});
  if (to)
    clauses.push_back({"o.created_at <= ?", {*to}});
  // Each filter other than status and type has to be tested here. One left out would narrow the
  // rows while the total still came from the counts of the wider set. A new filter needs its own
  // test in this condition.
  if (!filters.keyword && !order_no && !owner_no && !provider_no && !game && !service_type &&
      !from && !to) {
    // SUM over no rows is NULL, so COALESCE makes the total 0 for a status that has no count row
    // yet.
    Clause counted{"SELECT COALESCE(SUM(orders), 0) FROM order_status_counts", {}};
    // Status goes before type, as in the WHERE below. With COMPLETED and STANDARD the text ends in
    // ` WHERE status = ? AND order_type = ?`; with neither, no WHERE is added and the rows of all
    // statuses and types are summed.
    if (status)
      counted.values.emplace_back(*status);
    if (order_type)
      counted.values.emplace_back(*order_type);
    if (status || order_type) {
      counted.sql += std::string(" WHERE ") + (status ? "status = ?" : "") +
                     (status && order_type ? " AND " : "") + (order_type ? "order_type = ?" : "");
    }
    filters.counted = std::move(counted);
  }
  return filters;
}

// A page's rows read by their ids, once the index has chosen them: the people, names and team
// of only the page's orders are looked up, never of the rows the offset passes over. The
// columns of kRowColumns, in its order, with each name and person joined once (each join finds
// at most one row) instead of looked up once per column.
constexpr const char* kRowsByIdSql =
    "SELECT o.id, o.document_id, o.order_no, o.title, o.game_name, st.name, o.order_type, "
    "o.fulfillment_mode, o.status, o.progress_percent, o.has_provider_changed, ow.nickname, "
    "ow.owner_no, o.designated_provider_id, o.assigned_provider_id, o.amount_minor, "
    "o.deadline_at, o.service_deadline_at, COALESCE(o.updated_at, o.created_at), o.version, "
    "(SELECT COUNT(*) FROM order_participants p WHERE p.order_id = o.id AND p.status = "
    "'ACTIVE'), (SELECT COUNT(*) FROM order_participants p WHERE p.order_id = o.id AND "
    "p.status = 'ACTIVE' AND p.is_lead = 0), EXISTS (SELECT 1 FROM "
    "service_provider_invitations i WHERE i.order_id = o.id AND i.status = 'PENDING'), "
    "d.document_id, d.display_name, d.provider_no, a.document_id, a.display_name, "
    "a.provider_no FROM orders o LEFT JOIN service_types st ON st.id = o.service_type_id LEFT "
    "JOIN owners ow ON ow.owner_no = o.owner_no LEFT JOIN service_providers d ON d.id = "
    "o.designated_provider_id LEFT JOIN service_providers a ON a.id = o.assigned_provider_id "
    "WHERE o.id IN (SELECT value FROM json_each(?1))";

// The keyword as a clause on `o`: the index's matches, or the LIKE that reads as the same set
// where the index cannot answer.
Clause keyword_clause(const KeywordMatch& match, const std::string& keyword) {
  switch (match.kind) {
    case KeywordMatch::Kind::kNothing:
      // A constant false condition, so a keyword that can match nothing takes the same path as the
      // others and gives an empty list instead of an error.
      return {"0", {}};
    case KeywordMatch::Kind::kScan:
      // The LIKE text is given the pattern twice, once for each of its placeholders.
      return {kKeywordLikeSql, {like_contains(keyword), like_contains(keyword)}};
    case KeywordMatch::Kind::kIndex:
      break;
  }
  // Reached from the export only: list_orders hands an index match to keyword_page before it would
  // come here.
  return {kKeywordIndexSql, {match.expression}};
}

// Starts a list over `o` and adds the clauses in their order. keyword_page uses it for its count
// alone, the list and the export for their rows as well.
ListQuery order_list(std::span<const Clause> clauses, std::string columns = kRowColumns) {
  ListQuery list(std::move(columns), "FROM orders o");
  for (const auto& clause : clauses)
    list.where(clause.sql, clause.values);
  return list;
}

// The filters, and the keyword when there is one, as one list.
ApiResult<ListQuery> order_query(Database& db, const OrderFilters& filters) {
  // A copy, so that the keyword's clause can be added without changing the caller's filters.
  std::vector<Clause> clauses = filters.clauses;
  if (filters.keyword) {
    auto match = keyword_match(db, *filters.keyword);
    if (!match)
      return std::unexpected(match.error());
    clauses.push_back(keyword_clause(*match, *filters.keyword));
  }
  return order_list(clauses);
}

// SQLite numbers its parameters from 1, hence the default. The visit picks the bind overload for
// the type each value holds, so a time is bound as a number and a status as text.
void bind_values(Statement& statement, std::span<const SqlValue> values, int first = 1) {
  int at = first;
  for (const auto& value : values)
    std::visit([&](const auto& v) { statement.bind(at++, v); }, value);
}

// The total and the rows of a page that the shared list cannot build (the monitor's union,
// the keyword's index).
ApiResult<int64_t> read_count(Database& db, const std::string& sql,
                              std::span<const SqlValue> values) {
  auto count = db.prepare(sql);
  if (!count)
    return std::unexpected(internal_failure(count.error()));
  bind_values(*count, values);
  // A count gives one row even when nothing matches, so no row at all means that the statement
  // failed.
  if (!count->step())
    return std::unexpected(internal_failure(count->error()));
  return count->int_at(0);
}

ApiResult<nlohmann::json> read_rows(Database& db, const std::string& sql,
                                    std::span<const SqlValue> values,
                                    const ListQuery::RowReader& row) {
  auto rows = db.prepare(sql);
  if (!rows)
    return std::unexpected(internal_failure(rows.error()));
  bind_values(*rows, values);
  nlohmann::json out = nlohmann::json::array();
  while (rows->step())
    out.push_back(row(*rows));
  // The loop ends in the same way after the last row and after a failure midway; without this test
  // a page cut short would pass for a whole one.
  if (!rows->error().empty())
    return std::unexpected(internal_failure(rows->error()));
  return out;
}

// Joins the clauses with AND and appends their values to `values`, so anything bound later in the
// statement, such as LIMIT and OFFSET, is appended after this call. Two clauses `a` and `b` give `
// WHERE (a) AND (b)`; none give an empty string. The parentheses keep an OR inside one clause from
// taking in the next.
std::string where_sql(std::span<const Clause> clauses, std::vector<SqlValue>& values) {
  std::string sql;
  for (const auto& clause : clauses) {
    sql += (sql.empty() ? " WHERE (" : " AND (") + clause.sql + ")";
    values.insert(values.end(), clause.values.begin(), clause.values.end());
  }
  return sql;
}

// Every order a keyword's index finds. The total comes from the index alone when nothing else
// narrows it. The page is gathered from the matches when they are few; when they are many,
// the sort's own index is walked and each order tested by LIKE, which stops as soon as the
// page is full: with n matches among N orders that costs about (offset + size) · N / n
// tests against n look-ups.
ApiResult<ListQuery::Page> keyword_page(Database& db, const OrderFilters& filters,
                                        const KeywordMatch& match, const ListRequest& request) {
  auto found = keyword_count(db, match);
  if (!found)
    return std::unexpected(found.error());
  int64_t total = *found;
  // Beside another filter the set is probed from that filter's index once it is large.
  constexpr int64_t kProbeAbove = 2'000;
  std::vector<Clause> clauses = filters.clauses;
  if (!clauses.empty()) {
    // Added only for the count. With 2,000 matches or fewer the clause is the index's set; from
    // 2,001 on it is the probe. The pop below takes it off again, because the page chooses its own
    // form of the keyword by another measure.
    clauses.push_back(
        {*found > kProbeAbove ? kKeywordProbeSql : kKeywordIndexSql, {match.expression}});
    auto counted = order_list(clauses).count(db);
    if (!counted)
      return std::unexpected(counted.error());
    total = *counted;
    clauses.pop_back();
  }
  // The highest id stands in for the number of orders, as it is found without counting them. Gaps
  // between ids make it too high, which only tips the choice below towards gathering and leaves
  // the total alone.
  auto orders = read_count(db, "SELECT COALESCE(MAX(id), 0) FROM orders", {});
  if (!orders)
    return std::unexpected(orders.error());
  // The matches a walk must meet before the page is full, the ones skipped included: page 3 of 20
  // a page needs 60.
  const int64_t reach = request.page * request.page_size;
  // The walk's cost, reach · N / n, is at most n when n · n >= reach · N. With 100,000 orders and
  // a reach of 40, 5,000 matches give 25,000,000 against 4,000,000, so the sort's index is walked;
  // 1,000 matches give 1,000,000, so they are gathered. Doubles keep the products from
  // overflowing. Without the test of the total, an empty table would compare 0 with 0 and choose
  // the walk.
  const bool walk = total > 0 && static_cast<double>(total) * static_cast<double>(total) >=
                                     static_cast<double>(reach) * static_cast<double>(*orders);
  if (walk) {
    clauses.push_back(
        {kKeywordLikeSql, {like_contains(*filters.keyword), like_contains(*filters.keyword)}});
  } else {
    clauses.push_back({kKeywordIndexSql, {match.expression}});
  }
  std::vector<SqlValue> values;
  // The order is put into the text, not bound, because SQLite cannot bind a column name or a
  // direction. It is made from the sort keys that the handler declares.
  std::string rows_sql = std::string("SELECT ") + kRowColumns + " FROM orders o" +
                         where_sql(clauses, values) + " ORDER BY " + request.order_by +
                         " LIMIT ? OFFSET ?";
  // LIMIT and OFFSET are the last placeholders, so they follow the filters' values. Pages count
  // from 1: page 3 of 20 skips 40 rows.
  values.emplace_back(request.page_size);
  values.emplace_back((request.page - 1) * request.page_size);
  auto rows = read_rows(db, rows_sql, values, order_row);
  if (!rows)
    return std::unexpected(rows.error());
  return ListQuery::Page{std::move(*rows), total, nullptr};
}

// The id settles the order of rows with equal times; without it such rows could change places
// between two requests and show up on two pages or on none.
constexpr SortKey kOrderSorts[] = {{"updatedAt", "o.updated_at", "o.id"},
                                   {"createdAt", "o.created_at", "o.id"}};

ApiResult<ApiReply> list_orders(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kOrderSorts, "updatedAt:desc");
  OrderFilters filters = read_order_filters(query);
  // Checked once after all parameters are read, so one reply can report every refused field.
  // `request` is tested too because it is dereferenced from here on.
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  // Runs before any match, count or row is read, so that the total and the page both see the
  // orders as these steps leave them.
  if (auto r = apply_due_steps(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  std::vector<Clause> clauses = filters.clauses;
  if (filters.keyword) {
    auto match = keyword_match(ctx.db, *filters.keyword);
    if (!match)
      return std::unexpected(match.error());
    // The index's matches get their own total and page and leave here. A keyword that matches
    // nothing or needs the LIKE stays with the shared list, as one more clause.
    if (match->kind == KeywordMatch::Kind::kIndex) {
      auto page = keyword_page(ctx.db, filters, *match, *request);
      if (!page)
        return std::unexpected(page.error());
      return list_reply(std::move(*page), *request);
    }
    clauses.push_back(keyword_clause(*match, *filters.keyword));
  }
  // A row is its columns alone, so an unchanged page is not read again.
  ListQuery list = order_list(clauses);
  // The list first picks the page's ids, then reads those orders through kRowsByIdSql, which takes
  // them as one JSON array. That statement has no ORDER BY, so the page's order does not come from
  // it.
  list.memoized("orders").rows_by_key("o.id", kRowsByIdSql, 0);
  // `counted` is never set beside a keyword, so the clause added above cannot disagree with this
  // total.
  if (filters.counted)
    list.total_from(filters.counted->sql, filters.counted->values);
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
  // Equal times pass, since both ends of the range are inclusive.
  if (from && to && *to < *from)
    query.refuse("to", "结束时间不能早于开始时间");
  if (auto r = errors.result(); !r || !request)
    return std::unexpected(errors.to_error());
  ListQuery list(kRowColumns, "FROM orders o");
  // This status is part of the queue itself and not a parameter, so it is written into the text
  // and binds no value.
  list.where("o.status = 'PENDING_ASSIGNMENT'", {}).rows_by_key("o.id", kRowsByIdSql, 0);
  // The kept counts know only status and type, so they serve only while nothing else narrows the
  // queue. `designatedOnly=false` reads the same as leaving it out. A filter added below must be
  // added here too.
  if (!designated_only.value_or(false) && !game && !service_type && !from && !to) {
    list.total_from(
        "SELECT COALESCE(SUM(orders), 0) FROM order_status_counts WHERE status = "
        "'PENDING_ASSIGNMENT'",
        {});
  }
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

// The monitor reads its matches from its two indexes (see order_monitor.h) and only the
// page's orders whole.
ApiResult<ApiReply> list_monitor(RequestContext& ctx) {
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  static constexpr SortKey kMonitorSorts[] = {{"deadlineAt", "md", "mid"}};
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
  // One moment for the matching, the type and the reason; with several readings of the clock an
  // order near its limit could be matched under one anomaly and described as another.
  const int64_t now = now_millis();
  std::vector<Clause> clauses;
  if (provider_no) {
    // Unlike the filter of all orders, this leaves out the designated provider and counts only
    // participants who are still active.
    clauses.push_back(
        {"o.assigned_provider_id = (SELECT id FROM service_providers WHERE provider_no = ? "
         "COLLATE NOCASE) OR o.id IN (SELECT p.order_id FROM order_participants p JOIN "
         "service_providers sp ON sp.id = p.provider_id WHERE p.status = 'ACTIVE' AND "
         "sp.provider_no = ? COLLATE NOCASE)",
         {*provider_no, *provider_no}});
  }
  if (game)
    clauses.push_back({"o.game_id = (SELECT id FROM games WHERE document_id = ?)", {*game}});
  // The filter is handed over as text and repeated in each part of the union, so its values are
  // collected once here and multiplied below.
  std::string filter;
  std::vector<SqlValue> per_part;
  for (const auto& clause : clauses) {
    filter += (filter.empty() ? "(" : " AND (") + clause.sql + ")";
    per_part.insert(per_part.end(), clause.values.begin(), clause.values.end());
  }
  AnomalyMatches matches = anomaly_matches_sql(
      *rules, now, anomaly ? std::optional<std::string_view>(*anomaly) : std::nullopt, filter);
  std::vector<SqlValue> values;
  // With a provider and a game the filter binds 3 values; if the union has 2 parts, 6 are needed,
  // in the same order twice. Too few would leave the later placeholders unbound, which SQLite
  // reads as NULL.
  for (int part = 0; part < matches.parts; ++part)
    values.insert(values.end(), per_part.begin(), per_part.end());
  // The count binds `values` as it is; only the rows' statement has the LIMIT and OFFSET, so they
  // go on a copy.
  std::vector<SqlValue> row_values = values;
  row_values.emplace_back(request->page_size);
  row_values.emplace_back((request->page - 1) * request->page_size);
  // The inner query cuts the page from the matches alone, so the wide columns are worked out for
  // that page's orders only. The outer ORDER BY is needed again because a join does not promise to
  // keep a subquery's order. The type and progress expressions stand before the union in the text,
  // so a placeholder in either would take the filter's first value.
  const std::string rows_sql =
      std::string("SELECT ") + kRowColumns + ", " + anomaly_type_sql(*rules, now) + ", " +
      last_progress_sql() + " FROM (" + matches.sql + " ORDER BY " + request->order_by +
      " LIMIT ? OFFSET ?) m JOIN orders o ON o.id = m.mid ORDER BY " + request->order_by;
  const MonitorRules applied = *rules;
  auto total = read_count(ctx.db, "SELECT COUNT(*) FROM (" + matches.sql + ")", values);
  if (!total)
    return std::unexpected(total.error());
  auto rows = read_rows(ctx.db, rows_sql, row_values, [&](const Statement& row) {
    nlohmann::json out = order_row(row);
    std::string type = row.text_at(kRowColumnCount);
    std::optional<int64_t> deadline;
    // The order's own deadline comes first, and the service deadline is used only when that is
    // NULL. With neither, the reason is worded without a deadline.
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
  if (!rows)
    return std::unexpected(rows.error());
  return list_reply(ListQuery::Page{std::move(*rows), *total, nullptr}, *request);
}

// Codes as their dictionary labels, read once per export.
class Labels {
 public:
  // If the statement cannot be prepared the map stays empty, and the export goes on with the plain
  // codes instead of failing.
  explicit Labels(Database& db) {
    auto rows = db.prepare(
        "SELECT code, value, label FROM dictionary_items WHERE code IN ('ORDER_STATUS', "
        "'ORDER_TYPE', 'ORDER_FULFILLMENT_MODE')");
    if (!rows)
      return;
    while (rows->step())
      labels_[rows->text_at(0) + "\n" + rows->text_at(1)] = rows->text_at(2);
  }
  // A value without a label comes back unchanged, so a status missing from the dictionary still
  // shows in the sheet.
  std::string operator()(std::string_view code, const std::string& value) const {
    auto found = labels_.find(std::string(code) + "\n" + value);
    return found != labels_.end() ? found->second : value;
  }

 private:
  std::map<std::string, std::string> labels_;
};

// NULL becomes an empty cell, as for an order with no provider, whose joined name and number are
// both NULL.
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

// Reads an amount kept as text in minor units, and only if the whole text is one integer. \"100\"
// gives 100; \"12.5\" stops at the point, and an empty or overlong number is refused, so each of
// these leaves the cell blank instead of showing a wrong sum.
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
  // The same filters as the list, but no page or sort is read: the export takes every match, the
  // latest updated first.
  OrderFilters filters = read_order_filters(query);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  if (auto r = apply_due_steps(ctx.db, now_millis()); !r)
    return std::unexpected(r.error());
  auto query_list = order_query(ctx.db, filters);
  if (!query_list)
    return std::unexpected(query_list.error());
  const ListQuery& list = *query_list;
  // Settled before any of the sheet is built, so an export refused here costs no rows.
  auto limit = whole_export_limit(ctx.db, list);
  if (!limit)
    return std::unexpected(limit.error());
  const Labels labels(ctx.db);
  // The callback can return only a string as its error, so a failure that already has its own
  // ApiError is carried out past build_xlsx in this variable.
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
        // The row callback returns nothing and cannot stop the reading, so the first failure is
        // kept here and the rows after it are skipped.
        std::string failure;
        std::vector<ExportCell> cells;
        // One row beyond the limit is asked for, so that an overrun can be told from an exact fit:
        // with a limit of 1,000, a result of 1,001 means that more orders match now than when the
        // limit was checked.
        auto written = list.each(
            ctx.db, "o.updated_at DESC, o.id DESC", *limit + 1, [&](const Statement& row) {
              if (!failure.empty())
                return;
              // Eighteen cells in the order of the eighteen headings above. The numbers are places
              // in kRowColumns, as kRowsByIdSql spells them out: 24 and 25 are the designated
              // provider's name and number, 27 and 28 the assigned one's.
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
        // Refused as a whole, because a sheet cut off at the limit would look complete.
        if (*written > *limit) {
          read_failure = export_too_large(*limit, *written);
          return std::unexpected("the export outgrew its limit while it was written");
        }
        if (!failure.empty())
          return std::unexpected(failure);
        return {};
      });
  // Tested before `bytes`, which holds an error in this case too; the other way round, a refusal
  // for size would reach the client as an internal failure.
  if (read_failure)
    return std::unexpected(*read_failure);
  if (!bytes)
    return std::unexpected(internal_failure("the order export: " + bytes.error()));
  return xlsx_file_reply(std::move(*bytes), "订单管理", now_millis());
}

}  // namespace

// The handlers are in the unnamed namespace, so this registration is the only way to them from
// outside.
void register_list_routes(RouteRegistry& routes, ModuleServices&) {
  routes.add("admin_get_admin_esports_v1_orders", {list_orders});
  routes.add("admin_get_admin_esports_v1_orders_export", {export_orders});
  routes.add("admin_get_admin_esports_v1_dispatch_pending", {list_pending});
  routes.add("admin_get_admin_esports_v1_monitor_orders", {list_monitor});
}

}  // namespace quvo::server::orders
