// Tops a seeded demo database up to N after-sale cases, spread over the orders, statuses and
// issue types. Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database.h"
#include "demo_world.h"

// Fills the case table up to a target inside one transaction, attaching each new case to a
// randomly chosen existing order. It first loads the order ids and counts the present cases, then
// inserts the shortfall. Each case takes two statements, because its number is built from the row
// id that the insert assigns. After the commit it prints the case number with the highest id.
int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 3) {
    std::fprintf(stderr, "usage: quvo-after-sales-bench-fill DB CASES\n");
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  const long wanted = std::atol(argv[2]);
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  static const char* kStatuses[] = {"SUBMITTED",
                                    "ACCEPTED",
                                    "AWAITING_OWNER_EVIDENCE",
                                    "AWAITING_SERVICE_PROVIDER_EVIDENCE",
                                    "INVESTIGATING",
                                    "RESOLVED",
                                    "REJECTED",
                                    "CLOSED"};
  static const char* kIssues[] = {"DELIVERY_MISMATCH", "ACCOUNT_SECURITY", "PROGRESS_DISPUTE",
                                  "OVERDUE",           "SERVICE_ATTITUDE", "OTHER"};
  Transaction tx(**db);
  std::vector<int64_t> orders;
  auto list = (*db)->prepare("SELECT id FROM orders ORDER BY id");
  // A failed prepare also leaves the list empty and ends in the error below.
  while (list && list->step())
    orders.push_back(list->int_at(0));
  if (orders.empty())
    return fail("no orders: seed the demo first");
  auto have = (*db)->prepare("SELECT COUNT(*) FROM after_sales_cases");
  if (!have || !have->step())
    return fail("counting cases");
  long existing = static_cast<long>(have->int_at(0));
  have->reset();
  DemoWorld world;
  // A source of its own: the seed's sequence would repeat the seeded cases' document ids.
  world.random = DemoRandom{DemoWorld::kSeed ^ 0xA5F5A1ULL};
  auto insert = (*db)->prepare(
      "INSERT INTO after_sales_cases(order_id, status, created_at, document_id, issue_type, "
      "description, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, '压测售后单', ?3)");
  // The number comes from the row id, so it is as unique as the id: row 42 becomes AS100042.
  auto number =
      (*db)->prepare("UPDATE after_sales_cases SET case_no = 'AS' || (100000 + id) WHERE id = ?1");
  if (!insert || !number)
    return fail("preparing the inserts");
  // Adds only what is missing; when the target is already met, no case is written.
  for (long i = existing; i < wanted; ++i) {
    // The list is known to hold at least one order here. Choices are independent, so one order can
    // receive several cases.
    insert->bind(1,
                 orders[static_cast<size_t>(world.random.below(static_cast<int>(orders.size())))]);
    insert->bind(2, world.random.pick(kStatuses));
    // Goes back from the demo's base time by whole minutes within 180 days, which is 259,200
    // minutes. The cast comes before the multiplication because that span in milliseconds, about
    // 15.5 billion, does not fit in 32 bits.
    insert->bind(
        3, DemoWorld::kBaseMs - static_cast<int64_t>(world.random.below(180 * 24 * 60)) * 60'000);
    insert->bind(4, world.document_id()).bind(5, world.random.pick(kIssues));
    if (auto r = run_and_reset(insert); !r)
      return fail(r.error());
    // Has to follow its insert directly, since another insert would replace the id.
    number->bind(1, (*db)->last_insert_id());
    if (auto r = run_and_reset(number); !r)
      return fail(r.error());
  }
  if (auto r = tx.commit(); !r)
    return fail(r.error());
  auto sample = (*db)->prepare("SELECT case_no FROM after_sales_cases ORDER BY id DESC LIMIT 1");
  // Reached even when nothing was added, so a table with no cases at all ends in this error.
  if (!sample || !sample->step())
    return fail("reading a case number");
  std::printf("%s\n", sample->text_at(0).c_str());
  return 0;
}
