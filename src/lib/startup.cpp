#include "src/lib/startup.h"

#include <cstdlib>

#include "src/lib/command_dispatcher.h"
#include "src/lib/trusted_certificate.h"

namespace quvo::shell {

std::expected<StartedApplication, std::string> start_application(
    const framework::AppContext& context, StartupPlatform& platform) {
  std::string app_id = context.package.identifier;
  platform.set_app_user_model_id(app_id);

  auto arguments = platform.own_arguments();
  auto state = jump_list::create_jump_list_state(std::move(app_id),
                                                 jump_list::initial_jump_list_action(arguments),
                                                 platform.jump_list_writer());

  // No window exists yet, so the choice is in force before the engine first loads.
  auto boot =
      std::make_shared<std::optional<webview2::RuntimeBoot>>(platform.select_webview2_runtime());

  framework::AppBuilder builder;
  if (auto managed = builder.manage(std::move(state)); !managed)
    return std::unexpected(managed.error());
  builder.invoke_handler(command_dispatcher);
  // A later launch ends inside the build: the attempt its choice recorded must not outlive it.
  for (auto& plugin : platform.plugins([boot, &platform] {
         if (*boot)
           platform.withdraw_boot_attempt(**boot);
       }))
    builder.plugin(std::move(plugin));
  allow_api_certificate(
      builder, std::getenv(kApiCertificateVariable),
      [](std::string_view line, void* target) {
        static_cast<StartupPlatform*>(target)->print_error(line);
      },
      &platform);
  auto app = platform.build(std::move(builder), context);
  if (!app)
    return std::unexpected(app.error());

  // No window exists yet; the console sends the real list once signed in.
  if (auto* managed = (*app)->handle().state<jump_list::WindowsJumpListState>()) {
    auto cleared = jump_list::update_jump_list_on_thread(managed->rebuild_handle(), {});
    if (!cleared)
      platform.print_error("failed to clear stale Windows Jump List tasks: " + cleared.error());
  }
  framework::RunEventHook hook = [boot, &platform](framework::AppHandle& handle,
                                                   const framework::RunEvent& event) {
    if (event.kind != framework::RunEventKind::ready || !*boot)
      return;
    webview2::RuntimeBoot taken = std::move(**boot);
    boot->reset();
    platform.promote_runtime_on_ready(handle, std::move(taken));
  };
  return StartedApplication{std::move(*app), std::move(hook)};
}

}  // namespace quvo::shell
