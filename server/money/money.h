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
// Wallets for some of the demo owners, so both a provisioned and a missing wallet appear.
DemoStep seed_demo(Database& db, DemoWorld& world);

// The holder's wallet as the account pages show it ({walletStatus: "READY", accountId,
// accountNo, availableAmount, frozenAmount, totalAmount} in cents), or nullopt when none was
// opened. An error is SQLite's text.
std::expected<std::optional<nlohmann::json>, std::string> wallet_of(Database& db,
                                                                    std::string_view holder_type,
                                                                    std::string_view holder_id);

extern const DomainModule kModule;

}  // namespace quvo::server::money
