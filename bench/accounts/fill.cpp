// Tops a seeded demo database up to N owners and gives owner V100000 M orders, so the owner
// list and the order statistics are read at scale. Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database.h"
#include "demo_world.h"

int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 4) {
    std::fprintf(stderr, "usage: quvo-accounts-bench-fill DB OWNERS ORDERS_OF_V100000\n");
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  long owners = std::atol(argv[2]), orders = std::atol(argv[3]);
  Transaction tx(**db);
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  auto count = (*db)->prepare("SELECT COUNT(*) FROM owners");
  if (!count || !count->step())
    return fail("counting owners");
  long have = static_cast<long>(count->int_at(0));
  count->reset();
  // A source of its own: the seed's sequence would repeat the seeded owners' document ids.
  DemoWorld world;
  world.random = DemoRandom{DemoWorld::kSeed ^ 0xB3E7C4ULL};
  auto owner = (*db)->prepare(
      "INSERT INTO owners(document_id, owner_no, nickname, phone, registration_channel, "
      "registered_at) VALUES(?1, ?2, ?3, ?4, 'PHONE', ?5)");
  for (long i = have; i < owners; ++i) {
    if (!owner)
      return fail(owner.error());
    owner->bind(1, world.document_id()).bind(2, numbered("V", 500'000 + i));
    owner->bind(3, "压测老板" + std::to_string(i)).bind(4, world.phone());
    owner->bind(5, world.days_ago(720));
    if (auto r = run_and_reset(owner); !r)
      return fail(r.error());
  }
  static const char* kStatuses[] = {"COMPLETED", "IN_PROGRESS", "PENDING_PAYMENT", "CLOSED",
                                    "REFUNDED"};
  auto order = (*db)->prepare(
      "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
      "created_at) VALUES(?1, ?2, 'V100000', '王者荣耀', '压测订单', '9900', ?3)");
  for (long i = 0; i < orders; ++i) {
    if (!order)
      return fail(order.error());
    order->bind(1, "QB" + std::to_string(20'000'000 + i)).bind(2, kStatuses[i % 5]);
    order->bind(3, world.days_ago(90));
    if (auto r = run_and_reset(order); !r)
      return fail(r.error());
  }
  if (auto r = tx.commit(); !r)
    return fail(r.error());
  std::printf("owners: %ld, orders of V100000: +%ld\n", owners > have ? owners : have, orders);
  return 0;
}
