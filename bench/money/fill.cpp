// Tops a seeded demo database up to N ledger entries (spread over the provider wallets, each
// wallet's balance kept equal to its entries) and makes a draft labour batch of M pending
// settlements, whose document id it prints last. Run while the server is stopped.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "database.h"
#include "demo_world.h"

// Adds ledger entries up to a target total and builds a new settlement batch, all in one
// transaction. The entries are dealt out over the provider wallets while the running balances are
// held in memory, and each wallet row is written once at the end. The batch part then makes an
// order, a settlement and a batch item per member, each using the id of the row before. A last
// read fetches the first wallet's document id for printing.
int main(int argc, char** argv) {
  using namespace quvo::server;
  if (argc < 4) {
    std::fprintf(stderr, "usage: quvo-money-bench-fill DB LEDGER_ENTRIES BATCH_MEMBERS\n");
    return 2;
  }
  auto db = Database::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  const long entries = std::atol(argv[2]), members = std::atol(argv[3]);
  auto fail = [](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
  };
  Transaction tx(**db);
  std::vector<int64_t> wallets;
  auto list = (*db)->prepare(
      "SELECT id FROM wallet_accounts WHERE holder_type = 'SERVICE_PROVIDER' ORDER BY id");
  while (list && list->step())
    wallets.push_back(list->int_at(0));
  // Also reached when the query could not be prepared. The entry loop divides by the number of
  // wallets, so the list must not be empty.
  if (wallets.empty())
    return fail("no provider wallets: seed the demo first");
  auto have = (*db)->prepare("SELECT COUNT(*), COALESCE(MAX(id), 0) FROM ledger_entries");
  if (!have || !have->step())
    return fail("counting ledger entries");
  long existing = static_cast<long>(have->int_at(0));
  // Entry numbers continue from the highest id, not from the count, because the two differ once
  // the ids have gaps.
  int64_t next = have->int_at(1) + 1;
  have->reset();
  DemoWorld world;
  // Recharges only, so every balance stays valid; the balances after are tracked per wallet.
  std::vector<int64_t> available(wallets.size(), 0);
  auto balance = (*db)->prepare("SELECT available_minor FROM wallet_accounts WHERE id = ?1");
  for (size_t w = 0; w < wallets.size(); ++w) {
    if (!balance || !balance->bind(1, wallets[w]).step())
      return fail("reading a wallet");
    // Balances are handled as text in the wallet rows, so they are converted here and turned back
    // into text when written.
    available[w] = std::atoll(balance->text_at(0).c_str());
    balance->reset();
  }
  // The frozen balance is read from the wallet row by the insert itself; these entries do not
  // change it, so it needs no tracking.
  auto insert = (*db)->prepare(
      "INSERT INTO ledger_entries(entry_no, wallet_id, entry_type, description, "
      "available_delta_minor, frozen_delta_minor, available_after_minor, frozen_after_minor, "
      "business_type, business_no, occurred_at) VALUES(?1, ?2, 'RECHARGE', '压测充值', ?3, 0, ?4, "
      "(SELECT CAST(frozen_minor AS INTEGER) FROM wallet_accounts WHERE id = ?2), "
      "'PAYMENT_ORDER', ?5, ?6)");
  // The two counters rise together: i decides how many entries are missing and which wallet is
  // next, while next numbers the entry.
  for (long i = existing; i < entries; ++i, ++next) {
    if (!insert)
      return fail(insert.error());
    size_t w = static_cast<size_t>(i) % wallets.size();
    int64_t amount = 100 + world.random.below(100'000);
    // Added before binding, so the balance after includes this entry. A wallet at 5000 that
    // receives 250 gets an entry with delta 250 and balance 5250, and its next entry continues
    // from 5250.
    available[w] += amount;
    insert->bind(1, numbered("L", 1'000'000 + next)).bind(2, wallets[w]).bind(3, amount);
    insert->bind(4, available[w]).bind(5, numbered("PB", 10'000'000 + i));
    insert->bind(6, world.days_ago(365));
    if (auto r = run_and_reset(insert); !r)
      return fail(r.error());
  }
  // Brings each wallet in line with its last entry. Leaving this out would keep the old balances
  // beside the new entries. A wallet without new entries gets its own balance back.
  auto update = (*db)->prepare("UPDATE wallet_accounts SET available_minor = ?2 WHERE id = ?1");
  for (size_t w = 0; w < wallets.size(); ++w) {
    if (!update)
      return fail(update.error());
    update->bind(1, wallets[w]).bind(2, std::to_string(available[w]));
    if (auto r = run_and_reset(update); !r)
      return fail(r.error());
  }
  // One order per member, each with one pending settlement of the first provider.
  auto provider = (*db)->prepare("SELECT id FROM service_providers ORDER BY id LIMIT 1");
  if (!provider || !provider->step())
    return fail("no provider");
  int64_t provider_id = provider->int_at(0);
  provider->reset();
  std::string batch = world.document_id();
  auto made = (*db)->prepare(
      "INSERT INTO settlement_batches(document_id, batch_no, batch_type, status, source, "
      "created_at) VALUES(?1, 'SB999999', 'SERVICE_PROVIDER_LABOR', 'DRAFT', 'MANUAL', ?2)");
  if (!made || !made->bind(1, batch).bind(2, DemoWorld::kBaseMs).run())
    return fail("making the batch");
  // Kept now, because the inserts below change the last id.
  int64_t batch_id = (*db)->last_insert_id();
  // The order of the three inserts matters: the settlement needs the order's id, and the batch
  // item needs the settlement's.
  for (long i = 0; i < members; ++i) {
    auto order = (*db)->prepare(
        "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
        "created_at) VALUES(?1, 'COMPLETED', 'V100000', '王者荣耀', '压测结算订单', '9900', ?2)");
    if (!order ||
        !order->bind(1, "QS" + std::to_string(30'000'000 + i)).bind(2, DemoWorld::kBaseMs).run())
      return fail("an order");
    // Has to be read before the settlement is inserted, which would replace it.
    int64_t order_id = (*db)->last_insert_id();
    // The final amount follows from the rates: 9900 at 10000 basis points stays 9900, and 8000
    // basis points of that is 7920. Both amounts are literals and must change along with the
    // rates.
    auto settlement = (*db)->prepare(
        "INSERT INTO service_provider_settlements(document_id, settlement_no, order_id, "
        "provider_id, order_base_amount_minor, cost_rate_bps, collaboration_rate_bps, "
        "onboarding_rate_bps, base_amount_minor, final_amount_minor, status, generated_at) "
        "VALUES(?1, ?2, ?3, ?4, 9900, 0, 10000, 8000, 7920, 7920, 'PENDING', ?5)");
    if (!settlement || !settlement->bind(1, world.document_id())
                            .bind(2, "JSB" + std::to_string(i))
                            .bind(3, order_id)
                            .bind(4, provider_id)
                            .bind(5, DemoWorld::kBaseMs)
                            .run())
      return fail("a settlement");
    auto member = (*db)->prepare(
        "INSERT INTO settlement_batch_items(item_kind, item_id, batch_id, added_at) "
        "VALUES('SERVICE_PROVIDER_LABOR', ?1, ?2, ?3)");
    // At this point the last id is still the settlement's, as preparing a statement inserts
    // nothing.
    if (!member || !member->bind(1, (*db)->last_insert_id())
                        .bind(2, batch_id)
                        .bind(3, DemoWorld::kBaseMs)
                        .run())
      return fail("a batch member");
  }
  // Makes the entries, balances and batch durable in one step.
  if (auto r = tx.commit(); !r)
    return fail(r.error());
  auto account = (*db)->prepare("SELECT document_id FROM wallet_accounts WHERE id = ?1");
  if (!account || !account->bind(1, wallets[0]).step())
    return fail("reading the first wallet");
  // Both counts are the requested figures, so the first is the target total and not the number of
  // entries added.
  std::printf("ledger entries: %ld, batch members: %ld\n%s %s\n", entries, members,
              account->text_at(0).c_str(), batch.c_str());
  return 0;
}
