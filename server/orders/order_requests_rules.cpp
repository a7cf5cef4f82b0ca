/*
 * Decides whether a change request may be opened or forced, which status it shows at a given
 * moment, and whether a collaboration request still fits its order's team. Nothing here reads the
 * database or the clock: callers pass in the status, time, team and plan. For a plan, the code
 * first works out who must appear in it, then lets read_share_plan judge the entries, and last
 * checks that someone active is still paid.
 */
#include <set>

#include "orders/order_requests.h"
#include "orders/orders_internal.h"

namespace quvo::server::orders {

std::optional<ApiError> change_request_refusal(std::string_view order_status,
                                               bool has_designated_provider) {
  if (!has_designated_provider) {
    return make_error(422, "SERVICE_PROVIDER_CHANGE_NO_DESIGNATED_PROVIDER",
                      "该订单没有老板指定打手，不能发起指定打手更换申请");
  }
  if (order_status != "PENDING_ASSIGNMENT" && order_status != "WAITING_START" &&
      order_status != "IN_PROGRESS")
    return state_conflict("当前订单状态不支持发起指定打手更换申请");
  return std::nullopt;
}

bool can_force_change_request(std::string_view status) {
  return status == "PENDING_OWNER" || status == "EXPIRED";
}

// Computes the status to show without storing it. The deadline itself already counts as expired,
// and an answered request keeps its answer.
std::string change_request_status_at(std::string_view stored, int64_t expires_at, int64_t now) {
  if (stored == "PENDING_OWNER" && expires_at <= now)
    return "EXPIRED";
  return std::string(stored);
}

namespace {

ApiError stale(std::string message, nlohmann::json details = nlohmann::json::object()) {
  return make_error(409, "COLLABORATION_REQUEST_PLAN_STALE", std::move(message),
                    std::move(details));
}

}  // namespace

ApiResult<CollaborationChange> check_collaboration_plan(std::string_view request_type,
                                                        std::string_view target_provider_id,
                                                        const std::vector<TeamMember>& team,
                                                        const std::vector<ShareEntry>& plan) {
  const TeamMember* target = nullptr;
  // Everyone the plan must name: the members now holding a share, plus the newcomer for an
  // addition.
  std::set<std::string> expected;
  for (const auto& member : team) {
    if (member.provider_id == target_provider_id)
      target = &member;
    if (member.in_plan)
      expected.insert(member.provider_id);
  }
  CollaborationChange out;
  if (request_type == "ADD_COLLABORATOR") {
    // A former member is found but inactive, and so may be added again.
    if (target_provider_id.empty() || (target != nullptr && target->active))
      return std::unexpected(stale("目标打手已在当前履约团队中，协作申请已不适用"));
    expected.insert(std::string(target_provider_id));
    out = {PlanChange::kAddProvider, "ADD_SERVICE_PROVIDER"};
  } else if (request_type == "REMOVE_COLLABORATOR") {
    if (target == nullptr || !target->active || target->is_lead)
      return std::unexpected(stale("目标打手已不是当前履约中的协作打手，协作申请已不适用"));
    out = {PlanChange::kRemove, "REMOVE_SERVICE_PROVIDER"};
  } else if (request_type == "ADJUST_SHARES") {
    out = {PlanChange::kShares, "UPDATE_COLLABORATION_SHARES"};
  } else {
    return std::unexpected(stale("未知的协作申请类型"));
  }
  // Wrapped as a request body so that read_share_plan applies the same rules as to a submitted
  // plan. Its 422 becomes a 409 below, with the original code kept under `rule`.
  auto checked = read_share_plan(nlohmann::json{{"collaborationShares", plan_value(plan)}},
                                 out.change, expected);
  if (!checked) {
    return std::unexpected(
        stale("协作申请的结算比例与订单当前团队不一致：" + checked.error().message,
              {{"rule", checked.error().code}}));
  }
  // As with an operator's own change, the active team must keep a share of the order.
  int64_t active_total = 0;
  for (const auto& entry : plan) {
    for (const auto& member : team) {
      // A leaving member's rate doesn't count: removing B from A 0, B 10000 leaves a total of 0
      // and is refused.
      bool leaving = out.change == PlanChange::kRemove && member.provider_id == target_provider_id;
      if (member.provider_id == entry.provider_id && member.active && !leaving)
        active_total += entry.rate_bps;
    }
    if (out.change == PlanChange::kAddProvider && entry.provider_id == target_provider_id)
      active_total += entry.rate_bps;
  }
  if (active_total == 0)
    return std::unexpected(stale("当前履约中的打手合计分成不能为 0%"));
  return out;
}

}  // namespace quvo::server::orders
