// The shell's own native commands: name matching, argument extraction, window checks, bodies.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/app_handle.h"
#include "framework/invoke.h"

namespace quvo::shell {

using framework::AppHandle;
using framework::InvokeError;
using framework::InvokeRequest;
using framework::Json;
using framework::Responder;

enum class CommandRuns { main_thread, async_runtime };

struct CommandName {
  std::string_view name;
  CommandRuns runs;
};

// The ten commands the console may call.
inline constexpr std::array<CommandName, 10> kShellCommands{{
    {"exit_app", CommandRuns::main_thread},
    {"read_remembered_login", CommandRuns::main_thread},
    {"save_remembered_login", CommandRuns::main_thread},
    {"clear_remembered_login", CommandRuns::main_thread},
    {"list_remembered_accounts", CommandRuns::main_thread},
    {"get_pending_windows_jump_list_action", CommandRuns::main_thread},
    {"acknowledge_windows_jump_list_action", CommandRuns::main_thread},
    {"clear_pending_windows_jump_list_action", CommandRuns::main_thread},
    {"replace_windows_jump_list_tasks", CommandRuns::async_runtime},
    {"upload_admin_attachment", CommandRuns::async_runtime},
}};

// The table's entry for `name`, at compile time: a name outside the table does not build.
consteval const CommandName& shell_command(std::string_view name) {
  for (const auto& command : kShellCommands) {
    if (command.name == name)
      return command;
  }
  throw "not one of kShellCommands";
}

// Refusal sentences of the window checks.
inline constexpr char kRememberedLoginWindowOnly[] = "保存的登录信息仅允许在登录窗口访问";
inline constexpr char kJumpListMainWindowOnly[] = "Windows 任务栏菜单仅允许在主窗口访问";
inline constexpr char kUploadMainWindowOnly[] = "附件上传仅允许在主窗口执行";

// A body's failure is one Chinese sentence.
using CommandResult = std::expected<framework::InvokeReply, std::string>;

struct CommandCall {
  AppHandle& app;
  const InvokeRequest& request;  // calling label, headers, raw body
};

// Byte-for-byte window check; the refusal sentence when the caller is another window.
std::optional<std::string> require_window(std::string_view caller, std::string_view required,
                                          std::string_view refusal);

// One command's handler: extracts `Args` from the request (a framework rejection stops the
// call before the body), then runs the body; async commands do both on the runtime, taking the
// request along rather than copying it.
using CommandHandlerFn = std::function<void(AppHandle&, InvokeRequest&&, const Responder&)>;
using NamedCommand = std::pair<std::string_view, CommandHandlerFn>;

// Sends a body's result: a failure sentence becomes the rejection value unchanged.
inline void reply_with(const Responder& responder, CommandResult result) {
  if (!result) {
    responder.reject(std::move(result.error()));
    return;
  }
  responder.reply(std::move(*result));
}

// A main-thread command whose body answers later, from a callback on the main thread, so the
// loop goes on meanwhile. `call` is valid only until the body returns; `reply` may be called
// before that or after, once.
using CommandReply = std::function<void(CommandResult)>;

template <class Args>
NamedCommand make_command_replying_later(
    const CommandName& command,
    std::function<std::expected<Args, InvokeError>(const InvokeRequest&)> extract,
    std::function<void(CommandCall&, Args, CommandReply)> body) {
  return {command.name, [extract, body](AppHandle& app, const InvokeRequest& request,
                                        const Responder& responder) {
            auto args = extract(request);
            if (!args) {
              responder.reply(std::unexpected(args.error()));
              return;
            }
            CommandCall call{app, request};
            body(call, std::move(*args),
                 [responder](CommandResult result) { reply_with(responder, std::move(result)); });
          }};
}

// The command's handler, running where kShellCommands says it runs.
template <class Args>
NamedCommand make_command(
    const CommandName& command,
    std::function<std::expected<Args, InvokeError>(const InvokeRequest&)> extract,
    std::function<CommandResult(CommandCall&, Args)> body) {
  CommandHandlerFn run =
      make_command_replying_later<Args>(command, std::move(extract),
                                        [body](CommandCall& call, Args args, CommandReply reply) {
                                          reply(body(call, std::move(args)));
                                        })
          .second;
  if (command.runs == CommandRuns::main_thread)
    return {command.name, run};
  return {command.name, [run](AppHandle& app, InvokeRequest&& request, const Responder& responder) {
            app.runtime().spawn([run, &app, request = std::move(request), responder]() mutable {
              const std::string name = request.command;
              framework::run_guarded(name, responder,
                                     [&] { run(app, std::move(request), responder); });
            });
          }};
}

// For commands without arguments.
struct NoArgs {};
inline std::expected<NoArgs, InvokeError> no_args(const InvokeRequest&) {
  return NoArgs{};
}

// The handler of the shell's commands. Returns whether it handled the name: a command whose
// body is not built into this program is reported as not handled.
bool command_dispatcher(AppHandle& app, InvokeRequest&& request, const Responder& responder);

// The body for `name`, or null while it is not built.
const CommandHandlerFn* find_command_body(std::string_view name);

}  // namespace quvo::shell
