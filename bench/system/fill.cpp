// Adds N audit entries spread evenly over ten modules and the last 100 days, newest last, so
// the audit list and its export are read at scale. Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database.h"
#include "demo_world.h"
#include "schema.h"

int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 3) {
    std::fprintf(stderr, "usage: quvo-system-bench-fill DB ENTRIES\n");
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  long entries = std::atol(argv[2]);
  static const char* kModules[] = {"ORDER",   "CATALOG",      "RBAC",          "OWNER",
                                   "SYSTEM",  "NOTIFICATION", "CONFIGURATION", "DICTIONARY",
                                   "PAYMENT", "SETTLEMENT"};
  // One transaction holds all the rows and is committed after the last, so an insert that fails
  // returns before the commit.
  Transaction tx(**db);
  auto insert = (*db)->prepare(
      "INSERT INTO audit_logs(document_id, module, action, action_label, target_type, "
      "target_label, target_business_no, target_document_id, reason, before_json, after_json, "
      "actor_id, actor_name, account, request_id, created_at) VALUES(?1, ?2, 'BENCH_UPDATE', "
      "'压测修改', 'ORDER', '压测目标', ?3, ?4, '压测原因', '{\"status\":\"PENDING\"}', "
      "'{\"status\":\"DONE\"}', 1, '压测管理员', 'admin@quvo.local', ?5, ?6)");
  if (!insert) {
    std::fprintf(stderr, "%s\n", insert.error().c_str());
    return 1;
  }
  const int64_t now = now_millis();
  // 100 days are 8,640,000,000 ms, more than 32 bits hold, hence the LL.
  const int64_t span = 100LL * 86'400'000;
  for (long i = 0; i < entries; ++i) {
    std::string n = std::to_string(i);
    // The remainder must match the length of kModules. Rows 0 to 9 take the ten modules in order,
    // and row 10 starts again at ORDER.
    insert->bind(1, "bench-audit-" + n).bind(2, kModules[i % 10]);
    insert->bind(3, "QB" + std::to_string(30'000'000 + i)).bind(4, "bench-target-" + n);
    // Multiplying before dividing keeps the spacing even. With 1000 entries the step is 8,640,000
    // ms (2.4 hours): row 0 lies exactly 100 days back, row 999 one step before now. No row
    // reaches `now` itself.
    insert->bind(5, "bench-request-" + n).bind(6, now - span + span * i / entries);
    if (auto r = run_and_reset(insert); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  }
  if (auto r = tx.commit(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("audit entries: +%ld\n", entries);
  return 0;
}
