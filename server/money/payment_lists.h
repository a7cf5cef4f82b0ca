// The payment orders and ledger lists.
#pragma once

#include <string>
#include <vector>

#include "request_context.h"

namespace quvo::server::money {

// The ledger's entry and business types, in the order the filters offer them.
const std::vector<std::string>& ledger_entry_types();
const std::vector<std::string>& ledger_business_types();

void register_payment_list_routes(RouteRegistry& routes);

}  // namespace quvo::server::money
