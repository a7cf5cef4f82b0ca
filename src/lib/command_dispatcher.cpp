/*
 * Maps exact command names to handlers and runs the one a request names. The map is built on the
 * first lookup, from the exit command defined here and the groups made for remembered logins, jump
 * lists and uploads. Later lookups share it unchanged, so pointers into it stay good between
 * calls.
 */
#include "src/lib/command_dispatcher.h"

#include <map>

#include "src/lib/attachment_upload.h"
#include "src/lib/jump_list_commands.h"
#include "src/lib/remembered_login_commands.h"

namespace quvo::shell {
namespace {

NamedCommand exit_app_command() {
  return make_command<NoArgs>(shell_command("exit_app"), no_args,
                              [](CommandCall& call, NoArgs) -> CommandResult {
                                call.app.exit(0);
                                return framework::InvokeReply{Json(nullptr)};
                              });
}

// Bodies by command name. Each new body goes in here, made by make_command, which takes its run
// mode from kShellCommands and extracts its arguments before the body does the window check.
const std::map<std::string_view, CommandHandlerFn>& command_bodies() {
  static const std::map<std::string_view, CommandHandlerFn> bodies = [] {
    std::map<std::string_view, CommandHandlerFn> all = {exit_app_command()};
    for (auto& [name, handler] :
         remembered_login_commands(remembered_login::system_environment())) {
      // emplace keeps an entry that is already there, so a repeated name would not replace the
      // earlier handler.
      all.emplace(name, std::move(handler));
    }
    for (auto& [name, handler] : jump_list_commands()) {
      all.emplace(name, std::move(handler));
    }
    all.emplace(attachment_upload_command(shell_upload_settings()));
    return all;
  }();
  return bodies;
}

}  // namespace

std::optional<std::string> require_window(std::string_view caller, std::string_view required,
                                          std::string_view refusal) {
  if (caller == required)
    return std::nullopt;
  return std::string(refusal);
}

const CommandHandlerFn* find_command_body(std::string_view name) {
  const auto& bodies = command_bodies();
  auto it = bodies.find(name);
  return it == bodies.end() ? nullptr : &it->second;
}

// The request is moved from only once a body is found. On false it is intact and the responder has
// not been called, so the caller can still pass both elsewhere.
bool command_dispatcher(AppHandle& app, InvokeRequest&& request, const Responder& responder) {
  const CommandHandlerFn* body = find_command_body(request.command);
  if (body == nullptr)
    return false;
  (*body)(app, std::move(request), responder);
  return true;
}

}  // namespace quvo::shell
