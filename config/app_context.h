// The application context compiled from config/ and the console build.
#pragma once

#include <expected>
#include <string>

#include "framework/context.h"

namespace quvo::config {

// Builds the context from compiled-in data; fails only if a compiled-in pattern does not parse.
std::expected<framework::AppContext, std::string> build_application_context();

// The console's files, brotli-compressed, with the script hashes.
framework::AssetTable embedded_assets();

}  // namespace quvo::config
