// Serving the embedded console: path lookup, MIME types and per-request brotli decompression.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/context.h"
#include "framework/invoke.h"

namespace quvo::framework {

inline constexpr char kAppScheme[] = "quvo";
inline constexpr char kAppOrigin[] = "quvo://localhost";
// Invoke calls are POSTs under this path of the app origin; no asset lives there.
inline constexpr char kInvokePath[] = "/__quvo__/invoke/";
// Where the chunks of a large raw body go, after the call that announced them.
inline constexpr char kBodyPath[] = "/__quvo__/body/";

struct AssetResponse {
  int status = 200;
  std::string reason;
  std::string mime_type;
  Bytes body;
};

// The MIME type served for a path, by extension; unknown ones are application/octet-stream.
std::string_view mime_type_for(std::string_view path);

std::expected<Bytes, std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

// "/" means "/index.html". Unknown paths get a real 404 with a short text body.
AssetResponse serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace quvo::framework
