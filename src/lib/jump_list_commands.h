// The four jump-list commands as handlers of the command dispatcher. They act on the managed
// jump-list state and answer only the admin window.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "src/lib/command_dispatcher.h"

namespace quvo::shell {

inline constexpr char kJumpListIdInvalid[] = "Windows 任务栏菜单动作编号无效";
inline constexpr char kJumpListTaskEndedAbnormally[] = "Windows 任务栏菜单更新任务异常终止";

std::vector<NamedCommand> jump_list_commands();

}  // namespace quvo::shell
