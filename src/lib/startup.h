// The start-up order both targets share, from the application context to the built
// application; the platform's own steps sit behind StartupPlatform.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/builder.h"
#include "jump_list_state.h"

namespace quvo::shell {

class StartupPlatform {
 public:
  virtual ~StartupPlatform() = default;
  // Windows gives the process its AppUserModelID (a failure is printed there); Linux has none.
  virtual void set_app_user_model_id(const std::string& app_id) = 0;
  virtual std::vector<jump_list::OsString> own_arguments() = 0;
  virtual jump_list::JumpListWriter jump_list_writer() = 0;
  virtual std::vector<std::unique_ptr<framework::Plugin>> plugins() = 0;
  // Sets the plugins up; a second launch ends the process in here.
  virtual std::expected<std::unique_ptr<framework::App>, std::string> build(
      framework::AppBuilder builder, const framework::AppContext& context) = 0;
  // One line on standard error (without its line feed).
  virtual void print_error(std::string_view line) = 0;
};

// AppUserModelID, the start-up jump-list action and the state, the builder with the state, the
// command handler and the plugins, the build, then the clearing of stale tasks (a failure is
// printed and start-up goes on). Fails only when the application cannot be built.
std::expected<std::unique_ptr<framework::App>, std::string> start_application(
    const framework::AppContext& context, StartupPlatform& platform);

}  // namespace quvo::shell
