// Money: the wallet accounts of owners and service providers. The money pages build their
// ledger, transfers and withdrawals on these records.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

std::expected<void, std::string> create_schema(Database& db);
// Wallets of owners (some without one) and providers, with the ledger entries that built their
// balances; payment orders; transfers in every state; the finance administrators' payment
// passwords, one of them locked.
DemoStep seed_demo(Database& db, DemoWorld& world);

// The holder's wallet as the account pages show it ({walletStatus: "READY", accountId,
// accountNo, availableAmount, frozenAmount, totalAmount} in cents), or nullopt when none was
// opened. An error is SQLite's text.
std::expected<std::optional<nlohmann::json>, std::string> wallet_of(Database& db,
                                                                    std::string_view holder_type,
                                                                    std::string_view holder_id);

extern const DomainModule kModule;

}  // namespace quvo::server::money
