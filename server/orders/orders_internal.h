// Steps the order module's files share: history and timeline entries, plan changes and the
// provider summaries of its replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "orders/order_rules.h"
#include "versions.h"

namespace quvo::server::orders {

inline constexpr VersionedTable kOrderTable{"orders", "document_id", kOrderVersionConflict,
                                            "ORDER_NOT_FOUND", "订单不存在"};
inline constexpr int64_t kInvitationLifetimeMs = 24LL * 3600 * 1000;

inline ApiError state_conflict(std::string message) {
  return make_error(409, std::string(kOrderStateConflict), std::move(message));
}

// Appends with the next sequence of the order (from 1, without holes).
ApiResult<void> append_timeline(Database& db, int64_t order_id,
                                std::optional<std::string_view> from_status,
                                std::string_view to_status, std::string_view reason,
                                std::string_view actor, int64_t at_ms);
ApiResult<void> append_history(Database& db, int64_t order_id, std::string_view action,
                               std::optional<int64_t> from_provider,
                               std::optional<int64_t> to_provider, std::string_view reason,
                               int64_t progress, std::optional<int64_t> new_deadline,
                               std::string_view actor, int64_t at_ms);
// Moves the order along an edge of the transition table; any other move is refused.
ApiResult<void> move_status(Database& db, int64_t order_id, std::string_view from,
                            std::string_view to, int64_t at_ms);

// The plan's providers: every participant whose rate is in the settlement plan.
struct Allocation {
  int64_t provider_id = 0;
  std::string provider_document_id;
  int64_t rate_bps = 0;
  bool after_sale_count_enabled = true;
  std::string status;  // ACTIVE or REPLACED
  bool is_lead = false;
};
ApiResult<std::vector<Allocation>> allocations(Database& db, int64_t order_id);
// Writes the plan's rates onto the participants (a departed one at 0 leaves the plan) and
// sets the fulfilment mode from the number of entries.
ApiResult<void> apply_plan(Database& db, int64_t order_id, const std::vector<ShareEntry>& plan,
                           int64_t at_ms);

std::optional<int64_t> provider_id_of(Database& db, std::string_view document_id);
nlohmann::json provider_summary(Database& db, std::optional<int64_t> provider_id);
// Active, bookable, able to serve the order's game and service type, and not already an
// active participant of it.
bool is_candidate(Database& db, int64_t order_id, int64_t provider_id);

nlohmann::json plan_value(const std::vector<ShareEntry>& plan);
std::string plan_json(const std::vector<ShareEntry>& plan);
std::optional<std::vector<ShareEntry>> parse_plan_json(std::string_view text);

}  // namespace quvo::server::orders
