#include "src/lib/app_start.h"

#include <cstdio>
#include <memory>

#include "config/app_context.h"
#include "framework/builder.h"
#include "framework/process_exit.h"
#include "src/lib/command_dispatcher.h"
#include "src/lib/context_thread.h"
#include "src/lib/shell_plugins.h"

namespace quvo::shell {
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

  framework::AppBuilder builder;
  builder.invoke_handler(command_dispatcher);
  for (auto& plugin : make_shell_plugins())
    builder.plugin(std::move(plugin));

  auto app = std::move(builder).build(*context);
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
