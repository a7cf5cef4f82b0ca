#include "src/lib/shell_plugins.h"

#include <gtest/gtest.h>

#include "framework/testing/fake_app.h"

namespace quvo::shell {
namespace {

using framework::testing::FakeApp;

TEST(SecondLaunch, RaisesTheVisibleMainWindowElseTheSignInWindow) {
  const std::vector<std::string> raised = {"unminimize", "show", "set_focus"};
  struct Case {
    const char* name;
    std::optional<bool> main_visible;  // nullopt: no such window
    std::optional<bool> login_visible;
    const char* expected;  // the raised window, or "" for none
  };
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
    if (c.main_visible)
      app.add_window("main", *c.main_visible);
    if (c.login_visible)
      app.add_window("login", *c.login_visible);
    on_second_instance(app, {.arguments = {"/opt/quvo-admin"}, .working_directory = "/"});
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
  app.windows.at("main").calls.clear();
  on_second_instance(app, {});
  EXPECT_FALSE(app.windows.at("main").is_minimized());
  EXPECT_EQ(app.windows.at("main").calls,
            (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(app.windows.at("login").calls.empty());
}

}  // namespace
}  // namespace quvo::shell
