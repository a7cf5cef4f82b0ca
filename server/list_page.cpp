/*
 * Turns the paging and sorting a client asks for into SQL, runs it and shapes the reply.
 * read_list_request yields the page, size and ORDER BY text; a ListQuery, filled through its
 * chained setters, reads the total and the rows; list_reply wraps both. Filter values wait in
 * values_ in the order their clauses were added and are bound by position, so the two must stay in
 * step. Rows come from the connection's memo, from a key query followed by a row query, or from
 * one plain SELECT.
 */
#include "list_page.h"

#include <algorithm>
#include <type_traits>

namespace quvo::server {
namespace {

ApiError internal_error(std::string_view what) {
  return internal_failure("reading a list page: " + std::string(what));
}

// SQL parameters count from 1. The visit picks the bind overload for an integer or a text value.
void bind_all(Statement& stmt, const std::vector<SqlValue>& values, int first = 1) {
  int index = first;
  for (const auto& value : values) {
    std::visit([&](const auto& v) { stmt.bind(index, v); }, value);
    ++index;
  }
}

}  // namespace

// Rounds up: 41 rows at 20 a page give 60 / 20 = 3 pages, 40 rows give 2 and none give 0. A size
// of zero or less gives 0 instead of a division by zero.
int64_t page_count(int64_t total, int64_t page_size) {
  return page_size <= 0 ? 0 : (total + page_size - 1) / page_size;
}

std::optional<ListRequest> read_list_request(Reader& query, std::span<const SortKey> sorts,
                                             std::string_view default_sort) {
  ListRequest request;
  bool ok = true;
  // Far pages cost a long OFFSET scan; nobody pages a million rows by hand.
  if (query.has("page")) {
    auto page = query.integer("page", 1, 1'000'000);
    // A bad page does not return yet, so a bad pageSize or sort in the same query is reported with
    // it. The fallback value goes nowhere, since the request is dropped when ok is false.
    ok &= page.has_value();
    request.page = page.value_or(1);
  }
  if (query.has("pageSize")) {
    auto size = query.integer("pageSize", 1, kMaxPageSize);
    ok &= size.has_value();
    request.page_size = size.value_or(20);
  }
  std::string sort(default_sort);
  if (query.has("sort")) {
    auto given = query.text("sort", {.required = false, .max_chars = 64});
    if (given)
      sort = *given;
  }
  // "name:desc" splits into name and desc, and a bare "name" sorts ascending. "name:" leaves an
  // empty direction and is refused below. The default sort takes the same path, so it too must
  // name an entry of sorts.
  auto colon = sort.find(':');
  std::string name = sort.substr(0, colon);
  std::string direction = colon == std::string::npos ? "asc" : sort.substr(colon + 1);
  const SortKey* key = nullptr;
  for (const auto& candidate : sorts) {
    if (candidate.name == name)
      key = &candidate;
  }
  if (key == nullptr || (direction != "asc" && direction != "desc")) {
    query.errors().add({"sort"}, "不支持的排序方式");
    return std::nullopt;
  }
  std::string order = direction == "desc" ? " DESC" : " ASC";
  request.order_by = std::string(key->column) + order;
  // The tie-break takes the direction of the main column, as in "created_at DESC, id DESC", so one
  // index over both columns can serve the whole order.
  if (!key->tiebreak.empty())
    request.order_by += ", " + std::string(key->tiebreak) + order;
  if (!ok)
    return std::nullopt;
  return request;
}

ListQuery& ListQuery::where(std::string clause, std::vector<SqlValue> values) {
  // The parentheses keep a clause such as "a = ? OR b = ?" whole once where_sql joins it to others
  // with AND.
  std::string wrapped = "(";
  wrapped += clause;
  clauses_.push_back(std::move(wrapped) + ")");
  for (auto& value : values)
    values_.push_back(std::move(value));
  return *this;
}

ListQuery& ListQuery::memoized(std::string_view name) {
  memo_name_ = name;
  return *this;
}

// These values belong to the total's own SQL and are kept apart from values_, which the filter
// clauses bind.
ListQuery& ListQuery::total_from(std::string sql, std::vector<SqlValue> values) {
  total_sql_ = std::move(sql);
  total_values_ = std::move(values);
  return *this;
}

ListQuery& ListQuery::rows_by_key(std::string key, std::string rows_sql, int key_at) {
  key_ = std::move(key);
  rows_sql_ = std::move(rows_sql);
  key_at_ = key_at;
  return *this;
}

ListQuery& ListQuery::joined(std::string joins) {
  joins_ += " " + joins;
  return *this;
}

std::string ListQuery::rows_from() const {
  return from_ + joins_;
}

std::string ListQuery::where_sql() const {
  std::string sql;
  for (const auto& clause : clauses_)
    sql += (sql.empty() ? " WHERE " : " AND ") + clause;
  return sql;
}

std::string ListQuery::count_sql() const {
  return "SELECT COUNT(*) " + from_ + where_sql();
}

// COUNT(*) yields one row even when nothing matches, so a step without a row is a failure here.
ApiResult<int64_t> ListQuery::count(Database& db) const {
  auto count = db.prepare(count_sql());
  if (!count)
    return std::unexpected(internal_error(count.error()));
  bind_all(*count, values_);
  if (!count->step())
    return std::unexpected(internal_error(count->error()));
  return count->int_at(0);
}

ApiResult<int64_t> ListQuery::total(Database& db) const {
  if (total_sql_.empty())
    return count(db);
  auto total = db.prepare(total_sql_);
  if (!total)
    return std::unexpected(internal_error(total.error()));
  bind_all(*total, total_values_);
  // A total query that finds no row is an error, not a zero, so its SQL has to yield a row for an
  // empty list too.
  if (!total->step())
    return std::unexpected(internal_error(total->error()));
  return total->int_at(0);
}

// Reads the page in two steps: first the ordered keys, then the rows for those keys. The key query
// leaves out the joins, so its filter and order can name only what from_ holds.
ApiResult<nlohmann::json> ListQuery::keyed_rows(Database& db, const ListRequest& request,
                                                const RowReader& row) const {
  auto keys = db.prepare("SELECT " + key_ + " " + from_ + where_sql() + " ORDER BY " +
                         request.order_by + " LIMIT ? OFFSET ?");
  if (!keys)
    return std::unexpected(internal_error(keys.error()));
  bind_all(*keys, values_);
  // LIMIT and OFFSET follow the filter values: with two values they are parameters 3 and 4. Page 3
  // at 20 a page skips 40 rows.
  int next = static_cast<int>(values_.size()) + 1;
  keys->bind(next, request.page_size).bind(next + 1, (request.page - 1) * request.page_size);
  std::vector<int64_t> order;
  while (keys->step())
    order.push_back(keys->int_at(0));
  // step returns false both at the end and on failure; only the error text tells a full result
  // from one that was cut short.
  if (!keys->error().empty())
    return std::unexpected(internal_error(keys->error()));
  nlohmann::json rows = nlohmann::json::array();
  if (order.empty())
    return rows;
  auto select = db.prepare(rows_sql_);
  if (!select)
    return std::unexpected(internal_error(select.error()));
  // All keys go in as one text such as [44,43,41], so the statement has a single parameter
  // whatever the page size.
  select->bind(1, json_text(nlohmann::json(order)));
  std::vector<std::pair<int64_t, nlohmann::json>> found;
  found.reserve(order.size());
  while (select->step())
    found.emplace_back(select->int_at(key_at_), row(*select));
  if (!select->error().empty())
    return std::unexpected(internal_error(select->error()));
  // A page holds at most 100 rows, so a plain search puts them in order.
  for (int64_t key : order) {
    // A key that the second query returned no row for is skipped, which leaves the page shorter
    // while the total stays as read.
    auto it = std::ranges::find(found, key, &std::pair<int64_t, nlohmann::json>::first);
    if (it != found.end())
      rows.push_back(std::move(it->second));
  }
  return rows;
}

ApiResult<ListQuery::Page> ListQuery::run(Database& db, const ListRequest& request,
                                          const RowReader& row) const {
  Page page;
  std::string where = where_sql();
  std::string sql = "SELECT " + columns_ + " " + rows_from() + where + " ORDER BY " +
                    request.order_by + " LIMIT ? OFFSET ?";
  std::string memo_key;
  if (!memo_name_.empty()) {
    // Each value with its type and length, so no two filters share a key.
    memo_key = memo_name_ + "\n" + sql + "\n" + rows_sql_ + "\n" + total_sql_ + "\n" +
               std::to_string(request.page) + " " + std::to_string(request.page_size);
    // The integer 5 becomes "i5" and the text "5" becomes "s1:5". The length keeps a text that
    // contains a line break from passing for two values.
    for (const auto& value : values_) {
      std::visit(
          [&](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int64_t>) {
              memo_key += "\ni" + std::to_string(v);
            } else {
              memo_key += "\ns" + std::to_string(v.size()) + ":" + v;
            }
          },
          value);
    }
    // A hit answers with the stored text and total, and neither the total query nor the row reader
    // runs.
    if (auto kept = db.recall(memo_key)) {
      page.total = kept->number;
      page.rows_text = std::move(kept->text);
      return page;
    }
  }
  auto total = this->total(db);
  if (!total)
    return std::unexpected(total.error());
  page.total = *total;
  if (!rows_sql_.empty()) {
    auto rows = keyed_rows(db, request, row);
    if (!rows)
      return std::unexpected(rows.error());
    page.rows = std::move(*rows);
  } else if (auto r = read_page(db, sql, request, row, page.rows); !r) {
    return std::unexpected(r.error());
  }
  // The first reading is turned into text as well, so a caller gets the same form of page whether
  // it was read or recalled. The page and the memo share one string.
  if (!memo_name_.empty()) {
    page.rows_text = std::make_shared<const std::string>(json_text(page.rows));
    page.rows = nlohmann::json::array();
    db.remember(std::move(memo_key), {page.rows_text, page.total});
  }
  return page;
}

