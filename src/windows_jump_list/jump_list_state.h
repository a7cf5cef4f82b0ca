// The jump-list state held by the application: the identifier, the update lock, and the one
// pending action with its id counter.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jump_list_action.h"
#include "jump_list_update.h"

namespace quvo::jump_list {

struct PendingWindowsJumpListAction {
  std::string id;  // decimal, never "0"
  WindowsJumpListAction action;
  bool operator==(const PendingWindowsJumpListAction&) const = default;
};

// {"id": …, "action": …}, the event payload and the reply of the pending-action command.
nlohmann::json serialize_pending_jump_list_action(const PendingWindowsJumpListAction& pending);

// The counter after `current`: from the largest value it wraps to 1, never to 0.
std::uint64_t next_jump_list_id(std::uint64_t current);

class WindowsJumpListState {
 public:
  WindowsJumpListState(std::string app_id, JumpListWriter writer);

  const std::string& app_id() const { return app_id_; }

  // Each takes the state mutex for its whole duration; never together with the update lock.
  PendingWindowsJumpListAction queue(WindowsJumpListAction action);
  std::optional<PendingWindowsJumpListAction> pending() const;
  void clear_pending();
  // Drops the pending action when its id equals `id` byte for byte.
  bool acknowledge(std::string_view id);

  // A copy of the identifier and a second reference to the update lock.
  RebuildHandle rebuild_handle() const;

 private:
  std::string app_id_;
  std::shared_ptr<std::mutex> update_lock_ = std::make_shared<std::mutex>();
  JumpListWriter writer_;
  mutable std::mutex mutex_;
  std::optional<PendingWindowsJumpListAction> pending_;
  std::uint64_t next_id_ = 0;
};

// A start-up action is queued at once, so its id is "1".
std::shared_ptr<WindowsJumpListState> create_jump_list_state(
    std::string app_id, std::optional<WindowsJumpListAction> startup_action,
    JumpListWriter writer = system_jump_list_writer());

// The arguments of a later launch (already text); nothing is queued when they carry no single
// valid action, and the current pending action then stays.
std::optional<PendingWindowsJumpListAction> queue_jump_list_action_from_args(
    WindowsJumpListState& state, std::span<const std::string> arguments);

// An argument as the operating system keeps it: bytes on Linux, UTF-16 on Windows.
#ifdef _WIN32
using OsString = std::wstring;
#else
using OsString = std::string;
#endif

// The process's own arguments, program path first (platform).
std::vector<OsString> own_os_arguments();
// Its text, or nullopt when it is not valid Unicode (platform).
ArgumentText argument_text(const OsString& argument);

std::optional<WindowsJumpListAction> initial_jump_list_action(std::span<const OsString> arguments);

}  // namespace quvo::jump_list
