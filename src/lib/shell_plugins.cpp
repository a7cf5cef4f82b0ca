#include "src/lib/shell_plugins.h"

#include "framework/plugins/framework_plugins.h"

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

void on_second_instance(framework::AppHandle& app, const plugins::HandOver&) {
  framework::WindowHandle* window = window_to_raise(app);
  if (window == nullptr)
    return;
  // Focus goes only to a shown window, and a minimised one is shown only once restored.
  window->unminimize();
  window->show();
  window->set_focus();
}

std::vector<std::unique_ptr<framework::Plugin>> make_shell_plugins() {
  return plugins::make_framework_plugins(on_second_instance);
}

}  // namespace quvo::shell
