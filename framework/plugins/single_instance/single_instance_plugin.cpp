// Single instance as a plugin: prepared first, so a later launch hands over and ends before
// anything else exists, the toolkit and its engine included.
#include "single_instance/single_instance_plugin.h"

#include <cstdio>

namespace quvo::plugins {

SingleInstancePlugin::SingleInstancePlugin(OnSecondInstance callback,
                                           std::function<void()> before_hand_over_exit)
    : callback_(std::move(callback)), before_hand_over_exit_(std::move(before_hand_over_exit)) {}

std::expected<void, std::string> SingleInstancePlugin::prepare(const framework::AppContext& context,
                                                               framework::SetupControl& control) {
  // Hand-overs are read by the event loop, which runs only once the application is set up.
  auto outcome = acquire_single_instance(context.package.identifier, current_launch(),
                                         [this](const HandOver& hand_over) {
                                           if (callback_ && app_ != nullptr)
                                             callback_(*app_, hand_over);
                                         });
  if (!outcome) {
    // Without the hand-over this process still works; it is just not the only one.
    std::fprintf(stderr, "single instance unavailable: %s\n", outcome.error().c_str());
    return {};
  }
  switch (outcome->role) {
    case SingleInstanceOutcome::Role::kHandedOver:
      if (before_hand_over_exit_)
        before_hand_over_exit_();
      control.end_process(0);
      break;
    case SingleInstanceOutcome::Role::kPrimary:
      guard_ = std::move(outcome->guard);
      break;
    case SingleInstanceOutcome::Role::kRunOn:
      break;
  }
  return {};
}

std::expected<void, std::string> SingleInstancePlugin::setup(framework::AppHandle& app,
                                                             framework::SetupControl&) {
  app_ = &app;
  return {};
}

void SingleInstancePlugin::before_restart() {
  // The new process must become the running one, not hand over to this one.
  if (guard_)
    guard_->release();
}

}  // namespace quvo::plugins
