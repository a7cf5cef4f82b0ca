/*
 * Runs start_application against a platform that performs nothing real and writes each step as a
 * line of text. The tests compare those lines to pin the order of start-up, what had been
 * registered by the time of the build, and what follows a failure. The fake build consumes the
 * builder and moves its states into a fake application, so the clearing of stale tasks and the
 * ready hook work on the same state. Ready events and the hand-over are triggered by the tests
 * themselves.
 */
#include "src/lib/startup.h"

#include <gtest/gtest.h>

#include "framework/testing/fake_app.h"

namespace quvo::shell {
namespace {

using framework::testing::FakeApp;
namespace jl = jump_list;
using framework::Json;

#ifdef _WIN32
// Pastes an L prefix onto the literal, because arguments are wide strings on Windows. It therefore
// takes only a string literal, not a variable.
#define OS(text) L##text
#else
#define OS(text) text
#endif

// Stands in for a real plugin by name only; the fake build lists the names and does not run setup.
class NamedPlugin final : public framework::Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> setup(framework::AppHandle&, framework::SetupControl&) override {
    return {};
  }

 private:
  std::string name_;
};

class BuiltApp final : public framework::App {
 public:
  framework::AppHandle& handle() override { return handle_; }
  // Returns at once and ignores the hook, so a test that wants events has to call the hook itself.
  int run(framework::RunEventHook) override { return 0; }
  FakeApp handle_;
};

// Records every platform step in order, with what the shared routine had made by then.
class RecordingStartup final : public StartupPlatform {
 public:
  void set_app_user_model_id(const std::string& app_id) override {
    steps.push_back("app user model id " + app_id);
  }
  std::vector<jl::OsString> own_arguments() override {
    steps.push_back("arguments");
    return arguments;
  }
  jl::JumpListWriter jump_list_writer() override {
    // The step is recorded when the writer runs, not when it is handed out, so its line appears
    // after the build. The lambda keeps a pointer to this object, which must outlive the jump-list
    // state.
    return [this](const std::string& app_id, const jl::TaskList& tasks) {
      steps.push_back("write " + app_id + " with " + std::to_string(tasks.size()) + " tasks");
      return writer_result;
    };
  }
  std::optional<webview2::RuntimeBoot> select_webview2_runtime() override {
    steps.push_back("runtime choice");
    return boot;
  }
  void promote_runtime_on_ready(framework::AppHandle&, webview2::RuntimeBoot taken) override {
    steps.push_back("promote " + (taken.selection ? taken.selection->version : "nothing"));
  }
  void withdraw_boot_attempt(const webview2::RuntimeBoot& held) override {
    steps.push_back("withdraw " + (held.selection ? held.selection->version : "nothing"));
  }
  std::vector<std::unique_ptr<framework::Plugin>> plugins(
      std::function<void()> before_hand_over_exit) override {
    // Held until build, which decides whether this launch plays the one that hands over.
    before_exit = std::move(before_hand_over_exit);
    std::vector<std::unique_ptr<framework::Plugin>> all;
    for (const char* name : {"single-instance", "opener", "process", "http", "updater"})
      all.push_back(std::make_unique<NamedPlugin>(name));
    return all;
  }
  std::expected<std::unique_ptr<framework::App>, std::string> build(
      framework::AppBuilder builder, const framework::AppContext&) override {
    auto parts = std::move(builder).into_parts();
    std::string step = "build:";
    for (const auto& plugin : parts.plugins)
      step.append(" ").append(plugin->name());
    step += parts.command_handler ? ", handler" : ", no handler";
    auto app = std::make_unique<BuiltApp>();
    // Without this move the lookup below would find no state, and start_application would skip the
    // clearing.
    app->handle_.states = std::move(parts.states);
    auto* state = app->handle_.state<jl::WindowsJumpListState>();
    auto pending = state ? state->pending() : std::nullopt;
    step += !state    ? ", no state"
            : pending ? ", pending " + jl::serialize_pending_jump_list_action(*pending).dump()
                      : ", nothing pending";
    steps.push_back(step);
    // A real later launch ends its process during the build. Here the callback runs and the build
    // carries on, so the test can look at the steps afterwards.
    if (hand_over && before_exit)
      before_exit();
    // Tested after the step is recorded, so a failed build still shows up in `steps`.
    if (!build_error.empty())
      return std::unexpected(build_error);
    return app;
  }
  void print_error(std::string_view line) override {
    steps.push_back(std::string("stderr ").append(line));
  }

