/*
 * Answers asset requests from a table of brotli-compressed files. serve_asset looks up the path
 * and has brotli_decompress unpack the file on each request, with nothing cached. Failures come
 * back as plain-text 404 or 500 replies, so a caller always has a response to send.
 */
#include "framework/asset_protocol.h"

#include <brotli/decode.h>

#include <memory>

namespace quvo::framework {

std::expected<Bytes, std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state)
    return std::unexpected("brotli: out of memory");
  Bytes out;
  // A guess at the unpacked size that only saves reallocations; larger output still fits.
  out.reserve(compressed.size() * 4);
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  std::uint8_t buffer[64 * 1024];
  // The decoder advances next_in and available_in across rounds, while the output buffer starts
  // afresh in each.
  for (;;) {
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // Copied before the result is looked at, since the final round can deliver bytes too.
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0)
        return std::unexpected("brotli: trailing bytes after the stream");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      continue;
    // The whole input was offered from the start, so a call for more means the data ends early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return std::unexpected("brotli: truncated stream");
    }
    return std::unexpected(std::string("brotli: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

AssetResponse serve_asset(const AssetTable& table, std::string_view request_path) {
  // Only an empty path and "/" map to the index page; other unknown paths get a 404.
  std::string_view path =
      request_path.empty() || request_path == "/" ? "/index.html" : request_path;
  const EmbeddedAsset* asset = table.find(path);
  if (asset == nullptr) {
    std::string text = "Not Found: ";
    text.append(path);
    return {404, "Not Found", "text/plain; charset=utf-8", Bytes(text.begin(), text.end())};
  }
  auto bytes = brotli_decompress(asset->brotli);
  if (!bytes) {
    std::string text = "Internal Server Error: " + bytes.error();
    return {500, "Internal Server Error", "text/plain; charset=utf-8",
            Bytes(text.begin(), text.end())};
  }
  return {200, "OK", std::string(mime_type_for(path)), std::move(*bytes)};
}

}  // namespace quvo::framework
