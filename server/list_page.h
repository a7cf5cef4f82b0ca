// List pages: reading page, pageSize, sort and filters, running the page and its count, and
// the reply shapes the console reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "request_reader.h"

namespace quvo::server {

inline constexpr int64_t kMaxPageSize = 100;

// A sort the client may name, and the trusted SQL it stands for ("o.created_at"); the
// tie-break column (a unique one) keeps pages from repeating or skipping rows.
struct SortKey {
  std::string_view name;
  std::string_view column;
  std::string_view tiebreak = {};
};

struct ListRequest {
  int64_t page = 1;
  int64_t page_size = 20;
  std::string order_by;  // trusted SQL built from a SortKey
};

// Reads `page` (from 1), `pageSize` (1 to 100) and `sort` ("name" or "name:asc|desc"), the
// sort names checked against `sorts`; `default_sort` is used when none is given.
std::optional<ListRequest> read_list_request(Reader& query, std::span<const SortKey> sorts,
                                             std::string_view default_sort);

using SqlValue = std::variant<int64_t, std::string>;

// A SELECT assembled from trusted fragments; client values are only ever bound.
class ListQuery {
 public:
  ListQuery(std::string columns, std::string from)
      : columns_(std::move(columns)), from_(std::move(from)) {}
  // `clause` holds one "?" per value, such as "o.status = ?".
  ListQuery& where(std::string clause, std::vector<SqlValue> values);
  // Joins that only the columns read ("LEFT JOIN orders o ON o.id = r.order_id"), at most one
  // row each: they are made for the rows a page shows, and the count reads the listed table
  // and its indexes alone. A filter names only the listed table.
  ListQuery& joined(std::string joins);
  // For a list whose SQL and row reader read neither the clock nor the caller, only the data:
  // a page asked again comes as text from the connection's memo until a commit changes the
  // data (Database::recall). `name` tells apart lists whose SQL is the same.
  ListQuery& memoized(std::string_view name);
  // The total as `sql` reads it (one integer) instead of a count of the matches, for filters
  // whose totals are kept in a table of their own.
  ListQuery& total_from(std::string sql, std::vector<SqlValue> values);
  // For rows that are dear to read: the page's keys (`key`, an integer column of the listed
  // table) are read first, from the filter's and sort's index alone, and then only their rows,
  // by `rows_sql`, whose ?1 is the keys as a JSON array and whose column `key_at` is the key.
  // The rows come in the page's order.
  ListQuery& rows_by_key(std::string key, std::string rows_sql, int key_at);

  using RowReader = std::function<nlohmann::json(const Statement&)>;
  struct Page {
    nlohmann::json rows = nlohmann::json::array();
    int64_t total = 0;
    // A memoized list's rows, already JSON text (the array), instead of `rows`.
    std::shared_ptr<const std::string> rows_text;
  };
  ApiResult<Page> run(Database& db, const ListRequest& request, const RowReader& row) const;
  ApiResult<int64_t> count(Database& db) const;
  std::string count_sql() const;
  // Every matching row in `order_by` (trusted SQL), at most `limit`, handed over one at a time
  // and kept nowhere: for exports, whose memory must not grow with the rows.
  ApiResult<int64_t> each(Database& db, const std::string& order_by, int64_t limit,
                          const std::function<void(const Statement&)>& row) const;

 private:
  std::string where_sql() const;
  std::string rows_from() const;
  ApiResult<int64_t> total(Database& db) const;
  ApiResult<void> read_page(Database& db, const std::string& sql, const ListRequest& request,
                            const RowReader& row, nlohmann::json& rows) const;
  ApiResult<nlohmann::json> keyed_rows(Database& db, const ListRequest& request,
                                       const RowReader& row) const;
  std::string total_sql_;
  std::vector<SqlValue> total_values_;
  std::string key_;
  std::string rows_sql_;
  int key_at_ = 0;
  std::string memo_name_;
  std::string columns_;
  std::string from_;
  std::string joins_;
  std::vector<std::string> clauses_;
  std::vector<SqlValue> values_;
};

enum class ListShape {
  kDataMeta,  // data: rows; meta: {page, pageSize, pageCount, total}
  kHistory,   // data: {items, page, total, totalPages}
  kNamed,     // data: {<key>: rows}; meta as kDataMeta
};

// A LIKE pattern that matches `text` anywhere, its own % and _ taken literally; the clause
// must say ESCAPE '\\'.
std::string like_contains(std::string_view text);

// The texts that begin with `prefix`, as a range of the BINARY order: `column >= from AND
// column < to` reads the column's index, where LIKE (which ignores letter case) cannot.
struct PrefixRange {
  std::string from;
  std::string to;
};
PrefixRange prefix_range(std::string_view prefix);

ApiReply list_reply(ListQuery::Page page, const ListRequest& request,
                    ListShape shape = ListShape::kDataMeta, const char* key = "items");
int64_t page_count(int64_t total, int64_t page_size);

}  // namespace quvo::server
