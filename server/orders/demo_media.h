// Small real pictures for the demo world, made from their pixels: the same input gives the
// same bytes on every run.
#pragma once

#include <cstdint>
#include <string>

namespace quvo::server::orders {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

// A truecolour PNG (stored deflate blocks, so no compressor is needed) of a diagonal
// gradient from `from` to `to` with a band marking `seed`.
std::string demo_png(int width, int height, Rgb from, Rgb to, uint32_t seed);
// The same picture as a lossless WebP.
std::string demo_webp(int width, int height, Rgb from, Rgb to, uint32_t seed);

}  // namespace quvo::server::orders