ApiResult<void> ListQuery::read_page(Database& db, const std::string& sql,
                                     const ListRequest& request, const RowReader& row,
                                     nlohmann::json& rows) const {
  auto select = db.prepare(sql);
  if (!select)
    return std::unexpected(internal_error(select.error()));
  bind_all(*select, values_);
  int next = static_cast<int>(values_.size()) + 1;
  select->bind(next, request.page_size).bind(next + 1, (request.page - 1) * request.page_size);
  while (select->step())
    rows.push_back(row(*select));
  if (!select->error().empty())
    return std::unexpected(internal_error(select->error()));
  return {};
}

// Rows are handed over as they are read, so the callback may already have seen some of them when
// an error comes back. On success the result is the number of rows handed over.
ApiResult<int64_t> ListQuery::each(Database& db, const std::string& order_by, int64_t limit,
                                   const std::function<void(const Statement&)>& row) const {
  auto select = db.prepare("SELECT " + columns_ + " " + rows_from() + where_sql() + " ORDER BY " +
                           order_by + " LIMIT ?");
  if (!select)
    return std::unexpected(internal_error(select.error()));
  bind_all(*select, values_);
  select->bind(static_cast<int>(values_.size()) + 1, limit);
  int64_t count = 0;
  while (select->step()) {
    row(*select);
    ++count;
  }
  if (!select->error().empty())
    return std::unexpected(internal_error(select->error()));
  return count;
}

