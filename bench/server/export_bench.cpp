// Peak memory of a streamed xlsx export against its row count and file size. Each size runs
// in its own child process, so one run's peak cannot hide another's.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xlsx_export.h"

namespace {

using namespace quvo::server;

// Writes workbooks of 1,000 to 300,000 generated rows and prints the file size and peak resident
// memory of each. main forks a child per size; the child calls write_rows, whose success becomes
// the exit code, and the parent reads the peak from wait4, then the size, and deletes the file.
bool write_rows(const std::string& path, const std::string& temp, int rows) {
  auto book = XlsxExport::create(path, temp, "订单管理",
                                 {{"订单号", ExportKind::kText, 18},
                                  {"状态", ExportKind::kText, 12},
                                  {"游戏", ExportKind::kText, 16},
                                  {"金额（元）", ExportKind::kMoneyMinor, 14},
                                  {"下单时间", ExportKind::kTime, 20}});
  if (!book)
    return false;
  for (int i = 0; i < rows; ++i) {
    // The cells follow the column order above. i is widened before multiplying: row 299,999 gives
    // 17,999,940,000, too large for a 32-bit int.
    std::vector<ExportCell> cells = {"QV" + std::to_string(10'000'000 + i), std::string("已完成"),
                                     std::string("王者荣耀"), int64_t{3'000 + i % 120'000},
                                     int64_t{1'765'756'800'000} - int64_t{i} * 60'000};
    if (!book->add_row(cells))
      return false;
  }
  return book->finish().has_value();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::printf("%-10s %12s %14s\n", "rows", "file KiB", "peak RSS KiB");
  for (int rows : {1'000, 10'000, 100'000, 300'000}) {
    std::string path = dir + "/export-" + std::to_string(rows) + ".xlsx";
    // The child ends in ::_exit, so table text still buffered from the parent is not printed
    // twice.
    pid_t child = ::fork();
    if (child == 0)
      ::_exit(write_rows(path, dir, rows) ? 0 : 1);
    int status = 0;
    rusage usage{};
    // The status is read only if wait4 returned this child; usage then holds that child's peak
    // alone.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "export of %d rows failed\n", rows);
      return 1;
    }
    struct stat info {};
    ::stat(path.c_str(), &info);
    std::printf("%-10d %12lld %14ld\n", rows, static_cast<long long>(info.st_size / 1024),
                usage.ru_maxrss);
    ::unlink(path.c_str());
  }
  return 0;
}
