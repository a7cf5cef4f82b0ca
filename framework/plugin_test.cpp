/*
 * Checks prepare_plugins with scripted plugins that succeed, fail, throw or ask to end the
 * process. Each writes to a shared journal when it is prepared, so a test can compare both the
 * error that came back and which plugins had their turn before the walk stopped. The ending case
 * needs a child process, because the call does not return there.
 */
#include "framework/plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace quvo::framework {
namespace {

struct Preparation {
  std::string name;
  // A case that gives just a name gets `fine`.
  enum { fine, fails, throws, ends } outcome = fine;
};

class PreparingPlugin final : public Plugin {
 public:
  PreparingPlugin(Preparation how, std::vector<std::string>& journal)
      : how_(std::move(how)), journal_(journal) {}
  std::string_view name() const override { return how_.name; }
  std::expected<void, std::string> prepare(const AppContext& context,
                                           SetupControl& control) override {
    // Written before the outcome is chosen, so a plugin that fails or throws is in the journal
    // too: in the throw case "opener" appears, while "http" after it does not.
    journal_.push_back(how_.name + " for " + context.package.identifier);
    switch (how_.outcome) {
      case Preparation::fine:
        return {};
      case Preparation::fails:
        return std::unexpected("no lock");
      case Preparation::throws:
        throw std::runtime_error("broken");
      case Preparation::ends:
        control.end_process(0);
        return {};
    }
    return {};
  }

 private:
  Preparation how_;
  // Borrowed: the journal must outlive the plugins, so the tests declare it first.
  std::vector<std::string>& journal_;
};

std::vector<std::unique_ptr<Plugin>> plugins_of(const std::vector<Preparation>& list,
                                                std::vector<std::string>& journal) {
  std::vector<std::unique_ptr<Plugin>> plugins;
  for (const auto& how : list)
    plugins.push_back(std::make_unique<PreparingPlugin>(how, journal));
  return plugins;
}

AppContext context() {
  AppContext context;
  context.package.identifier = "com.quvo.admin";
  return context;
}

TEST(PreparePlugins, RunInOrderAndTheFirstFailureNamesItsPluginAndStops) {
  struct Case {
    const char* name;
    std::vector<Preparation> plugins;
    std::optional<std::string> error;
    std::vector<std::string> prepared;
  };
  const Case cases[] = {
      {"all fine",
       {{"single-instance"}, {"opener"}},
       std::nullopt,
       {"single-instance for com.quvo.admin", "opener for com.quvo.admin"}},
      {"a failure",
       {{"single-instance", Preparation::fails}, {"opener"}},
       "plugin single-instance: no lock",
       {"single-instance for com.quvo.admin"}},
      {"a throw stops at the barrier",
       {{"single-instance"}, {"opener", Preparation::throws}, {"http"}},
       "plugin opener: preparation threw: broken",
       {"single-instance for com.quvo.admin", "opener for com.quvo.admin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> journal;
    auto prepared = prepare_plugins(plugins_of(c.plugins, journal), context());
    EXPECT_EQ(prepared ? std::nullopt : std::optional(prepared.error()), c.error);
    EXPECT_EQ(journal, c.prepared);
  }
}

TEST(PreparePluginsDeathTest, APluginThatEndsTheProcessEndsItBeforeTheNextOne) {
#ifdef _WIN32
  GTEST_SKIP() << "a death test re-runs the whole binary, slow under Wine; the code is shared";
#endif
  // std::exit(3) is reached only if prepare_plugins returns, so status 0 shows that the plugin's
  // own code ended the child.
  EXPECT_EXIT(
      {
        std::vector<std::string> journal;
        auto plugins = plugins_of({{"single-instance", Preparation::ends}, {"never"}}, journal);
        (void)prepare_plugins(plugins, context());
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quvo::framework
