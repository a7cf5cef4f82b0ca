// Money: settlements and their batches, financial approvals, payments, withdrawals, fund
// transfers, the ledger and commission plans.
#pragma once

#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

std::expected<void, std::string> create_schema(Database& db);

extern const DomainModule kModule;

}  // namespace quvo::server::money
