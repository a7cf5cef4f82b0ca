/*
 * Holds the table of jump-list actions and translates between an action, its name and its
 * command-line argument. The argument is built from the table's name, and the search through a
 * process's arguments looks the name up in the same table, so both directions agree. The functions
 * change no shared state.
 */
#include "jump_list_action.h"

#include "common/text.h"

namespace quvo::jump_list {

using enum WindowsJumpListAction;

// Rows must stand in the order of the enumerators, because `action_info` uses the enum value as
// the index: `open_quotes` is 7 and has to be the eighth row.
const std::array<ActionInfo, kActionCount> kActions{{
    {open_home, "open-home", "查看运营待办", "打开岚岳电竞管理后台运营待办"},
    {search_orders, "search-orders", "查找订单", "打开订单管理并定位到订单搜索框"},
    {open_communication, "open-communication", "订单与客服沟通", "打开订单与客服沟通中心"},
    {open_notifications, "open-notifications", "我的通知", "打开通知中心"},
    {open_order_anomalies, "open-order-anomalies", "订单异常监控", "打开订单异常监控工作台"},
    {open_pending_dispatch, "open-pending-dispatch", "待派单", "打开待派单工作台"},
    {open_acceptance, "open-acceptance", "待平台初验", "打开待平台初验工作台"},
    {open_quotes, "open-quotes", "报价工作台", "打开报价工作台"},
    {open_after_sales, "open-after-sales", "售后处理", "打开售后处理工作台"},
    {open_reassignment_requests, "open-reassignment-requests", "改派请求", "打开改派请求工作台"},
    {open_withdrawals, "open-withdrawals", "提现审批", "打开提现审批工作台"},
    {open_financial_approvals, "open-financial-approvals", "财务二审", "打开财务二审工作台"},
    {open_settlement_batches, "open-settlement-batches", "结算批次", "打开结算批次工作台"},
    {open_operations, "open-operations", "运维中心", "打开运维中心"},
    {open_readiness, "open-readiness", "依赖就绪状态", "打开依赖就绪状态"},
    {open_audit_logs, "open-audit-logs", "操作审计", "打开操作审计"},
}};

// The index is not checked, so the value must be one of the declared enumerators.
const ActionInfo& action_info(WindowsJumpListAction action) {
  return kActions[static_cast<std::size_t>(action)];
}

std::optional<WindowsJumpListAction> action_from_name(std::string_view name) {
  for (const auto& info : kActions) {
    if (info.name == name)
      return info.action;
  }
  return std::nullopt;
}

// Builds the list from the table, so a new row shows up by itself. For "x" the text begins:
// unknown variant `x`, expected one of `open-home`, `search-orders`.
std::string unknown_action_text(std::string_view name) {
  // Appended piece by piece: GCC 12 misreads chained operator+ on strings (-Wrestrict).
  std::string text = "unknown variant `";
  text.append(name).append("`, expected one of ");
  for (std::size_t i = 0; i < kActions.size(); ++i) {
    text.append(i > 0 ? ", `" : "`").append(kActions[i].name).append("`");
  }
  return text;
}

std::string jump_list_argument(WindowsJumpListAction action) {
  std::string argument(kJumpListArgumentPrefix);
  argument.append(action_name(action));
  return argument;
}

// Goes through the whole list even after a match, since a later jump-list argument can still void
// the result. For `--quvo-jump-list=open-home` among unrelated arguments it gives `open_home`.
std::optional<WindowsJumpListAction> find_jump_list_action(
    std::span<const ArgumentText> arguments) {
  std::optional<WindowsJumpListAction> found;
  for (const auto& argument : arguments) {
    // The null check has to come first, as the other two tests read the text.
    if (!argument || !plugins::is_valid_utf8(*argument) ||
        !argument->starts_with(kJumpListArgumentPrefix)) {
      continue;
    }
    // The prefix is known to be there, so cutting its 17 characters stays in range; an argument
    // that is only the prefix leaves an empty name, which matches no row.
    auto action =
        action_from_name(std::string_view(*argument).substr(kJumpListArgumentPrefix.size()));
    // An unknown name, or a second jump-list argument even naming the same action, voids both.
    if (!action || found)
      return std::nullopt;
    found = action;
  }
  return found;
}

}  // namespace quvo::jump_list
