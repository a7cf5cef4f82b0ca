#include "src/lib/remembered_login_commands.h"

namespace quvo::shell {
namespace {

namespace rl = remembered_login;
using framework::string_arg;
using framework::string_array_arg;

struct AccountArgs {
  std::string api_base_url;
  std::string account;
};

struct SaveArgs {
  std::string api_base_url;
  std::string account;
  std::string password;
};

struct ListArgs {
  std::string api_base_url;
  std::vector<std::string> accounts;
};

// Keys are read in the order the console documents them; the first bad one is reported.
std::expected<AccountArgs, InvokeError> account_args(const InvokeRequest& request) {
  auto api = string_arg(request, "apiBaseUrl");
  if (!api)
    return std::unexpected(api.error());
  auto account = string_arg(request, "account");
  if (!account)
    return std::unexpected(account.error());
  return AccountArgs{std::move(*api), std::move(*account)};
}

std::expected<SaveArgs, InvokeError> save_args(const InvokeRequest& request) {
  auto base = account_args(request);
  if (!base)
    return std::unexpected(base.error());
  auto password = string_arg(request, "password");
  if (!password)
    return std::unexpected(password.error());
  return SaveArgs{std::move(base->api_base_url), std::move(base->account), std::move(*password)};
}

std::expected<ListArgs, InvokeError> list_args(const InvokeRequest& request) {
  auto api = string_arg(request, "apiBaseUrl");
  if (!api)
    return std::unexpected(api.error());
  auto accounts = string_array_arg(request, "accounts");
  if (!accounts)
    return std::unexpected(accounts.error());
  return ListArgs{std::move(*api), std::move(*accounts)};
}

CommandResult null_reply(const std::expected<void, rl::Sentence>& result) {
  if (!result)
    return std::unexpected(result.error());
  return framework::InvokeReply{Json(nullptr)};
}

}  // namespace

std::vector<NamedCommand> remembered_login_commands(rl::Environment env) {
  std::vector<NamedCommand> commands;
  commands.push_back(make_command<AccountArgs>(
      shell_command("read_remembered_login"), account_args,
      [env](CommandCall& call, AccountArgs args) -> CommandResult {
        auto login =
            rl::read_remembered_login(env, call.request.label, args.api_base_url, args.account);
        if (!login)
          return std::unexpected(std::move(login.error()));
        if (!*login)
          return framework::InvokeReply{Json(nullptr)};
        Json reply = Json::object();
        reply["account"] = std::move((*login)->account);
        reply["password"] = std::move((*login)->password);
        return framework::InvokeReply{std::move(reply)};
      }));
  commands.push_back(make_command<SaveArgs>(
      shell_command("save_remembered_login"), save_args,
      [env](CommandCall& call, SaveArgs args) -> CommandResult {
        return null_reply(rl::save_remembered_login(env, call.request.label, args.api_base_url,
                                                    args.account, args.password));
      }));
  commands.push_back(
      make_command<AccountArgs>(shell_command("clear_remembered_login"), account_args,
                                [env](CommandCall& call, AccountArgs args) -> CommandResult {
                                  return null_reply(rl::clear_remembered_login(
                                      env, call.request.label, args.api_base_url, args.account));
                                }));
  commands.push_back(make_command<ListArgs>(
      shell_command("list_remembered_accounts"), list_args,
      [env](CommandCall& call, ListArgs args) -> CommandResult {
        auto listed =
            rl::list_remembered_accounts(env, call.request.label, args.api_base_url, args.accounts);
        if (!listed)
          return std::unexpected(std::move(listed.error()));
        Json reply = Json::array();
        for (auto& entry : *listed) {
          Json item = Json::object();
          item["account"] = std::move(entry.account);
          item["expired"] = entry.expired;
          reply.push_back(std::move(item));
        }
        return framework::InvokeReply{std::move(reply)};
      }));
  return commands;
}

}  // namespace quvo::shell
