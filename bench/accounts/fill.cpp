// Tops a seeded demo database up to N owners and gives owner V100000 M orders, so the owner
// list and the order statistics are read at scale; with a fourth count P, provider D200000
// leads P more orders across the games, with their completions, invitations, after-sales and
// settlements, so his performance figures are read at scale too (the last line printed is
// his document id and a game's). Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database.h"
#include "demo_world.h"

// Grows an existing demo database inside one transaction, so the new rows become durable together
// at the final commit and an early failure returns before it. Owners are filled up to a target
// total, while both order counts are amounts to add. The provider section runs last and only for a
// positive fourth argument: it looks up the provider and the games, then writes each order
// followed by the rows that hang on its id. Values that vary come from one random source, and
// statuses come from the loop index, so their proportions are fixed.
int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: quvo-accounts-bench-fill DB OWNERS ORDERS_OF_V100000 "
                 "[ORDERS_OF_D200000]\n");
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  // A count that is not a number reads as 0 and adds nothing.
  long owners = std::atol(argv[2]), orders = std::atol(argv[3]);
  long provider_orders = argc > 4 ? std::atol(argv[4]) : 0;
  // Opened before the first count, so the counting and the inserts belong to the same transaction.
  Transaction tx(**db);
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  auto count = (*db)->prepare("SELECT COUNT(*) FROM owners");
  if (!count || !count->step())
    return fail("counting owners");
  // The value is copied out before the reset ends the read.
  long have = static_cast<long>(count->int_at(0));
  count->reset();
  // A source of its own: the seed's sequence would repeat the seeded owners' document ids.
  DemoWorld world;
  world.random = DemoRandom{DemoWorld::kSeed ^ 0xB3E7C4ULL};
  auto owner = (*db)->prepare(
      "INSERT INTO owners(document_id, owner_no, nickname, phone, registration_channel, "
      "registered_at) VALUES(?1, ?2, ?3, ?4, 'PHONE', ?5)");
  // Starts at the present count, so only the shortfall is added: with 120 owners and a target of
  // 1000, i runs from 120 to 999 and the owner numbers use 500120 to 500999. With the target
  // already met nothing is inserted.
  for (long i = have; i < owners; ++i) {
    if (!owner)
      return fail(owner.error());
    owner->bind(1, world.document_id()).bind(2, numbered("V", 500'000 + i));
    owner->bind(3, "压测老板" + std::to_string(i)).bind(4, world.phone());
    owner->bind(5, world.days_ago(720));
    // The reset readies the one prepared statement for the next pass's values.
    if (auto r = run_and_reset(owner); !r)
      return fail(r.error());
  }
  static const char* kStatuses[] = {"COMPLETED", "IN_PROGRESS", "PENDING_PAYMENT", "CLOSED",
                                    "REFUNDED"};
  auto order = (*db)->prepare(
      "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
      "created_at) VALUES(?1, ?2, 'V100000', '王者荣耀', '压测订单', '9900', ?3)");
  // Here the argument is the number to add, whatever the table already holds. Statuses cycle with
  // i, so each of the five gets a fifth of the orders.
  for (long i = 0; i < orders; ++i) {
    if (!order)
      return fail(order.error());
    order->bind(1, "QB" + std::to_string(20'000'000 + i)).bind(2, kStatuses[i % 5]);
    order->bind(3, world.days_ago(90));
    if (auto r = run_and_reset(order); !r)
      return fail(r.error());
  }
  std::string provider_document, game_document;
  if (provider_orders > 0) {
    auto provider = (*db)->prepare(
        "SELECT id, document_id FROM service_providers WHERE provider_no = 'D200000'");
    if (!provider || !provider->step())
      return fail("finding provider D200000");
    // Rows refer to the provider by this integer id; the document id is kept only for the last
    // printed line.
    int64_t provider_id = provider->int_at(0);
    provider_document = provider->text_at(1);
    provider->reset();
    std::vector<int64_t> games;
    auto game_rows = (*db)->prepare("SELECT id, document_id FROM games ORDER BY id");
    if (!game_rows)
      return fail(game_rows.error());
    while (game_rows->step()) {
      games.push_back(game_rows->int_at(0));
      // Keeps the first document id met, in id order, for the last printed line.
      if (game_document.empty())
        game_document = game_rows->text_at(1);
    }
    game_rows->reset();
    // Must come before the order loop, which takes i modulo the number of games.
    if (games.empty())
      return fail("the demo has no games");
    // COMPLETED stands twice, giving it two orders in five. The completed test in the loop relies
    // on these positions, so change both together.
    static const char* kProviderStatuses[] = {"COMPLETED", "IN_PROGRESS", "COMPLETED",
                                              "PARTIALLY_REFUNDED", "CLOSED"};
    static const char* kSettlements[] = {"PENDING", "FROZEN", "SETTLED"};
    // These orders belong to V100001, which keeps them out of V100000's own order count. RETURNING
    // hands back the new id that the dependent rows need.
    auto lead = (*db)->prepare(
        "INSERT INTO orders(order_no, document_id, status, owner_no, service_provider_no, "
        "assigned_provider_id, game_id, game_name, title, amount_minor, created_at, updated_at) "
        "VALUES(?1, ?2, ?3, 'V100001', 'D200000', ?4, ?5, '王者荣耀', '压测订单', '9900', ?6, ?6) "
        "RETURNING id");
    auto done = (*db)->prepare(
        "INSERT INTO order_timeline(order_id, sequence, to_status, actor_name, created_at) "
        "VALUES(?1, 1000, 'COMPLETED', '系统', ?2)");
    // One bound time gives all three: the decision falls one minute and the expiry ten minutes
    // after the request, in milliseconds.
    auto invite = (*db)->prepare(
        "INSERT INTO service_provider_invitations(document_id, order_id, target_provider_id, "
        "invitation_type, status, plan_json, reason, requested_at, expires_at, decided_at) "
        "VALUES(?1, ?2, ?3, 'COLLABORATOR', ?4, '{}', '压测邀请', ?5, ?5 + 600000, ?5 + 60000)");
    auto opened = (*db)->prepare(
        "INSERT INTO after_sales_cases(order_id, status, created_at) VALUES(?1, 'INVESTIGATING', "
        "?2)");
    // The amounts are worked out by hand from the rate: 9900 at 7000 basis points is 9900 * 7000 /
    // 10000 = 6930. Changing the order amount or the rate means changing both 6930s.
    auto settle = (*db)->prepare(
        "INSERT INTO service_provider_settlements(document_id, settlement_no, order_id, "
        "provider_id, order_base_amount_minor, cost_rate_bps, collaboration_rate_bps, "
        "onboarding_rate_bps, base_amount_minor, final_amount_minor, status, generated_at) "
        "VALUES(?1, ?2, ?3, ?4, 9900, 7000, 0, 0, 6930, 6930, ?5, ?6)");
    for (long i = 0; i < provider_orders; ++i) {
      if (!lead || !done || !invite || !opened || !settle)
        return fail("preparing the provider's orders");
      // Drawn once per order and reused below, so completion, settlement, invitation and
      // after-sales times all keep a fixed distance from the order's creation.
      int64_t created = world.days_ago(365);
      const char* status = kProviderStatuses[i % 5];
      lead->bind(1, "QP" + std::to_string(30'000'000 + i)).bind(2, world.document_id());
      lead->bind(3, status).bind(4, provider_id);
      // Deals the games out in turn: with three games, order 4 goes to index 1.
      lead->bind(5, games[static_cast<size_t>(i) % games.size()]).bind(6, created);
      if (!lead->step())
        return fail(lead->error());
      // Read before the reset, while the returned row is still current.
      int64_t order_id = lead->int_at(0);
      lead->reset();
      // True for remainders 0, 2 and 3, which are the two COMPLETED places and PARTIALLY_REFUNDED
      // in kProviderStatuses. Those three orders in five get a completion entry and a settlement,
      // both dated one day after creation.
      bool completed = i % 5 != 1 && i % 5 != 4;
      if (completed) {
        done->bind(1, order_id).bind(2, created + 86'400'000);
        if (auto r = run_and_reset(done); !r)
          return fail(r.error());
        settle->bind(1, world.document_id()).bind(2, "SB" + std::to_string(30'000'000 + i));
        // The settlement status follows i % 3 and the order status i % 5, so fifteen orders in a
        // row cover every pairing of the two.
        settle->bind(3, order_id).bind(4, provider_id).bind(5, kSettlements[i % 3]);
        settle->bind(6, created + 86'400'000);
        if (auto r = run_and_reset(settle); !r)
          return fail(r.error());
      }
      // In 21 orders this picks nine: the seven multiples of 3 are DECLINED, and 7 and 14 are
      // EXPIRED. A multiple of both, such as 21, counts as DECLINED.
      if (i % 3 == 0 || i % 7 == 0) {
        invite->bind(1, world.document_id()).bind(2, order_id).bind(3, provider_id);
        invite->bind(4, i % 3 == 0 ? "DECLINED" : "EXPIRED").bind(5, created);
        if (auto r = run_and_reset(invite); !r)
          return fail(r.error());
      }
      // One order in ten: 3, 13, 23 and so on. All have remainder 3 by five, so each case lands on
      // a PARTIALLY_REFUNDED order, one day after its completion.
      if (i % 10 == 3) {
        opened->bind(1, order_id).bind(2, created + 2 * 86'400'000);
        if (auto r = run_and_reset(opened); !r)
          return fail(r.error());
      }
    }
  }
  if (auto r = tx.commit(); !r)
    return fail(r.error());
  // The owner figure is the resulting total, while the figures with a plus sign are what this run
  // added.
  std::printf("owners: %ld, orders of V100000: +%ld, orders of D200000: +%ld\n",
              owners > have ? owners : have, orders, provider_orders);
  if (provider_orders > 0)
    std::printf("%s %s\n", provider_document.c_str(), game_document.c_str());
  return 0;
}
