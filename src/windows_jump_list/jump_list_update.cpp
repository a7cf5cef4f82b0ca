/*
 * Turns requested actions into a bounded task list and hands a list to the platform's writer. An
 * update moves its handle and tasks into a new thread, which takes the shared lock, runs the
 * writer and stores the outcome, while the caller blocks in join and reads it afterwards.
 * Normalising is a separate step that neither of the other two functions performs.
 */
#include "jump_list_update.h"

#include <array>
#include <system_error>
#include <thread>

namespace quvo::jump_list {

std::expected<TaskList, std::string> normalize_jump_list_tasks(
    std::span<const WindowsJumpListAction> requested) {
  if (requested.size() > kMaxRequestedActions)
    return std::unexpected(kTaskCountInvalid);
  // Indexed by the enum value, so every action passed in must have a value below kActionCount. A
  // repeat just sets the same flag again.
  std::array<bool, kActionCount> present{};
  for (auto action : requested)
    present[static_cast<std::size_t>(action)] = true;
  TaskList common, workbench;
  for (const auto& info : kActions) {
    if (!present[static_cast<std::size_t>(info.action)])
      continue;
    if (is_common(info.action)) {
      if (common.size() < kMaxCommonTasks)
        common.push_back(info.action);
    } else if (workbench.size() < kMaxWorkbenchTasks) {
      workbench.push_back(info.action);
    }
  }
  common.insert(common.end(), workbench.begin(), workbench.end());
  return common;
}

std::expected<void, std::string> apply_jump_list_tasks(const RebuildHandle& handle,
                                                       const TaskList& tasks) {
  std::lock_guard lock(*handle.update_lock);
  auto written = handle.writer(handle.app_id, tasks);
  if (!written)
    return std::unexpected(kRebuildFailed + written.error());
  return {};
}

std::expected<void, std::string> update_jump_list_on_thread(RebuildHandle handle, TaskList tasks) {
  std::expected<void, std::string> result;
  bool ended_abnormally = false;
  try {
    // The two outcome variables are captured by reference without a lock of their own: join keeps
    // them alive and orders the thread's writes before the reads below.
    std::thread rebuild([&, handle = std::move(handle), tasks = std::move(tasks)] {
      // Nothing may reach std::terminate: an exception ends this rebuild only.
      try {
        name_rebuild_thread();
        result = apply_jump_list_tasks(handle, tasks);
      } catch (...) {
        ended_abnormally = true;
      }
    });
    rebuild.join();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(kRebuildThreadNotStarted).append(e.what()));
  }
  if (ended_abnormally)
    return std::unexpected(kRebuildThreadEndedAbnormally);
  return result;
}

}  // namespace quvo::jump_list
