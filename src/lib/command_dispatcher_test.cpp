/*
 * Tests the window check, the handlers that make_command builds and the lookup by name. The
 * fixture builds a sample command in the table's two run modes, and its body records window checks
 * and thread ids for the tests to read. Each handler call gets its own ReplyCatcher, and waiting
 * on it comes before reading what the body recorded, because a runtime command answers from
 * another thread.
 */
#include "src/lib/command_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "framework/testing/fake_app.h"

namespace quvo::shell {
namespace {

using framework::testing::FakeApp;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;

InvokeRequest request(std::string command, std::string label, Json args = Json::object()) {
  return InvokeRequest{std::move(command), std::move(label), std::move(args), {}};
}

TEST(WindowCheck, OnlyTheExactLabelPasses) {
  struct Case {
    std::string_view caller;
    bool allowed;
  };
  // The explicit length 5 keeps the trailing NUL inside the view. A comparison that stopped at the
  // NUL would take it for "main" and let it pass.
  for (auto [caller, allowed] :
       {Case{"main", true}, Case{"main2", false}, Case{"Main", false}, Case{"main ", false},
        Case{" main", false}, Case{"", false}, Case{std::string_view("main\0", 5), false}}) {
    auto refusal = require_window(caller, "main", kUploadMainWindowOnly);
    EXPECT_EQ(!refusal.has_value(), allowed) << "caller \"" << caller << "\"";
    if (refusal) {
      EXPECT_EQ(*refusal, "附件上传仅允许在主窗口执行");
    }
  }
  for (std::string_view caller : {"login ", "Login", "login2", "logi", "LOGIN"}) {
    EXPECT_EQ(require_window(caller, "login", kRememberedLoginWindowOnly),
              std::optional<std::string>("保存的登录信息仅允许在登录窗口访问"))
        << caller;
  }
  EXPECT_EQ(require_window("login", "main", kJumpListMainWindowOnly),
            std::optional<std::string>("Windows 任务栏菜单仅允许在主窗口访问"));
}

// The shape every later body takes: arguments first, then the window check inside the body.
struct SaveArgs {
  std::string api_base_url;
  std::string account;
};

// Stops at the first argument that fails, so when both are bad the error names `apiBaseUrl`.
std::expected<SaveArgs, InvokeError> extract_save(const InvokeRequest& request) {
  auto api = framework::string_arg(request, "apiBaseUrl");
  if (!api)
    return std::unexpected(api.error());
  auto account = framework::string_arg(request, "account");
  if (!account)
    return std::unexpected(account.error());
  return SaveArgs{*api, *account};
}

class CommandShape : public ::testing::Test {
 protected:
  // The table decides where a command runs: one of each kind.
  CommandHandlerFn make(const CommandName& command) {
    // The body captures the fixture, so a test has to wait for the reply of a runtime command
    // before it ends.
    return make_command<SaveArgs>(command, extract_save,
                                  [this](CommandCall& call, SaveArgs args) -> CommandResult {
                                    ++window_checks;
                                    if (auto refusal = require_window(call.request.label, "login",
                                                                      kRememberedLoginWindowOnly)) {
                                      return std::unexpected(*refusal);
                                    }
                                    if (args.account == "throws")
                                      throw std::runtime_error("a body that throws");
                                    // Reached only by calls that pass the window check and do not
                                    // throw, so refused calls leave no thread id.
                                    threads.push_back(std::this_thread::get_id());
                                    return framework::InvokeReply{Json{{"account", args.account}}};
                                  })
        .second;
  }
  // Both references point into kShellCommands, so changing the run mode of either entry there
  // changes what these tests exercise.
  static constexpr const CommandName& kOnMainThread = shell_command("read_remembered_login");
  static constexpr const CommandName& kOnRuntime = shell_command("upload_admin_attachment");
  FakeApp app;
  // Atomic because two runtime calls may be in flight together, as when the refused and the served
  // call are both sent before either is waited for.
  std::atomic<int> window_checks = 0;
  std::vector<std::thread::id> threads;
};

TEST_F(CommandShape, MissingOrMistypedArgumentIsRejectedBeforeTheBody) {
  auto command = make(kOnMainThread);
  struct Case {
    Json args;
    std::string expected;
  };
  // The first case leaves out `apiBaseUrl`; the second has it but gives `account` the number 7, so
  // extraction gets past the first argument and fails on the type of the second.
  for (const auto& [args, expected] : std::vector<Case>{
           {Json{{"account", "a"}},
            "invalid args `apiBaseUrl` for command `read_remembered_login`: command "
            "read_remembered_login missing required key apiBaseUrl"},
           {Json{{"apiBaseUrl", "https://x"}, {"account", 7}},
            "invalid args `account` for command `read_remembered_login`: invalid type: a number, "
            "expected a string"},
       }) {
    ReplyCatcher reply;
    // From the wrong window too: the argument error wins because the body never runs.
    command(app, request("read_remembered_login", "main", args), reply.responder());
    EXPECT_EQ(rejection(reply.wait()), expected);
  }
  // The body counts before it compares labels, so zero shows that it was never entered, not merely
  // that it refused.
  EXPECT_EQ(window_checks, 0);
}

TEST_F(CommandShape, BodyRefusesOtherWindowsAndAnswersItsOwn) {
  // The request carries the same name in both rounds. The handler made from the table entry does
  // not look at it, so only the run mode differs.
  for (const CommandName* runs : {&kOnMainThread, &kOnRuntime}) {
    auto command = make(*runs);
    Json args{{"apiBaseUrl", "https://x"}, {"account", "ops"}};
    ReplyCatcher refused, served;
    command(app, request("read_remembered_login", "main", args), refused.responder());
    command(app, request("read_remembered_login", "login", args), served.responder());
    EXPECT_EQ(rejection(refused.wait()), "保存的登录信息仅允许在登录窗口访问");
    auto ok = served.wait();
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(std::get<Json>(*ok), (Json{{"account", "ops"}}));
  }
  // Where each ran is the table's run mode, not the registration's.
  ASSERT_EQ(threads.size(), 2u);
  // Four calls leave two ids, one served call per round, in loop order: index 0 is the main-thread
  // command, run directly on the test's thread, and index 1 the runtime one.
  EXPECT_EQ(threads[0], std::this_thread::get_id());
  EXPECT_NE(threads[1], std::this_thread::get_id());
}

// The label is "login" so that the body gets past its window check and reaches the throw. The
// guard around the spawned call turns the exception into a rejection that carries the command name
// and the exception's text.
TEST_F(CommandShape, AThrowingAsyncBodyIsRejectedNotFatal) {
  ReplyCatcher reply;
  make(kOnRuntime)(app,
                   request("upload_admin_attachment", "login",
                           Json{{"apiBaseUrl", "https://x"}, {"account", "throws"}}),
                   reply.responder());
  EXPECT_EQ(rejection(reply.wait()), "command upload_admin_attachment failed: a body that throws");
}

TEST(CommandDispatcher, ExitAppExitsWithZeroFromEitherWindow) {
  for (std::string label : {"login", "main"}) {
    // A new app for each label, so exit_codes must hold exactly one 0 each time.
    FakeApp app;
    ReplyCatcher reply;
    EXPECT_TRUE(command_dispatcher(app, request("exit_app", label), reply.responder()));
    auto result = reply.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<Json>(*result), Json(nullptr));
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  }
}

TEST(CommandDispatcher, NamesMatchExactlyAndUnbuiltBodiesAreNotHandled) {
  FakeApp app;
  for (std::string name : {"Exit_app", "exit_app ", "exit", "plugin:window|show", ""}) {
    ReplyCatcher reply;
    EXPECT_FALSE(command_dispatcher(app, request(name, "main"), reply.responder())) << name;
  }
  for (const auto& command : kShellCommands) {
    // Commands that have a body are skipped, since dispatching them would run the real one. For
    // the rest, the name being in the table is not enough to count as handled.
    if (find_command_body(command.name) != nullptr)
      continue;
    ReplyCatcher reply;
    EXPECT_FALSE(
        command_dispatcher(app, request(std::string(command.name), "main"), reply.responder()))
        << command.name;
  }
  // Shows that near misses such as "exit_app " did not reach the exit body.
  EXPECT_TRUE(app.exit_codes.empty());
}

}  // namespace
}  // namespace quvo::shell
