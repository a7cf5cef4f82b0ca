/*
 * Holds the order's state machine, the actions offered in each state, and the validation of a
 * share plan. The functions depend on their arguments and one constant table, with no database
 * behind them. Offered actions come from the status and a summary of the team, not from the
 * transition table, so a new status may need changes in both places. read_share_plan turns JSON
 * into entries and stops at the first broken rule, so its callers receive either a complete valid
 * plan or one error.
 */
#include "orders/order_rules.h"

#include <algorithm>

namespace quvo::server::orders {

bool is_order_status(std::string_view status) {
  return std::ranges::find(kOrderStatuses, status) != kOrderStatuses.end();
}

// Built on first use and then shared by reference. Each row holds a from state, a to state and a
// trigger. The same pair may appear twice with different triggers, as when a provider declines or
// the invitation expires.
const std::vector<Transition>& transition_table() {
  static const std::vector<Transition> table = {
      {"PENDING_QUOTE", "PENDING_OWNER_CONFIRMATION", "QUOTE"},
      {"PENDING_QUOTE", "CLOSED", "QUOTE_CANCEL"},
      {"PENDING_OWNER_CONFIRMATION", "PENDING_PAYMENT", "OWNER_CONFIRM"},
      {"PENDING_OWNER_CONFIRMATION", "PENDING_QUOTE", "QUOTE_EXPIRE"},
      {"PENDING_OWNER_CONFIRMATION", "CLOSED", "QUOTE_CANCEL"},
      {"PENDING_PAYMENT", "PENDING_ASSIGNMENT", "PAYMENT"},
      {"PENDING_PAYMENT", "CLOSED", "EXPIRE"},
      {"PENDING_ASSIGNMENT", "PENDING_SERVICE_PROVIDER_ACCEPTANCE", "ASSIGN"},
      {"PENDING_ASSIGNMENT", "REFUND_PENDING", "CANCEL_AFTER_PAYMENT"},
      {"PENDING_SERVICE_PROVIDER_ACCEPTANCE", "WAITING_START", "PROVIDER_ACCEPT"},
      {"PENDING_SERVICE_PROVIDER_ACCEPTANCE", "PENDING_ASSIGNMENT", "PROVIDER_DECLINE"},
      {"PENDING_SERVICE_PROVIDER_ACCEPTANCE", "PENDING_ASSIGNMENT", "EXPIRE"},
      {"WAITING_START", "IN_PROGRESS", "START"},
      {"IN_PROGRESS", "PLATFORM_REVIEW", "COMPLETE"},
      {"PLATFORM_REVIEW", "PENDING_OWNER_ACCEPTANCE", "REVIEW_PASS"},
      {"PLATFORM_REVIEW", "IN_PROGRESS", "REVIEW_REJECT"},
      {"PENDING_OWNER_ACCEPTANCE", "COMPLETED", "OWNER_ACCEPT"},
      {"PENDING_OWNER_ACCEPTANCE", "COMPLETED", "EXPIRE"},
      {"PENDING_OWNER_ACCEPTANCE", "ACCEPTANCE_ARBITRATION", "OWNER_DISPUTE"},
      {"ACCEPTANCE_ARBITRATION", "COMPLETED", "ARBITRATE_ACCEPT"},
      {"ACCEPTANCE_ARBITRATION", "IN_PROGRESS", "ARBITRATE_REWORK"},
      {"COMPLETED", "AFTER_SALE_PROCESSING", "AFTER_SALE_OPEN"},
      {"AFTER_SALE_PROCESSING", "COMPLETED", "AFTER_SALE_CLOSE"},
      {"AFTER_SALE_PROCESSING", "REFUND_PENDING", "REFUND_REQUEST"},
      {"REFUND_PENDING", "PARTIALLY_REFUNDED", "REFUND_PARTIAL"},
      {"REFUND_PENDING", "REFUNDED", "REFUND_FULL"},
      // A refund plan refused at its second approval returns the order to the investigation.
      {"REFUND_PENDING", "AFTER_SALE_PROCESSING", "REFUND_REJECT"},
  };
  return table;
}

// Ignores the trigger: one row with this pair is enough. No row leads from a state to itself, so
// staying in place is not a transition.
bool can_transition(std::string_view from, std::string_view to) {
  return std::ranges::any_of(transition_table(),
                             [&](const Transition& t) { return t.from == from && t.to == to; });
}

// Builds the list in a fixed order, starting with VIEW, which every status gets. For IN_PROGRESS
// with one active participant, no invitation and nobody removable, it gives VIEW, REASSIGN,
// ADD_SERVICE_PROVIDER, UPDATE_COLLABORATION_SHARES, CORRECT_PROGRESS and
// REPORT_PROGRESS_ON_BEHALF.
std::vector<std::string> available_actions(std::string_view status, const TeamState& team) {
  std::vector<std::string> actions = {"VIEW"};
  bool running = status == "WAITING_START" || status == "IN_PROGRESS";
  // A pending invitation carries a plan of its own: no other plan may change under it.
  bool plan_open = !team.invitation_pending && team.active_participants > 0;
  if (status == "PENDING_ASSIGNMENT")
    actions.emplace_back("ASSIGN");
  if (running && plan_open) {
    actions.emplace_back("REASSIGN");
    actions.emplace_back("ADD_SERVICE_PROVIDER");
  }
  // Shares can still be adjusted while the finished work is under review, though the team itself
  // can no longer change.
  if ((running || status == "PLATFORM_REVIEW") && plan_open)
    actions.emplace_back("UPDATE_COLLABORATION_SHARES");
  if (running && plan_open && team.removable_collaborator)
    actions.emplace_back("REMOVE_SERVICE_PROVIDER");
  // The counterpart of `plan_open`: while an invitation is pending, cancelling it is the way back
  // to the plan actions.
  if (running && team.invitation_pending)
    actions.emplace_back("CANCEL_SERVICE_PROVIDER_INVITATION");
  if (status == "IN_PROGRESS") {
    actions.emplace_back("CORRECT_PROGRESS");
    actions.emplace_back("REPORT_PROGRESS_ON_BEHALF");
  }
  if (status == "PLATFORM_REVIEW")
    actions.emplace_back("REVIEW_COMPLETION");
  return actions;
}

// Asks the same list that the replies show, so a check made through this function agrees with what
// was offered.
bool offers(std::string_view status, const TeamState& team, std::string_view action) {
  auto actions = available_actions(status, team);
  return std::ranges::find(actions, action) != actions.end();
}

namespace {

ApiError plan_error(std::string code, std::string message, nlohmann::json details = nullptr) {
  return make_error(422, std::move(code), std::move(message), std::move(details));
}

}  // namespace

// `expected` is the exact set of providers the plan must name. Checks run from shape to meaning:
// each entry first, then the number of entries, the participants and last the total.
ApiResult<std::vector<ShareEntry>> read_share_plan(const nlohmann::json& body, PlanChange change,
                                                   const std::set<std::string>& expected) {
  // Points into `body` and copies nothing; it stays null when the body is not an object or lacks
  // the key.
  const nlohmann::json* shares = nullptr;
  if (body.is_object()) {
    auto it = body.find("collaborationShares");
    if (it != body.end())
      shares = &*it;
  }
  if (shares == nullptr || !shares->is_array()) {
    return std::unexpected(plan_error("COLLABORATION_SHARES_REQUIRED",
                                      "请提交生效后的完整合作分成方案（collaborationShares）"));
  }
  std::vector<ShareEntry> plan;
  std::set<std::string> seen;
  int64_t total = 0;
  for (size_t i = 0; i < shares->size(); ++i) {
    const auto& item = (*shares)[i];
    const nlohmann::json* id = item.is_object() && item.contains("serviceProviderId")
                                   ? &item["serviceProviderId"]
                                   : nullptr;
    // Also refuses entries that are not objects, so the lookups of the other keys below can rely
    // on having one.
    if (id == nullptr || !id->is_string() || id->get<std::string>().empty()) {
      return std::unexpected(plan_error("COLLABORATION_SHARE_PROVIDER_INVALID",
                                        "分成方案的每一项都必须指明打手（serviceProviderId）",
                                        {{"index", i}}));
    }
    // Only a JSON integer is a rate: 3333.5, 3333.0 and "3333" are refused, never rounded.
    const nlohmann::json* rate = item.contains("rateBps") ? &item["rateBps"] : nullptr;
    bool integral = rate != nullptr && (rate->is_number_integer() || rate->is_number_unsigned());
    // The unsigned comparison covers numbers too large for int64_t, whose signed reading can't be
    // relied on. Both ends, 0 and 10000, are allowed.
    if (!integral || rate->get<int64_t>() < 0 || rate->get<int64_t>() > 10'000 ||
        (rate->is_number_unsigned() && rate->get<uint64_t>() > 10'000)) {
      return std::unexpected(plan_error("COLLABORATION_SHARE_RATE_INVALID",
                                        "每个打手的分成比例必须是 0～10000 之间的整数基点",
                                        {{"index", i}}));
    }
    // Counting is on unless the entry says otherwise; a value that is present but not boolean is
    // refused, null included.
    bool after_sale = true;
    if (item.contains("afterSaleCountEnabled")) {
      if (!item["afterSaleCountEnabled"].is_boolean()) {
        return std::unexpected(plan_error("COLLABORATION_SHARE_AFTER_SALE_INVALID",
                                          "售后计数设置（afterSaleCountEnabled）必须是布尔值",
                                          {{"index", i}}));
      }
      after_sale = item["afterSaleCountEnabled"].get<bool>();
    }
    std::string provider = id->get<std::string>();
    if (!seen.insert(provider).second) {
      return std::unexpected(plan_error("COLLABORATION_SHARE_DUPLICATE_PROVIDER",
                                        "同一打手在分成方案中只能出现一次",
                                        {{"serviceProviderId", provider}}));
    }
    // Every rate is at most 10000 by now, so the sum has no realistic way to overflow.
    total += rate->get<int64_t>();
    plan.push_back({std::move(provider), rate->get<int64_t>(), after_sale});
  }
  // A reassignment or an addition involves at least two providers; the other changes accept a plan
  // with a single entry.
  size_t minimum = change == PlanChange::kReassign || change == PlanChange::kAddProvider ? 2 : 1;
  if (plan.size() < minimum) {
    return std::unexpected(plan_error("COLLABORATION_SHARE_TOO_FEW",
                                      "合作分成至少需要 " + std::to_string(minimum) + " 个参与打手",
                                      {{"minimum", minimum}}));
  }
  // Reports both directions of the difference: with A, B and D expected and A and D given,
  // `missing` holds B and `unexpected` is empty.
  if (seen != expected) {
    nlohmann::json missing = nlohmann::json::array(), extra = nlohmann::json::array();
    for (const auto& id : expected)
      if (!seen.contains(id))
        missing.push_back(id);
    for (const auto& id : seen)
      if (!expected.contains(id))
        extra.push_back(id);
    return std::unexpected(plan_error("COLLABORATION_SHARE_PARTICIPANTS_MISMATCH",
                                      "分成方案必须恰好包含当前全部分成打手与本次目标打手",
                                      {{"missing", missing}, {"unexpected", extra}}));
  }
  // The total must match exactly, with no tolerance: 5000 + 3000 + 1999 makes 9999 and is refused.
  if (total != 10'000) {
    return std::unexpected(plan_error("COLLABORATION_SHARE_TOTAL_INVALID",
                                      "合作分成合计必须为 100%（10000 基点）", {{"total", total}}));
  }
  return plan;
}

}  // namespace quvo::server::orders
