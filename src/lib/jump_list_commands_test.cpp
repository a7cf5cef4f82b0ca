/*
 * Checks how the jump-list commands choose which window to serve, refuse bad arguments, hand over
 * the pending action and write the task list. The tests queue actions on the shared state or swap
 * the writer, send commands by name through the dispatcher, and then compare the replies with what
 * the state holds and what the writer received. Each reply is waited for before the effects are
 * inspected, which keeps the checks free of races with a rebuild still running.
 */
#include "src/lib/jump_list_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "framework/testing/fake_app.h"
#include "jump_list_state.h"

namespace quvo::shell {
namespace {

using framework::testing::FakeApp;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;
namespace jl = jump_list;
using enum jl::WindowsJumpListAction;

// The real dispatcher over a fake app whose state writes through a recording writer.
class JumpListCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda looks up the member writer at every call instead of copying it, so a test can
    // assign a new writer after SetUp and the next rebuild uses it.
    state =
        jl::create_jump_list_state("com.quvo.admin", std::nullopt,
                                   [this](const std::string& app_id, const jl::TaskList& tasks) {
                                     return writer(app_id, tasks);
                                   });
    // The app gets the same shared object the fixture keeps, so an action queued through state is
    // seen by the commands.
    app.states[typeid(jl::WindowsJumpListState)] = std::any(state);
  }

  // Sends one command and blocks until it is answered. It also expects the dispatcher to return
  // true, so a command name it does not take fails the test here.
  framework::InvokeResult call(std::string command, Json args = Json::object(),
                               std::string label = "main") {
    ReplyCatcher reply;
    EXPECT_TRUE(command_dispatcher(app, {command, std::move(label), std::move(args), {}},
                                   reply.responder()));
    return reply.wait();
  }
  // Folds both outcomes into one string so that a table can list them side by side. The error is
  // dumped as JSON too, which is why expected refusals carry their own quotation marks.
  static std::string json_text(const framework::InvokeResult& result) {
    return result ? std::get<Json>(*result).dump()
                  : std::string("rejected: ").append(result.error().value.dump());
  }

  // Held while a rebuild appends to written. The tests read written without it, but only after
  // their calls have been answered.
  std::mutex written_mutex;
  std::vector<std::vector<std::string_view>> written;
  jl::JumpListWriter writer = [this](const std::string&, const jl::TaskList& tasks) {
    std::vector<std::string_view> names;
    for (auto action : tasks)
      names.push_back(jl::action_name(action));
    std::lock_guard lock(written_mutex);
    written.push_back(names);
    return std::expected<void, std::string>();
  };
  FakeApp app;
  std::shared_ptr<jl::WindowsJumpListState> state;
};

TEST_F(JumpListCommands, OnlyTheAdminWindowIsServed) {
  // With an action pending under id 1, the acknowledge and clear calls below would have a visible
  // effect if the window check let them through.
  state->queue(open_home);
  const std::pair<const char*, Json> commands[] = {
      {"get_pending_windows_jump_list_action", Json::object()},
      {"acknowledge_windows_jump_list_action", {{"id", "1"}}},
      {"clear_pending_windows_jump_list_action", Json::object()},
      {"replace_windows_jump_list_tasks", {{"actions", {"open-home"}}}},
  };
  for (const auto& [command, args] : commands) {
    // "main2" and "Main" show that the label is compared whole and with case, not by prefix.
    for (const char* label : {"login", "main2", "Main", ""}) {
      EXPECT_EQ(rejection(call(command, args, label)), "Windows 任务栏菜单仅允许在主窗口访问")
          << command << " from \"" << label << "\"";
    }
  }
  EXPECT_EQ(state->pending(), (jl::PendingWindowsJumpListAction{"1", open_home}));
  EXPECT_TRUE(written.empty());
}

