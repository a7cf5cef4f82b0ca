#include "framework/builder.h"
#include "framework/webkitgtk_backend_linux.h"

namespace quvo::framework {

std::expected<std::unique_ptr<App>, std::string> AppBuilder::build(const AppContext& context) && {
  Parts parts = std::move(*this).into_parts();
  // A later launch hands over and ends in here, before the engine is loaded.
  if (auto prepared = prepare_plugins(parts.plugins, context); !prepared)
    return std::unexpected(prepared.error());
  auto build_app = load_webkitgtk_backend();
  if (!build_app)
    return std::unexpected(build_app.error());
  BuiltApp built = std::unexpected(std::string("the WebKitGTK backend built nothing"));
  (*build_app)(context, parts, built);
  return built;
}

}  // namespace quvo::framework
