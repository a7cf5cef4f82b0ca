// The start-up order both targets share, from the application context to the built
// application; the platform's own steps sit behind StartupPlatform.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/builder.h"
#include "jump_list_state.h"
#include "runtime_selection.h"

namespace quvo::shell {

class StartupPlatform {
 public:
  virtual ~StartupPlatform() = default;
  // Windows gives the process its AppUserModelID (a failure is printed there); Linux has none.
  virtual void set_app_user_model_id(const std::string& app_id) = 0;
  virtual std::vector<jump_list::OsString> own_arguments() = 0;
  virtual jump_list::JumpListWriter jump_list_writer() = 0;
  // Windows chooses the WebView2 runtime before any window exists; Linux's engine is the
  // system's WebKitGTK, so it has no choice to make.
  virtual std::optional<webview2::RuntimeBoot> select_webview2_runtime() = 0;
  // At the first ready event, with the boot the choice returned.
  virtual void promote_runtime_on_ready(framework::AppHandle& app, webview2::RuntimeBoot boot) = 0;
  // In a later launch that ends in the hand-over: undoes what its choice recorded.
  virtual void withdraw_boot_attempt(const webview2::RuntimeBoot& boot) = 0;
  // `before_hand_over_exit` runs in a later launch just before it ends.
  virtual std::vector<std::unique_ptr<framework::Plugin>> plugins(
      std::function<void()> before_hand_over_exit) = 0;
  // Sets the plugins up; a second launch ends the process in here.
  virtual std::expected<std::unique_ptr<framework::App>, std::string> build(
      framework::AppBuilder builder, const framework::AppContext& context) = 0;
  // One line on standard error (without its line feed).
  virtual void print_error(std::string_view line) = 0;
};

struct StartedApplication {
  std::unique_ptr<framework::App> app;
  // The run-loop hook: owns the runtime choice and hands it to promotion on the first ready
  // event, once; every other event keeps the framework's default handling.
  framework::RunEventHook hook;
};

// AppUserModelID, the start-up jump-list action and the state, the runtime choice, the builder
// with the state, the command handler and the plugins, the build, then the clearing of stale
// tasks (a failure is printed and start-up goes on). Fails only when the application cannot be
// built. `platform` must outlive the returned hook.
std::expected<StartedApplication, std::string> start_application(
    const framework::AppContext& context, StartupPlatform& platform);

}  // namespace quvo::shell
