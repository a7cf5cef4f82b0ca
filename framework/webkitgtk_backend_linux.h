// The WebKitGTK backend is a module of its own, carried inside the shell's executable: the
// builder loads it only once the plugins are prepared, so a later launch hands over and ends
// without ever loading the engine's libraries.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "framework/builder.h"

namespace quvo::framework {

using BuiltApp = std::expected<std::unique_ptr<App>, std::string>;

// The module's one entry: the application on WebKitGTK, its plugins set up and the toolkit
// started. Plain values cross the boundary, never an exception.
using BuildWebKitGtkApp = void(const AppContext& context, AppBuilder::Parts& parts,
                               BuiltApp& result) noexcept;
inline constexpr char kBuildWebKitGtkAppSymbol[] = "quvo_build_webkitgtk_app";

// Loads the module from the executable's own image on first use. Main thread.
std::expected<BuildWebKitGtkApp*, std::string> load_webkitgtk_backend();

}  // namespace quvo::framework
