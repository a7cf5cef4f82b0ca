/*
 * Checks how a running application answers a later launch, using a fake application whose windows
 * record the calls made on them. The first tests register no jump-list state, so only the raising
 * of a window is exercised. The later ones register one and also compare the emitted event with
 * the action that the pending command reports through command_dispatcher.
 */
#include "src/lib/shell_plugins.h"

#include <gtest/gtest.h>

#include "framework/testing/fake_app.h"
#include "jump_list_state.h"
#include "src/lib/command_dispatcher.h"

namespace quvo::shell {
namespace {

using framework::Json;
using framework::testing::FakeApp;

TEST(SecondLaunch, RaisesTheVisibleMainWindowElseTheSignInWindow) {
  const std::vector<std::string> raised = {"unminimize", "show", "set_focus"};
  struct Case {
    const char* name;
    std::optional<bool> main_visible;  // nullopt: no such window
    std::optional<bool> login_visible;
    const char* expected;  // the raised window, or "" for none
  };
  // Visibility decides first, so `main` wins when both are on screen. With neither visible the
  // fallback asks for `login` alone, which is why a hidden `main` without a sign-in window raises
  // nothing.
  const Case cases[] = {
      {"signed in", true, false, "main"},
      {"both on screen", true, true, "main"},
      {"signed out", false, true, "login"},
      {"both hidden", false, false, "login"},
      {"only a hidden main", false, std::nullopt, ""},
      {"only a visible main", true, std::nullopt, "main"},
      {"no windows", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    // An engaged optional holding false adds a hidden window, while nullopt adds none at all.
    if (c.main_visible)
      app.add_window("main", *c.main_visible);
    if (c.login_visible)
      app.add_window("login", *c.login_visible);
    on_second_instance(app, {.arguments = {"/opt/quvo-admin"}, .working_directory = "/"});
    // Every window is compared, so a call on the one that should be left alone fails the case too.
    for (auto& [label, window] : app.windows) {
      EXPECT_EQ(window.calls, label == c.expected ? raised : std::vector<std::string>{}) << label;
    }
  }
}

TEST(SecondLaunch, AMinimisedMainWindowIsRestoredBeforeItIsShownAndFocused) {
  FakeApp app;
  app.add_window("main");
  app.add_window("login", false);
  app.windows.at("main").minimize();
  // Drops whatever the set-up recorded, leaving only the calls made by on_second_instance to
  // compare.
  app.windows.at("main").calls.clear();
  on_second_instance(app, {});
  EXPECT_FALSE(app.windows.at("main").is_minimized());
  EXPECT_EQ(app.windows.at("main").calls,
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(app.windows.at("login").calls.empty());
}

// The application finds its state by type, so the entry is keyed by the state's typeid. The
// returned pointer shares that state, which lets a test queue actions directly.
std::shared_ptr<jump_list::WindowsJumpListState> manage_jump_list_state(FakeApp& app) {
  auto state = jump_list::create_jump_list_state("com.quvo.admin", std::nullopt);
  app.states[typeid(jump_list::WindowsJumpListState)] = std::any(state);
  return state;
}

// An action is already pending as id "1" in each case. An accepted launch replaces it with id "2"
// and emits one event; a launch with no action, two jump-list arguments or an unknown action
// leaves the first in place and emits nothing.
TEST(SecondLaunch, QueuesOneJumpListActionAndTellsMainBeforeTheRaise) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool main_visible;
    std::optional<std::string> queued;  // the event's payload, or nullopt for no event
    const char* raised;
  };
  const Case cases[] = {
      {"no argument, signed in", {"/opt/quvo-admin"}, true, std::nullopt, "main"},
      {"open-quotes, signed in",
       {"/opt/quvo-admin", "--quvo-jump-list=open-quotes"},
       true,
       R"({"id":"2","action":"open-quotes"})",
       "main"},
      {"open-quotes, signed out",
       {"/opt/quvo-admin", "--quvo-jump-list=open-quotes"},
       false,
       R"({"id":"2","action":"open-quotes"})",
       "login"},
      {"two jump-list arguments",
       {"/opt/quvo-admin", "--quvo-jump-list=open-quotes", "--quvo-jump-list=open-home"},
       true,
       std::nullopt,
       "main"},
      {"unknown action",
       {"/opt/quvo-admin", "--quvo-jump-list=login"},
       false,
       std::nullopt,
       "login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeApp app;
    app.add_window("main", c.main_visible);
    // Exactly one of the two windows is visible, so the expected raise is never ambiguous.
    app.add_window("login", !c.main_visible);
    auto state = manage_jump_list_state(app);
    state->queue(jump_list::WindowsJumpListAction::open_home);  // unacknowledged, id "1"
    on_second_instance(app, {.arguments = c.arguments, .working_directory = "/"});

    EXPECT_EQ(app.windows.at(c.raised).calls,
              (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    framework::testing::ReplyCatcher pending;
    command_dispatcher(app, {"get_pending_windows_jump_list_action", "main", Json::object(), {}},
                       pending.responder());
    const std::string pending_text = std::get<Json>(*pending.wait()).dump();
    if (!c.queued) {
      EXPECT_TRUE(app.emitted.empty());
      EXPECT_EQ(pending_text, Json::parse(R"({"id":"1","action":"open-home"})").dump());
      continue;
    }
    ASSERT_EQ(app.emitted.size(), 1u);
    // The event is addressed to `main` even in the signed-out case, where that window is hidden
    // and `login` is raised.
    EXPECT_EQ(app.emitted[0].target, "main");
    EXPECT_EQ(app.emitted[0].event, "quvo:windows-jump-list-action-queued");
    EXPECT_EQ(app.emitted[0].payload, Json::parse(*c.queued));
    EXPECT_EQ(pending_text, Json::parse(*c.queued).dump());
  }
}

// The exception from the emit is swallowed after the action has been queued, so the pending
// command still reports it and the window still comes forward. The id is "1" because nothing was
// queued before.
TEST(SecondLaunch, AFailedEventStillQueuesAndRaises) {
  FakeApp app;
  app.add_window("main");
  app.add_window("login", false);
  auto state = manage_jump_list_state(app);
  app.emit_to_fails = true;
  on_second_instance(app, {.arguments = {"/opt/quvo-admin", "--quvo-jump-list=search-orders"},
                           .working_directory = "/"});
  EXPECT_EQ(app.windows.at("main").calls,
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  framework::testing::ReplyCatcher pending;
  command_dispatcher(app, {"get_pending_windows_jump_list_action", "main", Json::object(), {}},
                     pending.responder());
  EXPECT_EQ(std::get<Json>(*pending.wait()), Json::parse(R"({"id":"1","action":"search-orders"})"));
}

}  // namespace
}  // namespace quvo::shell
