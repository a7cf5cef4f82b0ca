/*
 * Builds .xlsx files with libxlsxwriter and shapes the reply that carries them. build_xlsx makes a
 * temporary folder, creates the workbook in it, lets the caller's `fill` add rows, finishes the
 * file, reads it back into memory and removes the folder. An XlsxExport is used in the order
 * create, add_row, finish; its library handles live in State, and the workbook is closed once, by
 * finish or else by the destructor. The row limit is a separate check that compares a list's count
 * with the configured maximum and writes nothing.
 */
#include "xlsx_export.h"

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "file_store.h"
#include "private_file.h"

#include <xlsxwriter.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace quvo::server {
namespace {

constexpr int64_t kShanghaiOffsetMs = 8LL * 3600 * 1000;  // no daylight saving since 1991

struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime shanghai_time(int64_t utc_ms) {
  using namespace std::chrono;
  int64_t local = utc_ms + kShanghaiOffsetMs;
  // Integer division truncates toward zero, so times before 1970 are shifted first to round down.
  // A local time of -1 gives (-1 - 86,399,999) / 86,400,000 = -1, the day before the epoch, and
  // ms_of_day becomes 86,399,999 instead of a negative number.
  int64_t days = local >= 0 ? local / 86'400'000 : (local - 86'399'999) / 86'400'000;
  int64_t ms_of_day = local - days * 86'400'000;
  year_month_day date{sys_days{std::chrono::days{days}}};
  int64_t seconds = ms_of_day / 1000;
  return {static_cast<int>(date.year()),          static_cast<int>(unsigned(date.month())),
          static_cast<int>(unsigned(date.day())), static_cast<int>(seconds / 3600),
          static_cast<int>(seconds / 60 % 60),    static_cast<int>(seconds % 60)};
}

}  // namespace

std::string export_file_name(std::string_view name, int64_t now_ms) {
  LocalTime t = shanghai_time(now_ms);
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", t.year, t.month, t.day);
  return std::string(name) + "-" + date + ".xlsx";
}

