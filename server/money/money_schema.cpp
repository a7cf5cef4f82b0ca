#include "money/money.h"

#include "request_reader.h"
#include "schema.h"

namespace quvo::server::money {

std::expected<void, std::string> create_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS wallet_accounts (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  account_no TEXT NOT NULL UNIQUE,
  holder_type TEXT NOT NULL CHECK (holder_type IN ('OWNER', 'SERVICE_PROVIDER')),
  holder_document_id TEXT NOT NULL,
  available_minor TEXT NOT NULL DEFAULT '0',
  frozen_minor TEXT NOT NULL DEFAULT '0',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (holder_type, holder_document_id));
)sql");
}

std::expected<std::optional<nlohmann::json>, std::string> wallet_of(Database& db,
                                                                    std::string_view holder_type,
                                                                    std::string_view holder_id) {
  auto find = db.prepare(
      "SELECT document_id, account_no, available_minor, frozen_minor FROM wallet_accounts "
      "WHERE holder_type = ?1 AND holder_document_id = ?2");
  if (!find)
    return std::unexpected(find.error());
  find->bind(1, holder_type).bind(2, holder_id);
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(find->error());
    return std::nullopt;
  }
  std::string available = find->text_at(2), frozen = find->text_at(3);
  auto a = parse_amount_minor(available), f = parse_amount_minor(frozen);
  int64_t total = 0;
  if (!a || !f || __builtin_add_overflow(*a, *f, &total))
    return std::unexpected("wallet " + find->text_at(1) + " holds an unreadable balance");
  return nlohmann::json{{"walletStatus", "READY"},       {"accountId", find->text_at(0)},
                        {"accountNo", find->text_at(1)}, {"availableAmount", available},
                        {"frozenAmount", frozen},        {"totalAmount", std::to_string(total)}};
}

DemoStep seed_demo(Database& db, DemoWorld& world) {
  auto owners = db.prepare("SELECT document_id, owner_no FROM owners ORDER BY id");
  if (!owners)
    return std::unexpected(owners.error());
  std::vector<std::pair<std::string, std::string>> holders;
  int index = 0;
  while (owners->step()) {
    // Every third owner has no wallet yet.
    if (index++ % 3 != 2)
      holders.emplace_back(owners->text_at(0), owners->text_at(1));
  }
  auto insert = db.prepare(
      "INSERT INTO wallet_accounts(document_id, account_no, holder_type, holder_document_id, "
      "available_minor, frozen_minor, created_at, updated_at) "
      "VALUES(?1, ?2, 'OWNER', ?3, ?4, ?5, ?6, ?6)");
  for (const auto& [document_id, owner_no] : holders) {
    if (!insert)
      return std::unexpected(insert.error());
    insert->bind(1, world.document_id()).bind(2, "W" + owner_no.substr(1)).bind(3, document_id);
    insert->bind(4, std::to_string(world.random.below(500'000)));
    insert->bind(5, std::to_string(world.random.below(4) == 0 ? world.random.below(20'000) : 0));
    insert->bind(6, world.days_ago(300));
    if (auto r = run_and_reset(insert); !r)
      return r;
  }
  return {};
}

const DomainModule kModule{.name = "money",
                           .create_schema = create_schema,
                           .register_routes = nullptr,
                           .seed_demo = seed_demo};

}  // namespace quvo::server::money