  std::vector<jl::OsString> arguments = {OS("/opt/quvo-admin")};
  // Empty means the platform made no runtime choice, as on Linux.
  std::optional<webview2::RuntimeBoot> boot;
  bool hand_over = false;
  std::function<void()> before_exit;
  std::expected<void, std::string> writer_result;
  std::string build_error;
  std::vector<std::string> steps;
};

framework::AppContext context() {
  framework::AppContext context;
  context.package.identifier = "com.quvo.admin";
  return context;
}

// The start-up action is already pending in the build step, before any window could ask for it.
// The write with 0 tasks is the clearing, and it comes last.
TEST(StartUp, RunsItsStepsInOrderAndHoldsTheStartUpActionBeforeAnyWindow) {
  RecordingStartup platform;
  platform.arguments = {OS("/opt/quvo-admin"), OS("--quvo-jump-list=open-home")};
  auto app = start_application(context(), platform);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(platform.steps,
            (std::vector<std::string>{
                "app user model id com.quvo.admin",
                "arguments",
                "runtime choice",
                "build: single-instance opener process http updater, handler, pending " +
                    Json::parse(R"({"id":"1","action":"open-home"})").dump(),
                "write com.quvo.admin with 0 tasks",
            }));
  EXPECT_TRUE(app->app->handle().window_labels().empty());
}

// The argument is given twice here, and a repeated jump-list argument counts as none, even when
// both name the same action.
TEST(StartUp, WithoutAJumpListArgumentNothingIsPending) {
  RecordingStartup platform;
  platform.arguments = {OS("/opt/quvo-admin"), OS("--quvo-jump-list=open-home"),
                        OS("--quvo-jump-list=open-home")};
  ASSERT_TRUE(start_application(context(), platform));
  EXPECT_EQ(platform.steps.at(3),
            "build: single-instance opener process http updater, handler, "
            "nothing pending");
}

TEST(StartUp, AFailedClearingPrintsOneLineAndStartUpGoesOn) {
  RecordingStartup platform;
  platform.writer_result = std::unexpected("Not implemented (0x80004001)");
  auto app = start_application(context(), platform);
  ASSERT_TRUE(app);
  EXPECT_EQ(platform.steps.back(),
            "stderr failed to clear stale Windows Jump List tasks: Windows 任务栏菜单更新失败: "
            "Not implemented (0x80004001)");
  // The five regular steps plus the printed line; the attempted write is still recorded before it.
  EXPECT_EQ(platform.steps.size(), 6u);
}

TEST(StartUp, ABuildFailureStopsBeforeTheClearing) {
  RecordingStartup platform;
  platform.build_error = "plugin http: setup failed";
  auto app = start_application(context(), platform);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin http: setup failed");
  // Application id, arguments, runtime choice and build. Neither a write nor a printed line
  // follows, as the error goes back to the caller instead.
  EXPECT_EQ(platform.steps.size(), 4u);
}

// Only the version matters to these tests, since it is what the promote and withdraw steps print.
webview2::RuntimeBoot boot_of(std::string version) {
  webview2::RuntimeBoot boot;
  boot.selection = webview2::RuntimeSelection{std::move(version), "runtime",
                                              webview2::RuntimeSelectionKind::candidate};
  return boot;
}

// The hook gives its choice away on the first ready event and is empty from then on. Events before
// that must not use it up, and a second ready must not promote again.
TEST(StartUp, TheReadyHookHandsTheRuntimeChoiceOverOnce) {
  struct Case {
    std::string name;
    std::optional<webview2::RuntimeBoot> boot;
    std::vector<std::string> after_events;
  };
  const Case cases[] = {
      {"a choice", boot_of("151.0.4129.101"), {"promote 151.0.4129.101"}},
      {"none: the hook does nothing", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStartup platform;
    platform.boot = c.boot;
    // The hook refers to `platform`, which is declared first and so is destroyed after `started`.
    auto started = start_application(context(), platform);
    ASSERT_TRUE(started);
    // Drops the start-up steps, so what remains comes from the hook alone.
    platform.steps.clear();
    FakeApp handle;
    using framework::RunEventKind;
    for (RunEventKind kind : {RunEventKind::window_event, RunEventKind::exit_requested,
                              RunEventKind::ready, RunEventKind::ready, RunEventKind::exit})
      started->hook(handle, framework::RunEvent{kind, "main", "", 0});
    EXPECT_EQ(platform.steps, c.after_events);
  }
}

// The withdrawal is entry 4, straight after the build step at 3, because the callback runs inside
// the build.
TEST(StartUp, ALaterLaunchWithdrawsItsBootAttemptBeforeItEnds) {
  RecordingStartup platform;
  platform.boot = boot_of("151.0.4129.101");
  platform.hand_over = true;
  ASSERT_TRUE(start_application(context(), platform));
  EXPECT_EQ(platform.steps.at(4), "withdraw 151.0.4129.101");

  // The callback still runs without a choice, but it finds nothing held and must not call the
  // platform.
  RecordingStartup without_choice;
  without_choice.hand_over = true;
  ASSERT_TRUE(start_application(context(), without_choice));
  for (const std::string& step : without_choice.steps)
    EXPECT_FALSE(step.starts_with("withdraw")) << step;
}

}  // namespace
}  // namespace quvo::shell
