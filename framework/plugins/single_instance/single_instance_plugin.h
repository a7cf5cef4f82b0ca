// The single-instance plugin: the hand-over's framework side.
#pragma once

#include "framework_plugins.h"
#include "single_instance/single_instance.h"

namespace quvo::plugins {

class SingleInstancePlugin final : public framework::Plugin {
 public:
  // `before_hand_over_exit` runs in a later launch just before it ends, after handing over.
  explicit SingleInstancePlugin(OnSecondInstance callback,
                                std::function<void()> before_hand_over_exit = {});
  std::string_view name() const override { return "single-instance"; }
  // The hand-over happens here, before the toolkit and its engine are loaded.
  std::expected<void, std::string> prepare(const framework::AppContext& context,
                                           framework::SetupControl& control) override;
  // Only binds the running application to later launches' hand-overs.
  std::expected<void, std::string> setup(framework::AppHandle& app,
                                         framework::SetupControl& control) override;
  void before_restart() override;

 private:
  OnSecondInstance callback_;
  std::function<void()> before_hand_over_exit_;
  std::unique_ptr<SingleInstanceGuard> guard_;
  framework::AppHandle* app_ = nullptr;
};

}  // namespace quvo::plugins
