/*
 * Builds the four shell commands that report, acknowledge and clear a pending Windows jump-list
 * action and replace the list's tasks. The handlers share one WindowsJumpListState, which they get
 * from state_for only if the call comes from the main window. Three commands pair an argument
 * decoder with a body that returns its result directly. Replacing tasks schedules itself instead:
 * it checks its input on the async runtime, then passes a rebuild handle and the tasks to the
 * blocking pool, where the reply is sent.
 */
#include "src/lib/jump_list_commands.h"

#include <algorithm>

#include "jump_list_state.h"

namespace quvo::shell {
namespace {

namespace jl = jump_list;

struct IdArgs {
  std::string id;
};

struct ActionsArgs {
  std::vector<jl::WindowsJumpListAction> actions;
};

// Only fetches the string. Its form is checked by valid_id in the command body, after the window
// check, so a wrong window is told about the window and not about the id.
std::expected<IdArgs, InvokeError> id_args(const InvokeRequest& request) {
  auto id = framework::string_arg(request, "id");
  if (!id)
    return std::unexpected(id.error());
  return IdArgs{std::move(*id)};
}

// A name outside the sixteen is a conversion error, refused before the body.
std::expected<ActionsArgs, InvokeError> actions_args(const InvokeRequest& request) {
  auto names = framework::string_array_arg(request, "actions");
  if (!names)
    return std::unexpected(names.error());
  ActionsArgs args;
  args.actions.reserve(names->size());
  // The first unknown name fails the whole request, so a partly converted list is never returned.
  // Order and repeats are kept here; normalize_jump_list_tasks deals with the list afterwards.
  for (const auto& name : *names) {
    auto action = jl::action_from_name(name);
    if (!action)
      return std::unexpected(
          framework::invalid_arg(request, "actions", jl::unknown_action_text(name)));
    args.actions.push_back(*action);
  }
  return args;
}

// The state is registered at start-up; a handle without it answers instead of crashing.
std::expected<jl::WindowsJumpListState*, std::string> state_for(CommandCall& call) {
  // The window is checked before the state is looked up, so another window gets the same refusal
  // whether or not the state exists.
  if (auto refusal = require_window(call.request.label, "main", kJumpListMainWindowOnly))
    return std::unexpected(std::move(*refusal));
  auto* state = call.app.state<jl::WindowsJumpListState>();
  if (state == nullptr)
    return std::unexpected("the jump-list state is not managed");
  return state;
}

// Accepts 1 to 32 ASCII digits: "007" passes, while "", "-1" and "12a" do not. The id stays text,
// so a long one cannot overflow a number, and the plain range comparison does not depend on the
// locale.
bool valid_id(std::string_view id) {
  return !id.empty() && id.size() <= 32 &&
         std::ranges::all_of(id, [](char c) { return c >= '0' && c <= '9'; });
}

NamedCommand get_pending_command() {
  return make_command<NoArgs>(
      shell_command("get_pending_windows_jump_list_action"), no_args,
      [](CommandCall& call, NoArgs) -> CommandResult {
        auto state = state_for(call);
        if (!state)
          return std::unexpected(state.error());
        auto pending = (*state)->pending();
        // Nothing pending is a successful reply of JSON null, not an error.
        return framework::InvokeReply{pending ? jl::serialize_pending_jump_list_action(*pending)
                                              : Json(nullptr)};
      });
}

NamedCommand acknowledge_command() {
  return make_command<IdArgs>(shell_command("acknowledge_windows_jump_list_action"), id_args,
                              [](CommandCall& call, IdArgs args) -> CommandResult {
                                auto state = state_for(call);
                                if (!state)
                                  return std::unexpected(state.error());
                                // Checked before the state is touched, so a malformed id cannot
                                // reach acknowledge.
                                if (!valid_id(args.id))
                                  return std::unexpected(kJumpListIdInvalid);
                                return framework::InvokeReply{Json((*state)->acknowledge(args.id))};
                              });
}

NamedCommand clear_pending_command() {
  return make_command<NoArgs>(shell_command("clear_pending_windows_jump_list_action"), no_args,
                              [](CommandCall& call, NoArgs) -> CommandResult {
                                auto state = state_for(call);
                                if (!state)
                                  return std::unexpected(state.error());
                                (*state)->clear_pending();
                                return framework::InvokeReply{Json(nullptr)};
                              });
}

// The blocking task: an exception ending it is the task's own sentence.
void rebuild_and_reply(const jl::RebuildHandle& handle, const jl::TaskList& tasks,
                       const Responder& responder) noexcept {
  try {
    auto rebuilt = jl::update_jump_list_on_thread(handle, tasks);
    if (!rebuilt) {
      responder.reject(std::move(rebuilt.error()));
      return;
    }
    responder.resolve(Json(nullptr));
  } catch (...) {
    responder.reject(kJumpListTaskEndedAbnormally);
  }
}

// On the async runtime; the rebuild waits in the blocking pool, which sends the reply, so no
// worker is held while COM runs.
NamedCommand replace_tasks_command() {
  static constexpr const CommandName& command = shell_command("replace_windows_jump_list_tasks");
  // The handler below schedules itself on the async runtime, so the build stops if the command's
  // entry declares something else.
  static_assert(command.runs == CommandRuns::async_runtime);
  return {command.name,
          [](AppHandle& app, const InvokeRequest& request, const Responder& responder) {
            // request and responder are copied because the references may end before the task
            // runs. app is held by reference and must outlive the tasks of its runtime.
            app.runtime().spawn([&app, request, responder] {
              framework::run_guarded(request.command, responder, [&] {
                // Arguments are decoded before the window check, so an unknown action name is
                // reported as such even to a wrong window.
                auto args = actions_args(request);
                if (!args) {
                  // Decoding fails with an InvokeError, which goes through reply; the later
                  // failures are plain sentences and go through reject. Each failing branch
                  // returns at once, so the request is not answered twice.
                  responder.reply(std::unexpected(args.error()));
                  return;
                }
                CommandCall call{app, request};
                auto state = state_for(call);
                if (!state) {
                  responder.reject(std::move(state.error()));
                  return;
                }
                // Done before the blocking task is started, so a list that is refused takes no
                // place in the pool.
                auto tasks = jl::normalize_jump_list_tasks(args->actions);
                if (!tasks) {
                  responder.reject(std::move(tasks.error()));
                  return;
                }
                app.runtime().spawn_blocking(
                    [handle = (*state)->rebuild_handle(), tasks = std::move(*tasks), responder] {
                      rebuild_and_reply(handle, tasks, responder);
                    });
              });
            });
          }};
}

}  // namespace

// The builders above are local to this file, so a command becomes available only by being listed
// here.
std::vector<NamedCommand> jump_list_commands() {
  return {get_pending_command(), acknowledge_command(), clear_pending_command(),
          replace_tasks_command()};
}

}  // namespace quvo::shell
