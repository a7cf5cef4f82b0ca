// Small lossless WebP pictures written by our own code: a VP8L bitstream without transforms or
// back references, every channel in a fixed 8-bit code, so no compressor is needed. The same
// pixels give the same bytes on every run.
#pragma once

#include <string>
#include <string_view>

namespace quvo::server {

// `rgb` holds width × height pixels of three bytes each, row by row; both sides 1 to 16,384.
std::string encode_rgb_webp(int width, int height, std::string_view rgb);

}  // namespace quvo::server
