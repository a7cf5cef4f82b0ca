/*
 * Finds a jump-list action in launch arguments and keeps at most one of them until it is
 * acknowledged or cleared. Queueing replaces whatever is waiting. The slot and its id counter
 * share one mutex, while the rebuild handle needs no lock because it reads only members set at
 * construction.
 */
#include "jump_list_state.h"

#include <limits>

namespace quvo::jump_list {

nlohmann::json serialize_pending_jump_list_action(const PendingWindowsJumpListAction& pending) {
  nlohmann::json object = nlohmann::json::object();
  object["id"] = pending.id;
  object["action"] = std::string(action_name(pending.action));
  return object;
}

std::uint64_t next_jump_list_id(std::uint64_t current) {
  return current == std::numeric_limits<std::uint64_t>::max() ? 1 : current + 1;
}

WindowsJumpListState::WindowsJumpListState(std::string app_id, JumpListWriter writer)
    : app_id_(std::move(app_id)), writer_(std::move(writer)) {}

PendingWindowsJumpListAction WindowsJumpListState::queue(WindowsJumpListAction action) {
  std::lock_guard lock(mutex_);
  // The counter moves before it is used, so the first id is "1". Doing this under the same lock as
  // the slot keeps two callers from getting one id.
  next_id_ = next_jump_list_id(next_id_);
  pending_ = PendingWindowsJumpListAction{std::to_string(next_id_), action};
  return *pending_;
}

std::optional<PendingWindowsJumpListAction> WindowsJumpListState::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void WindowsJumpListState::clear_pending() {
  std::lock_guard lock(mutex_);
  pending_.reset();
}

bool WindowsJumpListState::acknowledge(std::string_view id) {
  std::lock_guard lock(mutex_);
  // A late acknowledgement of "1" leaves a newer action "2" in place.
  if (!pending_ || pending_->id != id)
    return false;
  pending_.reset();
  return true;
}

RebuildHandle WindowsJumpListState::rebuild_handle() const {
  return RebuildHandle{app_id_, update_lock_, writer_};
}

std::shared_ptr<WindowsJumpListState> create_jump_list_state(
    std::string app_id, std::optional<WindowsJumpListAction> startup_action,
    JumpListWriter writer) {
  auto state = std::make_shared<WindowsJumpListState>(std::move(app_id), std::move(writer));
  if (startup_action)
    state->queue(*startup_action);
  return state;
}

std::optional<PendingWindowsJumpListAction> queue_jump_list_action_from_args(
    WindowsJumpListState& state, std::span<const std::string> arguments) {
  std::vector<ArgumentText> texts(arguments.begin(), arguments.end());
  auto action = find_jump_list_action(texts);
  // Returning before queue means that arguments without an action use up no id.
  if (!action)
    return std::nullopt;
  return state.queue(*action);
}

std::optional<WindowsJumpListAction> initial_jump_list_action(std::span<const OsString> arguments) {
  std::vector<ArgumentText> texts;
  texts.reserve(arguments.size());
  // An argument that is not text stays in the list as nullopt, and the search passes over it.
  for (const auto& argument : arguments)
    texts.push_back(argument_text(argument));
  return find_jump_list_action(texts);
}

}  // namespace quvo::jump_list
