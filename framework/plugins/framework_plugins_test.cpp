#include "framework_plugins.h"

#include <gtest/gtest.h>

#include "framework/dispatcher.h"
#include "framework/testing/fake_app.h"

namespace quvo::plugins {
namespace {

using framework::Json;
using framework::testing::FakeApp;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;

TEST(FrameworkPlugins, AreSetUpInTheFixedOrder) {
  std::vector<std::string> names;
  for (const auto& plugin : make_framework_plugins(nullptr))
    names.emplace_back(plugin->name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"single-instance", "opener", "process", "http", "updater"}));
}

// The opener and process operations behind the real dispatcher with a capability set that
// grants what the app grants: a refused operation never reaches its plugin.
class DispatchedPlugins : public ::testing::Test {
 protected:
  DispatchedPlugins() {
    framework::AppContext context;
    context.opener_scope = {framework::UrlPattern::parse("http://*").value(),
                            framework::UrlPattern::parse("https://*").value()};
    context.capabilities = framework::CapabilitySet({framework::Capability{
        "default", {"login", "main"}, {"plugin:opener|open_url", "plugin:process|restart"}}});
    app_ = std::make_unique<FakeApp>(std::move(context));
    dispatcher_ =
        std::make_unique<framework::InvokeDispatcher>(app_->context().capabilities, nullptr);
    for (auto& plugin : make_framework_plugins(nullptr)) {
      for (auto& op : plugin->operations()) {
        EXPECT_TRUE(dispatcher_->add_operation(plugin->name(), std::move(op)));
      }
      plugins_.push_back(std::move(plugin));
    }
  }
  framework::InvokeResult invoke(std::string command, std::string label,
                                 Json args = Json::object()) {
    ReplyCatcher catcher;
    dispatcher_->dispatch(*app_,
                          framework::InvokeRequest{std::move(command), std::move(label), args, {}},
                          catcher.responder());
    return catcher.wait();
  }
  std::unique_ptr<FakeApp> app_;
  std::unique_ptr<framework::InvokeDispatcher> dispatcher_;
  std::vector<std::unique_ptr<framework::Plugin>> plugins_;
};

TEST_F(DispatchedPlugins, OpenUrlRefusesEverythingButWebLinks) {
  for (const char* url :
       {"mailto:ops@example.com", "tel:+86123", "file:///etc/passwd", "javascript:alert(1)",
        "quvo://localhost/index.html", "ftp://example.com/"}) {
    auto result = invoke("plugin:opener|open_url", "main", Json{{"url", url}});
    ASSERT_FALSE(result) << url;
    EXPECT_NE(rejection(result).find("outside the opener scope"), std::string::npos)
        << rejection(result);
  }
  EXPECT_FALSE(invoke("plugin:opener|open_url", "main", Json::object())) << "url is required";
}

TEST_F(DispatchedPlugins, RestartIsGrantedAndExitIsNot) {
  auto restarted = invoke("plugin:process|restart", "login");
  EXPECT_EQ(app_->restarts, 1);
  EXPECT_FALSE(restarted) << "a restart that returns has failed";
  auto exit = invoke("plugin:process|exit", "main");
  ASSERT_FALSE(exit);
  EXPECT_TRUE(app_->exit_codes.empty());
  auto other_window = invoke("plugin:process|restart", "mainx");
  ASSERT_FALSE(other_window);
  EXPECT_NE(rejection(other_window).find("not allowed"), std::string::npos);
  EXPECT_EQ(app_->restarts, 1);
  auto ungranted = invoke("plugin:updater|check", "main");
  ASSERT_FALSE(ungranted);
  EXPECT_NE(rejection(ungranted).find("not allowed"), std::string::npos);
}

}  // namespace
}  // namespace quvo::plugins
