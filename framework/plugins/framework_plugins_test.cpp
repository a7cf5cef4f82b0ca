/*
 * Runs the framework's plugins behind the real dispatcher, with a fake application that records
 * restarts and exits instead of doing them. One fixture grants two operations, to show what the
 * capability set and the opener's scope refuse; the other grants every operation, so that bad
 * arguments get past the capability check and the handlers have to reject them. In both, a test
 * calls `invoke`, which sends a request through the dispatcher and waits for the caught reply. The
 * plugins are kept in the fixture for as long as the dispatcher holds their operations.
 */
#include "framework_plugins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/core_operations.h"
#include "framework/dispatcher.h"
#include "framework/testing/fake_app.h"

namespace quvo::plugins {
namespace {

using framework::Json;
using framework::testing::FakeApp;
using framework::testing::rejection;
using framework::testing::ReplyCatcher;

TEST(FrameworkPlugins, AreSetUpInTheFixedOrder) {
  // Strings rather than views: the plugins that own the names are gone once the loop ends.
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
  // Registers all the plugins' operations but grants only two, so a refusal of the others comes
  // from the capability check and not from an unknown name. The plugins' `setup` is not run here.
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
      // Keeps the plugin alive after the loop, since its operations now sit in the dispatcher.
      plugins_.push_back(std::move(plugin));
    }
  }
  framework::InvokeResult invoke(std::string command, std::string label,
                                 Json args = Json::object()) {
    // An operation may answer from another thread, so the reply is waited for rather than read
    // straight after dispatch.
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

// "main" holds the grant for open_url, so these calls reach the opener, and the text of the error
// shows that its scope refused them. The scope has only http and https patterns.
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

// Four calls, one of them granted. The fake counts the restart and returns, which the operation
// answers with an error, so the count and not the reply proves that it ran. "mainx" shows that a
// label has to match whole and not just begin with "main". The restart count is still 1 after that
// refusal.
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

// Every operation a page can reach, behind the real dispatcher with everything granted, as a
// hostile page would call them.
class HostileCalls : public ::testing::Test {
 protected:
  // The order matters: the operations are gathered first, their names are then read to build the
  // grants, and only after that are they moved into the dispatcher. Moving them earlier would
  // leave empty names to grant.
  HostileCalls() {
    framework::AppContext context;
    context.package.version.text = "0.2.4";
    context.http_allow_list = {framework::UrlPattern::parse("http://*/admin/*").value()};
    context.opener_scope = {framework::UrlPattern::parse("https://*").value()};
    std::vector<std::pair<std::string, std::vector<framework::Operation>>> all;
    all.emplace_back("app", framework::app_operations());
    all.emplace_back("event", framework::event_operations(hub_));
    all.emplace_back("window", framework::window_operations());
    app_ = std::make_unique<FakeApp>(context);
    app_->add_window("login");
    app_->add_window("main", false);
    for (auto& plugin : make_framework_plugins(nullptr)) {
      // Single instance is not set up, but its operations are still gathered below like those of
      // the others.
      if (plugin->name() != "single-instance") {
        framework::SetupControl control;
        EXPECT_TRUE(plugin->setup(*app_, control));
      }
      all.emplace_back(std::string(plugin->name()), plugin->operations());
      plugins_.push_back(std::move(plugin));
    }
    framework::Capability everything{"everything", {"login", "main"}, {}};
    for (auto& [plugin, operations] : all) {
      for (auto& op : operations)
        everything.operations.insert("plugin:" + plugin + "|" + op.name);
    }
    capabilities_ = framework::CapabilitySet({everything});
    dispatcher_ = std::make_unique<framework::InvokeDispatcher>(capabilities_, nullptr);
    for (auto& [plugin, operations] : all) {
      for (auto& op : operations)
        EXPECT_TRUE(dispatcher_->add_operation(plugin, std::move(op)));
    }
  }
  // The runtime's tasks use the plugins: it ends first.
  ~HostileCalls() override { app_.reset(); }
  // The caller is always "main", one of the two labels the capability covers.
  framework::InvokeResult invoke(std::string command, framework::InvokeBody body,
                                 framework::Headers headers = {}) {
    ReplyCatcher catcher;
    dispatcher_->dispatch(
        *app_,
        framework::InvokeRequest{std::move(command), "main", std::move(body), std::move(headers)},
        catcher.responder());
    return catcher.wait();
  }

  // Members are destroyed in reverse order, so the hub given to the event operations and the
  // capability set given to the dispatcher both outlive the dispatcher. The application is the
  // exception, as the destructor resets it before the rest.
  framework::EventHub hub_;
  framework::CapabilitySet capabilities_;
  std::unique_ptr<FakeApp> app_;
  std::unique_ptr<framework::InvokeDispatcher> dispatcher_;
  std::vector<std::unique_ptr<framework::Plugin>> plugins_;
};

TEST_F(HostileCalls, EachIsRejectedAndTheShellGoesOn) {
  const std::string url = "http://127.0.0.1:1/admin/x";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // FF can start no UTF-8 sequence, and C3 needs a continuation byte but is followed by "(".
  const std::string not_utf8 = "\xFF\xC3(";
  struct Case {
    std::string command;
    framework::InvokeBody body;
    framework::Headers headers = {};
  };
  // The length 20 keeps the zero byte and the "x" after "plugin:app|version", which is 18
  // characters; without it the string would end at the zero and name a real operation. The value
  // 1e300 is a whole number but far beyond any 64-bit integer, so a range check has to catch it
  // and not a test for fractions. The last x-quvo-fetch header decodes to well-formed JSON whose
  // method is an array, while the two before it hold broken percent escapes.
  std::vector<Case> cases = {
      // Names no handler has, not UTF-8 either.
      {not_utf8, Json::object()},
      {"plugin:http|" + not_utf8, Json::object()},
      {std::string("plugin:app|version\0x", 20), Json::object()},
      // Wrong types in the fetch metadata.
      {"plugin:http|fetch", Json{{"url", url}, {"method", 7}}},
      {"plugin:http|fetch", Json{{"url", url}, {"redirect", true}}},
      {"plugin:http|fetch", Json{{"url", url}, {"credentials", Json::array()}}},
      {"plugin:http|fetch", Json{{"url", url}, {"headers", Json::array({Json::array({1, 2})})}}},
      {"plugin:http|fetch", Json{{"url", Json::object()}}},
      {"plugin:http|fetch", Json{{"url", url + not_utf8}}},
      {"plugin:http|fetch", framework::Bytes{'x'}, {{"x-quvo-fetch", "%7B%ZZ"}}},
      {"plugin:http|fetch", framework::Bytes{'x'}, {{"x-quvo-fetch", "%2B%+f"}}},
      {"plugin:http|fetch",
       framework::Bytes{'x'},
       {{"x-quvo-fetch", "%7B%22url%22%3A%22" + url + "%22%2C%22method%22%3A%5B%5D%7D"}}},
      // Request ids that are no ids.
      {"plugin:http|fetch_send", Json{{"rid", -1}}},
      {"plugin:http|fetch_send", Json{{"rid", nan}}},
      {"plugin:http|fetch_send", Json{{"rid", inf}}},
      {"plugin:http|fetch_send", Json{{"rid", 1e300}}},
      {"plugin:http|fetch_send", Json{{"rid", 1.5}}},
      {"plugin:http|fetch_send", Json{{"rid", "1"}}},
      {"plugin:http|fetch_read_body", Json{{"rid", -1e300}}},
      {"plugin:http|fetch_cancel", Json{{"rid", nan}}},
      {"plugin:http|fetch_cancel_body", Json::object()},
      {"plugin:updater|check", Json{{"timeout", nan}}},
      {"plugin:updater|check", Json{{"timeout", 1e300}}},
      {"plugin:updater|download", Json{{"rid", -7}}},
      {"plugin:updater|install", Json{{"rid", nan}}},
      {"plugin:updater|download_and_install", Json{{"rid", 1e300}}},
      {"plugin:updater|download", framework::Bytes{1, 2}},
      // The other plugins' and the framework's own arguments.
      {"plugin:opener|open_url", Json{{"url", 7}}},
      {"plugin:opener|open_url", Json{{"url", "https://h/" + not_utf8}}},
      {"plugin:event|emit", Json{{"event", 7}}},
      {"plugin:event|emit", Json{{"event", not_utf8}}},
      {"plugin:event|emit_to", Json{{"target", 7}, {"event", "quvo:x"}}},
      {"plugin:event|listen", Json{{"event", "quvo:x"}, {"eventId", -1}}},
      {"plugin:event|listen", Json{{"event", "quvo:x"}, {"eventId", nan}}},
      {"plugin:event|listen", Json{{"event", "quvo:x"}, {"eventId", 1e300}}},
      {"plugin:event|listen", Json{{"event", "quvo:x"}, {"eventId", 2.5}}},
      {"plugin:event|unlisten", Json{{"eventId", "1"}}},
      {"plugin:window|show", Json{{"label", 7}}},
      {"plugin:window|is_visible", Json{{"label", not_utf8}}},
      {"plugin:window|close", Json{{"force", "yes"}}},
  };
  for (auto& c : cases) {
    // Built before the case's parts are moved away. The replace handler is needed because some
    // commands are not UTF-8, and a strict dump would throw on them.
    const std::string what = Json(c.command).dump(-1, ' ', false, Json::error_handler_t::replace);
    auto result = invoke(c.command, std::move(c.body), std::move(c.headers));
    ASSERT_FALSE(result) << what;
    // What goes back to the page serialises, whatever the page sent.
    EXPECT_NO_THROW((void)result.error().value.dump(-1, ' ', false, Json::error_handler_t::replace))
        << what;
  }
  // Still answering, and nothing was started on the way.
  auto version = invoke("plugin:app|version", Json::object());
  // Stops the test here on a rejection, since the next line dereferences the result.
  ASSERT_TRUE(version);
  EXPECT_EQ(std::get<Json>(*version), "0.2.4");
  EXPECT_TRUE(app_->exit_codes.empty());
  EXPECT_EQ(app_->restarts, 0);
}

// The fixture sets the app's version to "0.2.4", so the two operations can be told apart. The last
// check holds only while kFrameworkVersion differs from that text; if they ever become equal,
// change the fixture's version.
TEST_F(HostileCalls, FrameworkVersionIsTheFrameworksOwn) {
  auto version = invoke("plugin:app|framework_version", Json::object());
  ASSERT_TRUE(version);
  EXPECT_EQ(std::get<Json>(*version), framework::kFrameworkVersion);
  EXPECT_NE(std::get<Json>(*version), "0.2.4") << "the app's version is plugin:app|version";
}

}  // namespace
}  // namespace quvo::plugins
