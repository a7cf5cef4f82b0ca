// Spreadsheet exports: one streamed worksheet with Chinese headers, money in yuan as numbers
// formatted from the cents, and times in Asia/Shanghai. Rows go to disk as they are added, so
// memory stays flat however many rows an export has.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_error.h"
#include "database.h"
#include "list_page.h"

namespace quvo::server {

enum class ExportKind {
  kText,
  kMoneyMinor,  // cents, shown as yuan with two decimals
  kTime,        // Unix ms, shown as Asia/Shanghai local time
  kInteger,
};

struct ExportColumn {
  std::string header;
  ExportKind kind = ExportKind::kText;
  double width = 16;
};

// Text for kText; int64 for the other kinds; monostate for an empty cell.
using ExportCell = std::variant<std::monostate, std::string, int64_t>;

// "<name>-<YYYY-MM-DD>.xlsx" with the Asia/Shanghai date of `now_ms`.
std::string export_file_name(std::string_view name, int64_t now_ms);
// Exact decimal yuan text of an amount in cents, such as "-1234.05".
std::string cents_to_yuan(int64_t cents);

// The most rows one export may hold (exportMaxRows), read when the export starts.
std::expected<int64_t, std::string> export_row_limit(Database& db);
// The limit when every row `list` matches fits in one export, else 422
// EXPORT_ROW_LIMIT_EXCEEDED: an export is refused whole, since a cut one passes for complete.
ApiResult<int64_t> whole_export_limit(Database& db, const ListQuery& list);
ApiError export_too_large(int64_t limit, int64_t total);

class XlsxExport {
 public:
  static std::expected<XlsxExport, std::string> create(const std::string& path,
                                                       const std::string& temp_dir,
                                                       std::string_view sheet_name,
                                                       std::vector<ExportColumn> columns);
  XlsxExport(XlsxExport&&) noexcept;
  XlsxExport& operator=(XlsxExport&&) = delete;
  ~XlsxExport();

  std::expected<void, std::string> add_row(std::span<const ExportCell> cells);
  // Writes the zip container; the file is complete only after this.
  std::expected<void, std::string> finish();

 private:
  struct State;
  explicit XlsxExport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One sheet written in a private temporary folder by `fill`, returned as the finished file's
// bytes; the folder goes whatever happens. Errors are texts for the server's log.
std::expected<std::string, std::string> build_xlsx(
    std::string_view sheet_name, std::vector<ExportColumn> columns,
    const std::function<std::expected<void, std::string>(XlsxExport&)>& fill);

// The reply that hands the finished file over as "<name>-<YYYY-MM-DD>.xlsx".
ApiReply xlsx_file_reply(std::string bytes, std::string_view name, int64_t now_ms);

}  // namespace quvo::server
