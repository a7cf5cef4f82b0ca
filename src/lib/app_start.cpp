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

// Linux has no AppUserModelID and no jump list; the rest of start-up is the shared order.
class LinuxStartup final : public StartupPlatform {
 public:
  void set_app_user_model_id(const std::string&) override {}
  std::vector<jump_list::OsString> own_arguments() override {
    return jump_list::own_os_arguments();
  }
  jump_list::JumpListWriter jump_list_writer() override {
    return jump_list::system_jump_list_writer();
  }
  std::vector<std::unique_ptr<framework::Plugin>> plugins() override {
    return make_shell_plugins();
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

void run_event_hook(framework::AppHandle&, const framework::RunEvent&) {
  // Every run event keeps the framework's default handling; exit requests are never vetoed.
}

void run() {
  auto context = build_context_on_thread(config::build_application_context);
  if (!context) {
    if (context.error() == ContextThreadFailure::thread_not_created) {
      std::fputs("unable to create thread with 8MiB stack\n", stderr);
    }
    framework::end_process(101);
  }

  LinuxStartup platform;
  auto app = start_application(*context, platform);
  if (!app) {
    std::fprintf(stderr, "error while building the QUVO Admin application: %s\n",
                 app.error().c_str());
    framework::end_process(101);
  }
  int code = (*app)->run(run_event_hook);
  // Threads of the async runtime may still be blocked in I/O; they must not hold up the exit.
  framework::end_process(code);
}

int app_main() {
  run();
}

}  // namespace quvo::shell
