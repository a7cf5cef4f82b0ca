#include "framework/builder.h"
#include "framework/gtk_app_linux.h"

namespace quvo::framework {

std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(const AppContext& context) && {
  Parts parts{std::move(states_), std::move(command_handler_), std::move(plugins_),
              std::move(tls_allowances_)};
  auto app = std::make_unique<GtkApp>(context, std::move(parts));
  if (auto setup = app->setup_plugins(); !setup)
    return std::unexpected(setup.error());
  if (auto toolkit = app->start_toolkit(); !toolkit)
    return std::unexpected(toolkit.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace quvo::framework
