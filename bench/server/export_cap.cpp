// Lifts the export row cap (exportMaxRows) of a bench data folder to N. The setting stops at
// 50,000, below the whole-table exports the benchmarks time, so the stored value is written
// here directly. Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "database.h"

int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 3) {
    std::fprintf(stderr, "usage: quvo-bench-export-cap DB ROWS\n");
    return 2;
  }
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  auto db = Database::open(argv[1]);
  if (!db)
    return fail(db.error());
  const long long rows = std::atoll(argv[2]);
  if (rows <= 0)
    return fail("ROWS must be positive");
  auto read = (*db)->prepare(
      "SELECT settings FROM configuration_domains WHERE domain_code = 'FILE_NOTIFICATION'");
  if (!read || !read->step())
    return fail("no FILE_NOTIFICATION settings: start the server on this folder first");
  auto settings = nlohmann::json::parse(read->text_at(0), nullptr, false);
  if (settings.is_discarded() || !settings.is_object())
    return fail("the stored FILE_NOTIFICATION settings are not an object");
  read->reset();
  settings["exportMaxRows"] = rows;
  auto write = (*db)->prepare(
      "UPDATE configuration_domains SET settings = ?1 WHERE domain_code = 'FILE_NOTIFICATION'");
  if (!write)
    return fail(write.error());
  if (auto r = write->bind(1, settings.dump()).run(); !r)
    return fail(r.error());
  std::printf("export row cap: %lld\n", rows);
  return 0;
}
