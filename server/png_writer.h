// Small truecolour PNGs written by our own code (stored deflate blocks, so no compressor is
// needed): the demo world's pictures and the tests' fixtures. The same pixels give the same
// bytes on every run.
#pragma once

#include <string>
#include <string_view>

namespace quvo::server {

// `rgb` holds width × height pixels of three bytes each, row by row.
std::string encode_rgb_png(int width, int height, std::string_view rgb);

}  // namespace quvo::server