std::string cents_to_yuan(int64_t cents) {
  // Through unsigned, so INT64_MIN has a magnitude too.
  uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  char text[32];
  // The sign is written apart from the digits, because -5 cents has 0 whole yuan and would lose
  // it: the result is "-0.05". The two-digit padding turns 123,405 into "1234.05".
  std::snprintf(text, sizeof text, "%s%llu.%02llu", cents < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
  return text;
}

// Held through a pointer, so a moved-from XlsxExport has no state and its destructor closes
// nothing. The sheet and the formats belong to the workbook and are freed with it.
struct XlsxExport::State {
  lxw_workbook* workbook = nullptr;
  lxw_worksheet* sheet = nullptr;
  lxw_format* header = nullptr;
  lxw_format* money = nullptr;
  lxw_format* time = nullptr;
  std::vector<ExportColumn> columns;
  std::string temp_dir;
  // Row 0 is the header, written by create.
  lxw_row_t next_row = 1;
  bool finished = false;
};

XlsxExport::XlsxExport(std::unique_ptr<State> state) : state_(std::move(state)) {}
XlsxExport::XlsxExport(XlsxExport&&) noexcept = default;

XlsxExport::~XlsxExport() {
  // An abandoned export still frees the library's state and its temporary files.
  if (state_ && !state_->finished && state_->workbook != nullptr)
    (void)workbook_close(state_->workbook);
}

std::expected<XlsxExport, std::string> XlsxExport::create(const std::string& path,
                                                          const std::string& temp_dir,
                                                          std::string_view sheet_name,
                                                          std::vector<ExportColumn> columns) {
  auto state = std::make_unique<State>();
  state->temp_dir = temp_dir;
  state->columns = std::move(columns);
  lxw_workbook_options options{};
  // In this mode the library flushes a row to a temporary file once a later one begins, so rows
  // must be written in ascending order: the header first, then next_row counting up.
  options.constant_memory = LXW_TRUE;
  options.tmpdir = state->temp_dir.data();
  // ZIP64 lifts the 4 GiB limit on an entry of the zip container.
  options.use_zip64 = LXW_TRUE;
  state->workbook = workbook_new_opt(path.c_str(), &options);
  if (state->workbook == nullptr)
    return std::unexpected("creating the workbook " + path);
  // From here on an XlsxExport owns the workbook, so the error returns below close it through the
  // destructor.
  XlsxExport out(std::move(state));
  State& s = *out.state_;
  // The copy into a std::string supplies the terminating NUL that a string_view need not have. A
  // name the library refuses, such as one longer than 31 characters, gives a null sheet, caught
  // below.
  s.sheet = workbook_add_worksheet(s.workbook, std::string(sheet_name).c_str());
  s.header = workbook_add_format(s.workbook);
  s.money = workbook_add_format(s.workbook);
  s.time = workbook_add_format(s.workbook);
  if (s.sheet == nullptr || s.header == nullptr || s.money == nullptr || s.time == nullptr)
    return std::unexpected("creating the worksheet");
  format_set_bold(s.header);
  format_set_num_format(s.money, "#,##0.00");
  format_set_num_format(s.time, "yyyy-mm-dd hh:mm:ss");
  for (size_t i = 0; i < s.columns.size(); ++i) {
    auto col = static_cast<lxw_col_t>(i);
    worksheet_set_column(s.sheet, col, col, s.columns[i].width, nullptr);
    if (worksheet_write_string(s.sheet, 0, col, s.columns[i].header.c_str(), s.header) !=
        LXW_NO_ERROR) {
      return std::unexpected("writing the header row");
    }
  }
  return out;
}

std::expected<void, std::string> XlsxExport::add_row(std::span<const ExportCell> cells) {
  State& s = *state_;
  if (s.finished)
    return std::unexpected("the export is finished");
  // Taken before the cells are written, so a call after a failed row goes on to a fresh row and
  // never back to this one.
  lxw_row_t row = s.next_row++;
  // Cells beyond the last column are ignored, and a short row leaves its remaining columns blank.
  for (size_t i = 0; i < cells.size() && i < s.columns.size(); ++i) {
    auto col = static_cast<lxw_col_t>(i);
    lxw_error error = LXW_NO_ERROR;
    const ExportCell& cell = cells[i];
    if (std::holds_alternative<std::monostate>(cell))
      continue;
    // The column's kind matters only for integers: a string in a money or time column is written
    // as plain text.
    if (const auto* text = std::get_if<std::string>(&cell)) {
      error = worksheet_write_string(s.sheet, row, col, text->c_str(), nullptr);
    } else {
      int64_t value = std::get<int64_t>(cell);
      switch (s.columns[i].kind) {
        case ExportKind::kMoneyMinor:
          // The nearest double to the exact decimal yuan, never cents / 100.0 in floating point.
          error = worksheet_write_number(
              s.sheet, row, col, std::strtod(cents_to_yuan(value).c_str(), nullptr), s.money);
          break;
        // A spreadsheet date carries no zone, so the Shanghai wall-clock fields are stored as they
        // are; milliseconds are dropped.
        case ExportKind::kTime: {
          LocalTime t = shanghai_time(value);
          lxw_datetime when{t.year, t.month,  t.day,
                            t.hour, t.minute, static_cast<double>(t.second)};
          error = worksheet_write_datetime(s.sheet, row, col, &when, s.time);
          break;
        }
        // A double holds integers exactly up to 2^53; larger ones are rounded.
        case ExportKind::kInteger:
        case ExportKind::kText:
          error = worksheet_write_number(s.sheet, row, col, static_cast<double>(value), nullptr);
          break;
      }
    }
    if (error != LXW_NO_ERROR)
      return std::unexpected(std::string("writing a row: ") + lxw_strerror(error));
  }
  return {};
}

std::expected<void, std::string> XlsxExport::finish() {
  State& s = *state_;
  if (s.finished)
    return {};
  // Set before the close because workbook_close frees the workbook even when it reports an error.
  // The destructor must then not close it a second time.
  s.finished = true;
  lxw_error error = workbook_close(s.workbook);
  s.workbook = nullptr;
  if (error != LXW_NO_ERROR)
    return std::unexpected(std::string("closing the workbook: ") + lxw_strerror(error));
  return {};
}

std::expected<int64_t, std::string> export_row_limit(Database& db) {
  return configuration::live_integer(db, "FILE_NOTIFICATION", "exportMaxRows");
}

ApiResult<int64_t> whole_export_limit(Database& db, const ListQuery& list) {
  auto limit = export_row_limit(db);
  if (!limit)
    return std::unexpected(internal_failure("reading the export limit: " + limit.error()));
  auto total = list.count(db);
  if (!total)
    return std::unexpected(total.error());
  // A total equal to the limit passes: with a limit of 1,000, 1,000 rows are allowed and 1,001 are
  // refused.
  if (*total > *limit)
    return std::unexpected(export_too_large(*limit, *total));
  return *limit;
}

ApiError export_too_large(int64_t limit, int64_t total) {
  // Both numbers also go out as details, so a client need not pick them out of the message.
  return make_error(422, "EXPORT_ROW_LIMIT_EXCEEDED",
                    "导出记录超过单次导出上限 " + std::to_string(limit) + " 行，请缩小筛选范围",
                    {{"limit", limit}, {"total", total}});
}

std::expected<std::string, std::string> build_xlsx(
    std::string_view sheet_name, std::vector<ExportColumn> columns,
    const std::function<std::expected<void, std::string>(XlsxExport&)>& fill) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec) / ("quvo-export-" + crypto::uuid_v4());
  // On failure temp_directory_path sets ec and returns an empty path, so ec is tested before
  // anything is created. create_directories also returns false for a folder that already exists,
  // so the export goes on only in a folder made by this call.
  if (ec || !fs::create_directories(dir, ec))
    return std::unexpected("creating the export folder: " + ec.message());
  // Must be declared before `sheet`: locals are destroyed in reverse order, so an unfinished
  // workbook is closed, which still writes into the folder, before the folder is removed.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  } cleanup{dir};
  auto sheet = XlsxExport::create((dir / "export.xlsx").string(), dir.string(), sheet_name,
                                  std::move(columns));
  if (!sheet)
    return std::unexpected("creating the export: " + sheet.error());
  if (auto r = fill(*sheet); !r)
    return std::unexpected("writing the export: " + r.error());
  if (auto r = sheet->finish(); !r)
    return std::unexpected("finishing the export: " + r.error());
  auto bytes = read_file((dir / "export.xlsx").string());
  if (!bytes)
    return std::unexpected("reading the export: " + bytes.error());
  return std::move(*bytes);
}

ApiReply xlsx_file_reply(std::string bytes, std::string_view name, int64_t now_ms) {
  ApiReply reply;
  reply.file_content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  reply.file_body = std::move(bytes);
  reply.headers.emplace_back("Content-Disposition",
                             content_disposition(export_file_name(name, now_ms), false));
  return reply;
}

}  // namespace quvo::server
