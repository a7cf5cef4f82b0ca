// The framework's plugins, in the order the application sets them up: single instance,
// URL opener, process restart, native HTTP, updater.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/plugin.h"
#include "single_instance/hand_over_payload.h"

namespace quvo::plugins {

// Runs on the main thread of the running process for each later launch.
using OnSecondInstance = std::function<void(framework::AppHandle&, const HandOver&)>;

// `before_hand_over_exit` runs in a later launch just before it ends after the hand-over.
std::vector<std::unique_ptr<framework::Plugin>> make_framework_plugins(
    OnSecondInstance on_second_instance, std::function<void()> before_hand_over_exit = {});

}  // namespace quvo::plugins
