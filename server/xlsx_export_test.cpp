/*
 * Checks the name and amount helpers on exact values, then writes real workbooks and inspects them
 * from outside. write_orders goes through create, add_row and finish, and run() returns what unzip
 * prints, so the sheet's XML can be searched for expected cells. Memory is measured in forked
 * children, one writing 1,000 rows and one 100,000, whose peaks are then compared. The unzip
 * program has to be installed.
 */
#include "xlsx_export.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "test_support/server_process.h"

namespace quvo::server {
namespace {

std::vector<ExportColumn> order_columns() {
  return {{"订单号", ExportKind::kText, 18},
          {"金额（元）", ExportKind::kMoneyMinor, 14},
          {"下单时间", ExportKind::kTime, 20},
          {"数量", ExportKind::kInteger, 8}};
}

bool write_orders(const std::string& path, const std::string& temp, int rows) {
  auto book = XlsxExport::create(path, temp, "订单管理", order_columns());
  if (!book)
    return false;
  for (int i = 0; i < rows; ++i) {
    // Row 0 holds 123,456 cents, found later as 1234.56, and row 99,999 holds the order number
    // QV10099999.
    std::vector<ExportCell> cells = {"QV" + std::to_string(10'000'000 + i), int64_t{123'456} + i,
                                     int64_t{1'767'225'600'000}, int64_t{i}};
    if (!book->add_row(cells))
      return false;
  }
  return book->finish().has_value();
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The peak resident memory of a child that writes `rows` rows, in KiB.
long peak_kib_of_export(const std::string& dir, int rows) {
  // A process's peak never falls, so each measurement needs a child of its own.
  pid_t child = ::fork();
  // _exit skips the exit handlers and the unflushed stdio buffers inherited from the parent, which
  // would otherwise run or be written twice.
  if (child == 0)
    ::_exit(write_orders(dir + "/peak.xlsx", dir, rows) ? 0 : 1);
  int status = 0;
  rusage usage{};
  // A child that was killed or could not write its file gives -1, which the caller's ASSERT_GT
  // turns into a failure.
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

TEST(XlsxExportTest, NamesAndAmounts) {
  EXPECT_EQ(export_file_name("订单管理", 1'767'196'800'000), "订单管理-2026-01-01.xlsx");
  // 2025-12-31T16:00Z is already 1 January in Shanghai.
  EXPECT_EQ(export_file_name("x", 1'767'196'800'000 - 1), "x-2025-12-31.xlsx");
  EXPECT_EQ(cents_to_yuan(0), "0.00");
  EXPECT_EQ(cents_to_yuan(5), "0.05");
  EXPECT_EQ(cents_to_yuan(-123'405), "-1234.05");
  EXPECT_EQ(cents_to_yuan(INT64_MIN), "-92233720368547758.08");
}

TEST(XlsxExportTest, AHundredThousandRowsMakeAValidWorkbookWithoutGrowingMemory) {
  std::string dir = testing::make_temp_dir();
  std::string path = dir + "/orders.xlsx";
  ASSERT_TRUE(write_orders(path, dir, 100'000));
  // unzip -t reads the entries through and checks their checksums, so a truncated container fails
  // here.
  EXPECT_EQ(std::system(("unzip -tq '" + path + "' >/dev/null").c_str()), 0);
  std::string sheet = run("unzip -p '" + path + "' xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("订单号"), std::string::npos);
  EXPECT_NE(sheet.find("QV10099999"), std::string::npos);
  EXPECT_NE(sheet.find("<v>1234.56</v>"), std::string::npos) << "money is a number in yuan";
  // 2026-01-01T00:00Z is 08:00 in Shanghai: day 46023 plus a third of a day.
  EXPECT_NE(sheet.find("<v>46023.333333"), std::string::npos);
  std::string styles = run("unzip -p '" + path + "' xl/styles.xml");
  EXPECT_NE(styles.find("#,##0.00"), std::string::npos);

  long small = peak_kib_of_export(dir, 1'000);
  long large = peak_kib_of_export(dir, 100'000);
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  // ru_maxrss is in KiB on Linux, so 99,000 further rows may add less than 16 MiB.
  EXPECT_LT(large - small, 16 * 1024) << "peak " << small << " KiB vs " << large << " KiB";
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server
