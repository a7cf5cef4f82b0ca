// The backend module's entry, the one symbol it exports (webkitgtk_module.map).
#include <exception>
#include <type_traits>

#include "framework/gtk_app_linux.h"
#include "framework/webkitgtk_backend_linux.h"

namespace quvo::framework {
namespace {

// Plugins are set up before the toolkit starts. If either step fails, its error text is returned
// and the half-built application is destroyed with the local pointer.
BuiltApp build_app(const AppContext& context, AppBuilder::Parts& parts) {
  auto app = std::make_unique<GtkApp>(context, std::move(parts));
  if (auto setup = app->setup_plugins(); !setup)
    return std::unexpected(setup.error());
  if (auto toolkit = app->start_toolkit(); !toolkit)
    return std::unexpected(toolkit.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace
}  // namespace quvo::framework

// C linkage keeps the name unmangled, so dlsym finds it under kBuildWebKitGtkAppSymbol.
extern "C" __attribute__((visibility("default"))) void quvo_build_webkitgtk_app(
    const quvo::framework::AppContext& context, quvo::framework::AppBuilder::Parts& parts,
    quvo::framework::BuiltApp& result) noexcept {
  // The loader casts an untyped pointer, so a changed signature would go unnoticed there. The
  // comparison includes noexcept, which is part of the type.
  static_assert(
      std::is_same_v<decltype(quvo_build_webkitgtk_app), quvo::framework::BuildWebKitGtkApp>);
  try {
    result = quvo::framework::build_app(context, parts);
  } catch (const std::exception& error) {
    result = std::unexpected(std::string("the WebKitGTK backend failed: ") + error.what());
  } catch (...) {
    result = std::unexpected(std::string("the WebKitGTK backend failed"));
  }
}
