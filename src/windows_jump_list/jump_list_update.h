// Rebuilding the taskbar jump list: the task list, the writer that commits it, and the rebuild
// thread that every caller joins.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "jump_list_action.h"

namespace quvo::jump_list {

// Common tasks first, then at most three workbench tasks; or empty.
using TaskList = std::vector<WindowsJumpListAction>;

// Commits `tasks` as the jump list of `app_id`, on a thread that is free to enter a COM
// apartment. Fails with the system's error text. Windows writes through the shell's COM
// interfaces; Linux has no jump list and commits nothing.
using JumpListWriter =
    std::function<std::expected<void, std::string>(const std::string& app_id, const TaskList&)>;

JumpListWriter system_jump_list_writer();

// What a rebuild needs from the state: the identifier, a second reference to the update lock
// that serialises every rebuild, and the writer.
struct RebuildHandle {
  std::string app_id;
  std::shared_ptr<std::mutex> update_lock;
  JumpListWriter writer;
};

inline constexpr char kTaskCountInvalid[] = "Windows 任务栏菜单动作数量无效";
inline constexpr char kRebuildThreadNotStarted[] = "无法启动 Windows 任务栏菜单更新线程: ";
inline constexpr char kRebuildThreadEndedAbnormally[] = "Windows 任务栏菜单更新线程异常终止";
inline constexpr char kRebuildFailed[] = "Windows 任务栏菜单更新失败: ";

inline constexpr std::size_t kMaxRequestedActions = 32;
inline constexpr std::size_t kMaxCommonTasks = 4;
inline constexpr std::size_t kMaxWorkbenchTasks = 3;

// Distinct actions in table order: every common one (at most four), then at most three
// workbench ones. More than 32 entries fail. Input order and repeats have no effect.
std::expected<TaskList, std::string> normalize_jump_list_tasks(
    std::span<const WindowsJumpListAction> requested);

// Under the update lock, on the calling thread: the writer's failure becomes the sentence.
std::expected<void, std::string> apply_jump_list_tasks(const RebuildHandle& handle,
                                                       const TaskList& tasks);

// Runs apply_jump_list_tasks on a new thread "quvo-windows-jump-list" and joins it; a thread
// that cannot start or ends by an exception gives its own sentence.
std::expected<void, std::string> update_jump_list_on_thread(RebuildHandle handle, TaskList tasks);

// Platform: names the calling thread (best effort).
void name_rebuild_thread();

}  // namespace quvo::jump_list