TEST_F(JumpListCommands, PendingActionIsReadAcknowledgedAndCleared) {
  EXPECT_EQ(json_text(call("get_pending_windows_jump_list_action")), "null");
  state->queue(open_quotes);
  // Reading twice gives the same answer, so a read does not use up the action; only acknowledging
  // or clearing does.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(json_text(call("get_pending_windows_jump_list_action")),
              Json::parse(R"({"id":"1","action":"open-quotes"})").dump());
  }
  // The rows run in order against one pending action with id 1. Empty, over-long and non-digit ids
  // are refused, while well-formed ids that do not match answer false. The 32-character id is
  // still well formed and 33 is too long; "01" answers false, so ids match as text and not as
  // numbers. The last row repeats "1" to show that an acknowledged action is gone.
  const std::pair<std::string, std::string> acknowledgements[] = {
      {"", "rejected: \"Windows 任务栏菜单动作编号无效\""},
      {std::string(33, '1'), "rejected: \"Windows 任务栏菜单动作编号无效\""},
      {"1a", "rejected: \"Windows 任务栏菜单动作编号无效\""},
      {"-1", "rejected: \"Windows 任务栏菜单动作编号无效\""},
      {"01", "false"},
      {std::string(31, '0') + "1", "false"},
      {"2", "false"},
      {"1", "true"},
      {"1", "false"},
  };
  for (const auto& [id, expected] : acknowledgements) {
    EXPECT_EQ(json_text(call("acknowledge_windows_jump_list_action", {{"id", id}})), expected)
        << "id \"" << id << "\"";
  }
  state->queue(open_home);
  EXPECT_EQ(json_text(call("clear_pending_windows_jump_list_action")), "null");
  EXPECT_EQ(json_text(call("get_pending_windows_jump_list_action")), "null");
}

// Both the window and the arguments are wrong here, and the argument error wins: the id is
// extracted before the handler body checks the window.
TEST_F(JumpListCommands, AMissingIdIsRefusedBeforeTheBody) {
  state->queue(open_home);
  EXPECT_EQ(rejection(call("acknowledge_windows_jump_list_action", Json::object(), "login")),
            "invalid args `id` for command `acknowledge_windows_jump_list_action`: command "
            "acknowledge_windows_jump_list_action missing required key id");
  EXPECT_TRUE(state->pending());
}

TEST_F(JumpListCommands, ReplaceNormalisesAndWritesTheTasks) {
  Json thirty_two = Json::array();
  // Alternates two names, so 32 entries hold only two distinct actions.
  for (int i = 0; i < 32; ++i)
    thirty_two.push_back(i % 2 ? "open-quotes" : "open-home");
  // One entry over the limit. It would also shrink to two actions, so its refusal shows that the
  // length is checked before duplicates are dropped.
  Json thirty_three = thirty_two;
  thirty_three.push_back("open-home");
  Json all = Json::array();
  for (const auto& info : jl::kActions)
    all.push_back(info.name);

  EXPECT_EQ(json_text(call("replace_windows_jump_list_tasks", {{"actions", all}})), "null");
  EXPECT_EQ(json_text(call(
                "replace_windows_jump_list_tasks",
                {{"actions", {"open-audit-logs", "open-quotes", "open-home", "open-quotes"}}})),
            "null");
  EXPECT_EQ(json_text(call("replace_windows_jump_list_tasks", {{"actions", thirty_two}})), "null");
  EXPECT_EQ(json_text(call("replace_windows_jump_list_tasks", {{"actions", Json::array()}})),
            "null");
  EXPECT_EQ(rejection(call("replace_windows_jump_list_tasks", {{"actions", thirty_three}})),
            "Windows 任务栏菜单动作数量无效");
  using Names = std::vector<std::string_view>;
  // One list per accepted call, in call order. All sixteen names are cut to the first seven; the
  // shuffled call comes back in the fixed order with the second open-quotes dropped; 32 entries
  // become two; an empty request writes an empty list. The refused call adds nothing.
  EXPECT_EQ(written, (std::vector<Names>{
                         {"open-home", "search-orders", "open-communication", "open-notifications",
                          "open-order-anomalies", "open-pending-dispatch", "open-acceptance"},
                         {"open-home", "open-quotes", "open-audit-logs"},
                         {"open-home", "open-quotes"},
                         {},
                     }));
}

