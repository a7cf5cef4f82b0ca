// Sets one integer setting of a bench data folder beyond what its rule allows: the export row
// cap (exportMaxRows stops at 50,000, below the whole-table exports the benchmarks time), or
// the realtime connections per account (at most 20, where the realtime bench opens 500 for
// one administrator). The stored value is written here directly. Run while the server is
// stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "database.h"

int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 5) {
    std::fprintf(stderr, "usage: quvo-bench-setting DB DOMAIN KEY INTEGER\n");
    return 2;
  }
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  auto db = Database::open(argv[1]);
  if (!db)
    return fail(db.error());
  const std::string domain = argv[2], key = argv[3];
  char* end = nullptr;
  const long long value = std::strtoll(argv[4], &end, 10);
  if (*argv[4] == '\0' || *end != '\0' || value <= 0)
    return fail("INTEGER must be a positive number");
  auto read = (*db)->prepare("SELECT settings FROM configuration_domains WHERE domain_code = ?1");
  if (!read || !read->bind(1, domain).step())
    return fail("no " + domain + " settings: start the server on this folder first");
  auto settings = nlohmann::json::parse(read->text_at(0), nullptr, false);
  if (settings.is_discarded() || !settings.is_object() || !settings.contains(key))
    return fail("the stored " + domain + " settings have no " + key);
  read->reset();
  settings[key] = value;
  auto write =
      (*db)->prepare("UPDATE configuration_domains SET settings = ?1 WHERE domain_code = ?2");
  if (!write)
    return fail(write.error());
  if (auto r = write->bind(1, settings.dump()).bind(2, domain).run(); !r)
    return fail(r.error());
  std::printf("%s.%s: %lld\n", domain.c_str(), key.c_str(), value);
  return 0;
}
