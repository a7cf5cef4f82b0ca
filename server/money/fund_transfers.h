// Fund transfers: the routes and the postings the demo world reuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

// FUND_TRANSFER_HOLD: the amount moves from available to frozen.
ApiResult<void> post_hold(Database& db, int64_t wallet, int64_t amount,
                          const std::string& transfer_no, const std::string& reason, int64_t now);
// FUND_TRANSFER_RELEASE: a rejected transfer's hold goes back to available.
ApiResult<void> post_release(Database& db, int64_t wallet, int64_t amount,
                             const std::string& transfer_no, const std::string& reason,
                             int64_t now);
// FUND_TRANSFER_OUT (from frozen when `from_hold`) and, for a provider, FUND_TRANSFER_IN.
ApiResult<void> post_completion(Database& db, int64_t source, std::optional<int64_t> destination,
                                int64_t amount, const std::string& transfer_no,
                                const std::string& reason, int64_t now, bool from_hold);

void register_fund_transfer_routes(RouteRegistry& routes);

}  // namespace quvo::server::money
