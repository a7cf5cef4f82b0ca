// The single-instance plugin: the hand-over's framework side.
#pragma once

#include "framework_plugins.h"
#include "single_instance/single_instance.h"

namespace quvo::plugins {

class SingleInstancePlugin final : public framework::Plugin {
 public:
  explicit SingleInstancePlugin(OnSecondInstance callback);
  std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> setup(framework::AppHandle& app,
                                         framework::SetupControl& control) override;
  void before_restart() override;

 private:
  OnSecondInstance callback_;
  std::unique_ptr<SingleInstanceGuard> guard_;
};

}  // namespace quvo::plugins
