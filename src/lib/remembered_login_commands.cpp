/*
 * Turns four named console commands into asynchronous calls on the remembered-login functions.
 * Each handler first extracts typed arguments from the request, and a request that fails there
 * never reaches its body. Otherwise the body joins a queue shared by the four handlers and, when
 * its turn comes, passes the caller's label and the arguments to the `rl` function. The callback
 * it supplies turns the result into JSON or a rejection. Sending that reply is also what lets the
 * next turn start, so a body has to reply exactly once.
 */
#include "src/lib/remembered_login_commands.h"

#include <deque>
#include <memory>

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

// Runs account_args first, so when both `account` and `password` are missing the error names
// `account`.
std::expected<SaveArgs, InvokeError> save_args(const InvokeRequest& request) {
  auto base = account_args(request);
  if (!base)
    return std::unexpected(base.error());
  auto password = string_arg(request, "password");
  if (!password)
    return std::unexpected(password.error());
  return SaveArgs{std::move(base->api_base_url), std::move(base->account), std::move(*password)};
}

// One element of the wrong type rejects the whole list: {"a", 2} is an error for `accounts`, not a
// list of one name.
std::expected<ListArgs, InvokeError> list_args(const InvokeRequest& request) {
  auto api = string_arg(request, "apiBaseUrl");
  if (!api)
    return std::unexpected(api.error());
  auto accounts = string_array_arg(request, "accounts");
  if (!accounts)
    return std::unexpected(accounts.error());
  return ListArgs{std::move(*api), std::move(*accounts)};
}

// The bodies take turns, as they did when each blocked until done: a read that deletes an
// expired entry must not interleave with a save of the same account. Main thread only.
class OneAtATime : public std::enable_shared_from_this<OneAtATime> {
 public:
  using Body = std::function<void(CommandReply)>;

  // Bodies start in the order they were queued. If nothing is running, this one starts before run
  // returns. The object must be owned by a shared_ptr, because next() calls shared_from_this().
  void run(Body body, CommandReply reply) {
    waiting_.push_back({std::move(body), std::move(reply)});
    next();
  }

 private:
  struct Turn {
    Body body;
    CommandReply reply;
  };

  // A body that answers at once ends its turn inside this loop instead of nesting a new one.
  void next() {
    // With two queued bodies that reply at once, the first reply clears busy_, the nested next()
    // returns here, and the loop condition then starts the second at the same stack depth.
    if (starting_) {
      return;
    }
    starting_ = true;
    while (!busy_ && !waiting_.empty()) {
      Turn turn = std::move(waiting_.front());
      waiting_.pop_front();
      // Set before the call because a body may reply before it returns; setting it afterwards
      // would leave the queue marked busy with nothing running.
      busy_ = true;
      // Holding `self` keeps the queue alive for an answer that arrives after the handlers
      // themselves are gone.
      turn.body([self = shared_from_this(), reply = std::move(turn.reply)](CommandResult result) {
        // The reply goes out while busy_ is still set, so a command issued from inside it lines up
        // behind those already waiting instead of starting within the reply.
        reply(std::move(result));
        self->busy_ = false;
        self->next();
      });
    }
    starting_ = false;
  }

  std::deque<Turn> waiting_;
  // True from just before a body is called until its reply has been sent; this is what limits the
  // queue to one running body.
  bool busy_ = false;
  // True while the loop in next() is on the stack. It says nothing about whether a body is still
  // waiting for its answer.
  bool starting_ = false;
};

// A command whose body waits for its turn; it keeps the caller's label, since the request is
// gone by the time a later turn comes.
template <class Args>
CommandHandlerFn in_turn(
    std::shared_ptr<OneAtATime> turns,
    std::function<std::expected<Args, InvokeError>(const InvokeRequest&)> extract,
    std::function<void(const std::string& caller, const Args&, CommandReply)> body) {
  return make_command_replying_later<Args>(
      std::move(extract), [turns, body](CommandCall& call, Args args, CommandReply reply) {
        // The label and arguments live in this closure, which is destroyed soon after the body
        // returns. A body that answers later must not hold references to them.
        turns->run([body, caller = call.request.label, args = std::move(args)](
                       CommandReply reply) { body(caller, args, std::move(reply)); },
                   std::move(reply));
      });
}

