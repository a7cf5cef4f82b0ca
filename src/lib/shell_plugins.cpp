#include "src/lib/shell_plugins.h"

#include "framework/plugins/framework_plugins.h"
#include "jump_list_state.h"

namespace quvo::shell {
namespace {

// `main` while it is on screen, else `login` even when hidden: a signed-out operator gets the
// sign-in window back.
framework::WindowHandle* window_to_raise(framework::AppHandle& app) {
  for (const char* label : {"main", "login"}) {
    framework::WindowHandle* window = app.window(label);
    if (window != nullptr && window->is_visible())
      return window;
  }
  return app.window("login");
}

}  // namespace

void on_second_instance(framework::AppHandle& app, const plugins::HandOver& launch) {
  // The state is registered before any plugin is set up; without it only the raise happens.
  if (auto* state = app.state<jump_list::WindowsJumpListState>()) {
    if (auto queued = jump_list::queue_jump_list_action_from_args(*state, launch.arguments)) {
      // A lost event is no loss: the console also finds the action through the pending command.
      try {
        app.emit_to("main", kJumpListActionQueuedEvent,
                    jump_list::serialize_pending_jump_list_action(*queued));
      } catch (...) {
      }
    }
  }
  framework::WindowHandle* window = window_to_raise(app);
  if (window == nullptr)
    return;
  // Focus goes only to a shown window, and a minimised one is shown only once restored.
  window->unminimize();
  window->show();
  window->set_focus();
}

std::vector<std::unique_ptr<framework::Plugin>> make_shell_plugins(
    std::function<void()> before_hand_over_exit) {
  return plugins::make_framework_plugins(on_second_instance, std::move(before_hand_over_exit));
}

}  // namespace quvo::shell