// "50%_a" becomes "%50\%\_a%". The backslash is escaped too, or one in the text would take the
// next character as its own.
std::string like_contains(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// "n1" gives from "n1" and to "n2", and "a\xFF" drops its last byte and gives to "b". An empty
// prefix gives four 0xFF bytes as the upper end.
PrefixRange prefix_range(std::string_view prefix) {
  PrefixRange range{std::string(prefix), std::string(prefix)};
  // The first text above every continuation: the last byte that can grow, grown. UTF-8 never
  // holds 0xFF, so only a foreign prefix falls back to the top of the order.
  while (!range.to.empty() && static_cast<unsigned char>(range.to.back()) == 0xFF)
    range.to.pop_back();
  if (range.to.empty())
    range.to.assign(4, '\xFF');
  else
    range.to.back() = static_cast<char>(static_cast<unsigned char>(range.to.back()) + 1);
  return range;
}

// The text and JSON branches must build the same shapes, since a memoized list answers through the
// first and a plain one through the second. kHistory carries its paging inside the data and leaves
// meta unset.
ApiReply list_reply(ListQuery::Page page, const ListRequest& request, ListShape shape,
                    const char* key) {
  ApiReply reply;
  int64_t pages = page_count(page.total, request.page_size);
  nlohmann::json meta = {{"page", request.page},
                         {"pageSize", request.page_size},
                         {"pageCount", pages},
                         {"total", page.total}};
  if (page.rows_text) {
    // The rows are text already; the envelope splices them in (success_body).
    switch (shape) {
      case ListShape::kDataMeta:
        reply.raw_data = std::move(page.rows_text);
        reply.meta = std::move(meta);
        break;
      case ListShape::kHistory:
        reply.raw_data = std::make_shared<const std::string>(
            "{\"items\":" + *page.rows_text + ",\"page\":" + std::to_string(request.page) +
            ",\"total\":" + std::to_string(page.total) +
            ",\"totalPages\":" + std::to_string(pages) + "}");
        break;
      case ListShape::kNamed:
        // json_text quotes and escapes the key, which is placed into hand-built JSON here.
        reply.raw_data = std::make_shared<const std::string>("{" + json_text(nlohmann::json(key)) +
                                                             ":" + *page.rows_text + "}");
        reply.meta = std::move(meta);
        break;
    }
    return reply;
  }
  switch (shape) {
    case ListShape::kDataMeta:
      reply.data = std::move(page.rows);
      reply.meta = std::move(meta);
      break;
    case ListShape::kHistory:
      reply.data = {{"items", std::move(page.rows)},
                    {"page", request.page},
                    {"total", page.total},
                    {"totalPages", pages}};
      break;
    case ListShape::kNamed:
      reply.data = {{key, std::move(page.rows)}};
      reply.meta = std::move(meta);
      break;
  }
  return reply;
}

}  // namespace quvo::server
