// The order state machine, the actions an order offers and the collaboration-share plan rules.
// Plain functions, so the rules are tested without HTTP and every command checks them again.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"

namespace quvo::server::orders {

// The sixteen statuses, in their fixed order.
inline constexpr std::array<std::string_view, 16> kOrderStatuses = {
    "PENDING_QUOTE",
    "PENDING_OWNER_CONFIRMATION",
    "PENDING_PAYMENT",
    "PENDING_ASSIGNMENT",
    "PENDING_SERVICE_PROVIDER_ACCEPTANCE",
    "WAITING_START",
    "IN_PROGRESS",
    "PLATFORM_REVIEW",
    "PENDING_OWNER_ACCEPTANCE",
    "ACCEPTANCE_ARBITRATION",
    "COMPLETED",
    "AFTER_SALE_PROCESSING",
    "REFUND_PENDING",
    "PARTIALLY_REFUNDED",
    "REFUNDED",
    "CLOSED"};

bool is_order_status(std::string_view status);

// One edge of the state machine and the step that takes it.
struct Transition {
  std::string_view from;
  std::string_view to;
  std::string_view step;  // "ASSIGN", "PAYMENT", ...
};
const std::vector<Transition>& transition_table();
bool can_transition(std::string_view from, std::string_view to);

// What the action table reads of an order besides its status.
struct TeamState {
  int active_participants = 0;
  bool removable_collaborator = false;  // an active participant who is not the lead
  bool invitation_pending = false;
};

// `availableActions`: VIEW first, then the actions in the console's code order.
std::vector<std::string> available_actions(std::string_view status, const TeamState& team);
bool offers(std::string_view status, const TeamState& team, std::string_view action);

struct ShareEntry {
  std::string provider_id;  // the provider's documentId
  int64_t rate_bps = 0;
  bool after_sale_count_enabled = true;
};

enum class PlanChange { kShares, kRemove, kReassign, kAddProvider };

// Reads and checks `collaborationShares`: integers 0-10,000 summing to exactly 10,000, each
// provider once, exactly the providers of `expected`, and at least the change's minimum of
// entries. A breach is a 422 whose code and message name the rule.
ApiResult<std::vector<ShareEntry>> read_share_plan(const nlohmann::json& body, PlanChange change,
                                                   const std::set<std::string>& expected);

}  // namespace quvo::server::orders
