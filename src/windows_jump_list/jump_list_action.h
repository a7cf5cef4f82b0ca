// The sixteen jump-list actions, their command-line argument and the rule that finds one in an
// argument list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quvo::jump_list {

// Table order matters: it orders the tasks. 0–3 are the common group, 4–15 the workbench.
enum class WindowsJumpListAction : std::uint8_t {
  open_home,
  search_orders,
  open_communication,
  open_notifications,
  open_order_anomalies,
  open_pending_dispatch,
  open_acceptance,
  open_quotes,
  open_after_sales,
  open_reassignment_requests,
  open_withdrawals,
  open_financial_approvals,
  open_settlement_batches,
  open_operations,
  open_readiness,
  open_audit_logs,
};

struct ActionInfo {
  WindowsJumpListAction action;
  std::string_view name;
  std::string_view title;        // the task's visible name
  std::string_view description;  // its tooltip
};

inline constexpr std::size_t kActionCount = 16;
inline constexpr std::size_t kCommonActionCount = 4;

extern const std::array<ActionInfo, kActionCount> kActions;

inline constexpr std::string_view kJumpListArgumentPrefix = "--quvo-jump-list=";

const ActionInfo& action_info(WindowsJumpListAction action);
inline std::string_view action_name(WindowsJumpListAction action) {
  return action_info(action).name;
}
inline bool is_common(WindowsJumpListAction action) {
  return static_cast<std::size_t>(action) < kCommonActionCount;
}

// Exact, case-sensitive match.
std::optional<WindowsJumpListAction> action_from_name(std::string_view name);

// The JSON reader's refusal of a name outside the sixteen, listing them.
std::string unknown_action_text(std::string_view name);

// The argument every task link carries.
std::string jump_list_argument(WindowsJumpListAction action);

// One argument as the operating system gave it: its text, or nullopt when it is not valid
// Unicode (such an argument is skipped, never repaired).
using ArgumentText = std::optional<std::string>;

// The one action named by the jump-list arguments; none when there is no such argument, when
// one names no action, or when there are two.
std::optional<WindowsJumpListAction> find_jump_list_action(std::span<const ArgumentText> arguments);

}  // namespace quvo::jump_list