// The bodies answer from the credential store's callbacks, never by blocking the main loop.
rl::Reply<void> null_reply(CommandReply reply) {
  // Success carries no value, so it is sent as JSON null; a failure is passed on as the rejection
  // with its sentence unchanged.
  return [reply = std::move(reply)](std::expected<void, rl::Sentence> result) {
    if (!result) {
      reply(std::unexpected(std::move(result.error())));
      return;
    }
    reply(framework::InvokeReply{Json(nullptr)});
  };
}

}  // namespace

std::vector<std::pair<std::string_view, CommandHandlerFn>> remembered_login_commands(
    rl::Environment env) {
  // One queue for the four handlers, not one each: a read has to wait for a save, not only for
  // other reads. The handlers' captures keep it alive after this function returns.
  auto turns = std::make_shared<OneAtATime>();
  std::vector<std::pair<std::string_view, CommandHandlerFn>> commands;
  commands.emplace_back(
      "read_remembered_login",
      in_turn<AccountArgs>(
          turns, account_args,
          [env](const std::string& caller, const AccountArgs& args, CommandReply reply) {
            rl::read_remembered_login(
                env, caller, args.api_base_url, args.account,
                [reply](std::expected<std::optional<rl::RememberedLogin>, rl::Sentence> login) {
                  if (!login) {
                    reply(std::unexpected(std::move(login.error())));
                    return;
                  }
                  // The outer expected carries failure and the inner optional says whether there
                  // is a login to return. A missing entry and an expired one both end here, so the
                  // console sees null for either.
                  if (!*login) {
                    reply(framework::InvokeReply{Json(nullptr)});
                    return;
                  }
                  Json answer = Json::object();
                  answer["account"] = std::move((*login)->account);
                  answer["password"] = std::move((*login)->password);
                  reply(framework::InvokeReply{std::move(answer)});
                });
          }));
  commands.emplace_back(
      "save_remembered_login",
      in_turn<SaveArgs>(turns, save_args,
                        [env](const std::string& caller, const SaveArgs& args, CommandReply reply) {
                          rl::save_remembered_login(env, caller, args.api_base_url, args.account,
                                                    args.password, null_reply(std::move(reply)));
                        }));
  commands.emplace_back(
      "clear_remembered_login",
      in_turn<AccountArgs>(
          turns, account_args,
          [env](const std::string& caller, const AccountArgs& args, CommandReply reply) {
            rl::clear_remembered_login(env, caller, args.api_base_url, args.account,
                                       null_reply(std::move(reply)));
          }));
  commands.emplace_back(
      "list_remembered_accounts",
      in_turn<ListArgs>(
          turns, list_args,
          [env](const std::string& caller, const ListArgs& args, CommandReply reply) {
            rl::list_remembered_accounts(
                env, caller, args.api_base_url, args.accounts,
                [reply](std::expected<std::vector<rl::RememberedAccount>, rl::Sentence> listed) {
                  if (!listed) {
                    reply(std::unexpected(std::move(listed.error())));
                    return;
                  }
                  Json answer = Json::array();
                  // Objects are added in the order the list came back, and an empty list is
                  // answered with [] rather than null.
                  for (auto& entry : *listed) {
                    Json item = Json::object();
                    item["account"] = std::move(entry.account);
                    item["expired"] = entry.expired;
                    answer.push_back(std::move(item));
                  }
                  reply(framework::InvokeReply{std::move(answer)});
                });
          }));
  return commands;
}

}  // namespace quvo::shell
