// Building the application: managed state and plugin set-up, short of opening a display.
#include <gtest/gtest.h>

#include "framework/gtk_app_linux.h"

namespace quvo::framework {
namespace {

// Plugins hold this by reference and the app owns the plugins, so each test declares its journal
// before the app.
struct Journal {
  std::vector<std::string> setups;
};

class RecordingPlugin : public Plugin {
 public:
  // With neither failure nor end_code given, setup succeeds.
  RecordingPlugin(std::string name, Journal& journal, std::optional<std::string> failure = {},
                  std::optional<int> end_code = {})
      : name_(std::move(name)),
        journal_(journal),
        failure_(std::move(failure)),
        end_code_(end_code) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> setup(AppHandle& app, SetupControl& control) override {
    // Recorded before either early way out, so a plugin that fails still shows up in the journal.
    // The "+state" suffix proves that managed state can already be read during setup.
    journal_.setups.push_back(name_ + (app.state<int>() != nullptr ? "+state" : ""));
    if (end_code_)
      control.end_process(*end_code_);
    if (failure_)
      return std::unexpected(*failure_);
    return {};
  }
  std::vector<Operation> operations() override {
    // Each instance offers the same "ping", so two plugins sharing a name collide on the full
    // operation name.
    return {Operation::returning("ping", Runs::main_thread,
                                 [](AppHandle&, const InvokeRequest&) -> InvokeResult {
                                   return InvokeReply{Json("pong")};
                                 })};
  }

 private:
  std::string name_;
  Journal& journal_;
  std::optional<std::string> failure_;
  std::optional<int> end_code_;
};

AppBuilder::Parts parts_with(std::vector<std::unique_ptr<Plugin>> plugins) {
  AppBuilder::Parts parts;
  // The key is the plain type while the value is a shared_ptr to it; state<int>() in the plugin's
  // setup finds this entry.
  parts.states.emplace(std::type_index(typeid(int)), std::any(std::make_shared<int>(7)));
  parts.plugins = std::move(plugins);
  return parts;
}

TEST(AppBuilder, StateIsRegisteredOnce) {
  AppBuilder builder;
  EXPECT_TRUE(builder.manage(std::make_shared<int>(1)).has_value());
  EXPECT_TRUE(builder.manage(std::make_shared<std::string>("x")).has_value());
  // The type is the key, so a second int is refused although its value differs.
  EXPECT_FALSE(builder.manage(std::make_shared<int>(2)).has_value());
}

TEST(AppBuilder, PluginsAreSetUpInOrderAndAFailureStopsTheBuild) {
  Journal journal;
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<RecordingPlugin>("single-instance", journal));
  plugins.push_back(std::make_unique<RecordingPlugin>("opener", journal, "no handler"));
  plugins.push_back(std::make_unique<RecordingPlugin>("http", journal));
  GtkApp app(AppContext{}, parts_with(std::move(plugins)));
  auto result = app.setup_plugins();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "plugin opener: no handler");
  // The failing opener is listed and http is not: the set-up stopped at the first error.
  EXPECT_EQ(journal.setups, (std::vector<std::string>{"single-instance+state", "opener+state"}));
}

TEST(AppBuilder, PluginOperationsJoinTheCoreOnesAndNamesMustBeUnique) {
  Journal journal;
  std::vector<std::unique_ptr<Plugin>> plugins;
  plugins.push_back(std::make_unique<RecordingPlugin>("http", journal));
  plugins.push_back(std::make_unique<RecordingPlugin>("http", journal));
  GtkApp app(AppContext{}, parts_with(std::move(plugins)));
  auto result = app.setup_plugins();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "operation plugin:http|ping registered twice");
}

// The statement runs in a child process. Code 0 can only come from the first plugin's end_process;
// if setup_plugins returned, with or without the second plugin's failure, the child would exit
// with 3.
TEST(AppBuilderDeathTest, ASetupMayEndTheProcessBeforeLaterPlugins) {
  EXPECT_EXIT(
      {
        Journal journal;
        std::vector<std::unique_ptr<Plugin>> plugins;
        plugins.push_back(
            std::make_unique<RecordingPlugin>("single-instance", journal, std::nullopt, 0));
        plugins.push_back(std::make_unique<RecordingPlugin>("never", journal, "must not run"));
        GtkApp app(AppContext{}, parts_with(std::move(plugins)));
        (void)app.setup_plugins();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quvo::framework
