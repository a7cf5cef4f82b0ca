// A provider's performance figures: completed orders, invitation rejections, acceptance
// timeouts and after-sales within a time range and game, and the all-time figures beside them
// (orders in progress, visible reviews and their rating, settlement amounts per status).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/accounts_routes.h"
#include "database.h"

namespace quvo::server::accounts {

struct StatisticsScope {
  int64_t provider_id = 0;
  std::string provider_no;
  std::string provider_document_id;
  std::optional<int64_t> from;  // inclusive, in milliseconds
  std::optional<int64_t> to;    // inclusive
  std::optional<int64_t> game_id;
  int64_t now = 0;  // a pending invitation past its expiry counts as timed out by then
};

// The provider's orders, as every figure of his counts them: those he leads (dispatch names
// him there only) and those under his current or any retired number that he does not lead.
// Three disjoint conditions on an orders row `o`, each served by an index; the arguments are
// trusted SQL expressions for his id, his number and his document id.
std::array<std::string, 3> provider_order_conditions(std::string_view id, std::string_view number,
                                                     std::string_view document);
// The same orders' ids, as one query.
std::string provider_order_ids(std::string_view id, std::string_view number,
                               std::string_view document);

// The active order statuses as an SQL list of quoted texts: "'PENDING_ASSIGNMENT', …".
std::string active_order_statuses();

// The figures as the statistics operation answers them.
ApiResult<nlohmann::json> provider_statistics(Database& db, const StatisticsScope& scope);

ApiResult<ApiReply> get_provider_statistics(RequestContext& ctx, ModuleServices& services);

}  // namespace quvo::server::accounts
