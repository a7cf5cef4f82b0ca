#include "src/lib/app_start.h"

#include <cstdio>
#include <memory>

#include "config/app_context.h"
#include "framework/builder.h"
#include "framework/process_exit.h"
#include "src/lib/context_thread.h"
#include "src/lib/shell_plugins.h"
#include "src/lib/startup.h"

namespace quvo::shell {
namespace {

// Linux has no AppUserModelID, no jump list and no runtime choice (its engine is the system's
// WebKitGTK); the rest of start-up is the shared order.
class LinuxStartup final : public StartupPlatform {
 public:
  void set_app_user_model_id(const std::string&) override {}
  std::vector<jump_list::OsString> own_arguments() override {
    return jump_list::own_os_arguments();
  }
  jump_list::JumpListWriter jump_list_writer() override {
    return jump_list::system_jump_list_writer();
  }
  std::optional<webview2::RuntimeBoot> select_webview2_runtime() override { return std::nullopt; }
  void promote_runtime_on_ready(framework::AppHandle&, webview2::RuntimeBoot) override {}
  void withdraw_boot_attempt(const webview2::RuntimeBoot&) override {}
  std::vector<std::unique_ptr<framework::Plugin>> plugins(
      std::function<void()> before_hand_over_exit) override {
    return make_shell_plugins(std::move(before_hand_over_exit));
  }
  std::expected<std::unique_ptr<framework::App>, std::string> build(
      framework::AppBuilder builder, const framework::AppContext& context) override {
    return std::move(builder).build(context);
  }
  void print_error(std::string_view line) override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
};

}  // namespace

void run() {
  auto context = build_context_on_thread(config::build_application_context);
  if (!context) {
    if (context.error() == ContextThreadFailure::thread_not_created) {
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
    }
    framework::end_process(101);
  }

  LinuxStartup platform;
  auto started = start_application(*context, platform);
  if (!started) {
    std::fprintf(stderr, "error while building the QUVO Admin application: %s\n",
                 started.error().c_str());
    framework::end_process(101);
  }
  // Exit requests are never vetoed: the hook acts on the first ready event only.
  int code = started->app->run(started->hook);
  // Threads of the async runtime may still be blocked in I/O; they must not hold up the exit.
  framework::end_process(code);
}

int app_main() {
  run();
}

}  // namespace quvo::shell
