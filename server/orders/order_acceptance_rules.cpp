/*
 * Decides who may review or arbitrate an order and which status a decision leads to, working only
 * from the duties and decision text passed in.
 */
#include "duties.h"
#include "orders/order_acceptance.h"

namespace quvo::server::orders {

ApiResult<void> check_acceptance_duty(AcceptanceDuty duty, int64_t actor_id,
                                      const OrderDuties& duties) {
  auto refuse = [](std::string message) -> ApiResult<void> {
    return std::unexpected(duty_conflict(std::move(message)));
  };
  bool reviewing = duty == AcceptanceDuty::kReview;
  if (duties.dispatchers.contains(actor_id)) {
    return refuse(reviewing ? "派单人不能对同一订单执行客服初验"
                            : "派单人不能对同一订单执行验收仲裁");
  }
  if (duties.share_setters.contains(actor_id)) {
    return refuse(reviewing ? "配置过该订单分成的管理员不能执行客服初验"
                            : "配置过该订单分成的管理员不能执行验收仲裁");
  }
  // Having reviewed an order bars an administrator from arbitrating it, but not from reviewing it
  // again, for instance after a rejected attempt.
  if (!reviewing && duties.reviewers.contains(actor_id))
    return refuse("初验人不能对同一订单执行验收仲裁");
  return {};
}

// The match is exact and an unknown decision gives nullopt, so the caller must handle that case
// before moving the order.
std::optional<std::string_view> review_target_status(std::string_view decision) {
  if (decision == "APPROVE")
    return "PENDING_OWNER_ACCEPTANCE";
  if (decision == "REJECT")
    return "IN_PROGRESS";
  return std::nullopt;
}

std::optional<std::string_view> arbitration_target_status(std::string_view decision) {
  if (decision == "REWORK")
    return "IN_PROGRESS";
  if (decision == "COMPLETE")
    return "COMPLETED";
  return std::nullopt;
}

}  // namespace quvo::server::orders