TEST_F(JumpListCommands, AnUnknownActionIsRefusedByTheFrameworkWithTheSixteenNames) {
  const std::string names =
      "`open-home`, `search-orders`, `open-communication`, `open-notifications`, "
      "`open-order-anomalies`, `open-pending-dispatch`, `open-acceptance`, `open-quotes`, "
      "`open-after-sales`, `open-reassignment-requests`, `open-withdrawals`, "
      "`open-financial-approvals`, `open-settlement-batches`, `open-operations`, "
      "`open-readiness`, `open-audit-logs`";
  // The login window gets the same message as the main one, because the names are parsed before
  // the window is checked.
  for (const char* label : {"main", "login"}) {
    EXPECT_EQ(rejection(call("replace_windows_jump_list_tasks",
                             {{"actions", {"open-home", "Open-Quotes"}}}, label)),
              "invalid args `actions` for command `replace_windows_jump_list_tasks`: unknown "
              "variant `Open-Quotes`, expected one of " +
                  names);
  }
  EXPECT_NE(rejection(call("replace_windows_jump_list_tasks", {{"actions", {"open-home", 3}}})),
            "");
  // The valid open-home beside each bad entry was not written either: a request is refused as a
  // whole.
  EXPECT_TRUE(written.empty());
}

TEST_F(JumpListCommands, ConcurrentReplacesNeverOverlap) {
  std::atomic<int> inside = 0;
  std::atomic<int> overlaps = 0;
  std::atomic<int> rebuilds = 0;
  writer = [&](const std::string&, const jl::TaskList&) {
    // fetch_add returns the count before the addition, so anything but 0 means another rebuild is
    // inside the writer at this moment.
    if (inside.fetch_add(1) != 0)
      ++overlaps;
    // Stays long enough for another rebuild to arrive while this one runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    inside.fetch_sub(1);
    ++rebuilds;
    return std::expected<void, std::string>();
  };
  // All eight commands are sent before any reply is awaited, so the rebuilds have a chance to
  // collide.
  std::vector<ReplyCatcher> replies(8);
  for (auto& reply : replies) {
    command_dispatcher(
        app, {"replace_windows_jump_list_tasks", "main", Json{{"actions", {"open-home"}}}, {}},
        reply.responder());
  }
  // Waiting for every reply also keeps the local counters alive for as long as the writer refers
  // to them.
  for (auto& reply : replies)
    EXPECT_EQ(json_text(reply.wait()), "null");
  // Eight rebuilds for eight equal requests: none is merged or skipped.
  EXPECT_EQ(rebuilds, 8);
  EXPECT_EQ(overlaps, 0);
}

TEST_F(JumpListCommands, WriterFailuresBecomeTheRebuildSentences) {
  // An error returned by the writer is appended to the fixed sentence, while a thrown exception
  // gives a sentence of its own without the exception text.
  writer = [](const std::string&, const jl::TaskList&) -> std::expected<void, std::string> {
    return std::unexpected("Not implemented (0x80004001)");
  };
  EXPECT_EQ(rejection(call("replace_windows_jump_list_tasks", {{"actions", {"open-home"}}})),
            "Windows 任务栏菜单更新失败: Not implemented (0x80004001)");
  writer = [](const std::string&, const jl::TaskList&) -> std::expected<void, std::string> {
    throw std::runtime_error("broken writer");
  };
  EXPECT_EQ(rejection(call("replace_windows_jump_list_tasks", {{"actions", {"open-home"}}})),
            "Windows 任务栏菜单更新线程异常终止");
  // The lock the throwing rebuild held is usable again.
  writer = [](const std::string&, const jl::TaskList&) {
    return std::expected<void, std::string>();
  };
  EXPECT_EQ(json_text(call("replace_windows_jump_list_tasks", {{"actions", {"open-home"}}})),
            "null");
}

}  // namespace
}  // namespace quvo::shell
