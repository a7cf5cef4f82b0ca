// The plugins the shell installs, in the order they are set up.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "framework/app_handle.h"
#include "framework/plugin.h"
#include "single_instance/hand_over_payload.h"

namespace quvo::shell {

// Single instance, URL opener, process control, native HTTP, updater; each is added here as it
// is built. `before_hand_over_exit` runs in a later launch just before it ends.
std::vector<std::unique_ptr<framework::Plugin>> make_shell_plugins(
    std::function<void()> before_hand_over_exit = {});

inline constexpr char kJumpListActionQueuedEvent[] = "quvo:windows-jump-list-action-queued";

// The running process's answer to a later launch: queue its jump-list action and tell `main`,
// then bring a window to the front. Main thread.
void on_second_instance(framework::AppHandle& app, const plugins::HandOver& launch);

}  // namespace quvo::shell
