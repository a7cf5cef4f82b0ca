#include "orders/demo_media.h"

#include "png_writer.h"
#include "webp_writer.h"

namespace quvo::server::orders {
namespace {

uint8_t mix(uint8_t from, uint8_t to, int step, int steps) {
  return static_cast<uint8_t>(from + (to - from) * step / (steps > 0 ? steps : 1));
}

std::string demo_pixels(int width, int height, Rgb from, Rgb to, uint32_t seed) {
  std::string rgb;
  rgb.reserve(static_cast<size_t>(width * 3 * height));
  int band = static_cast<int>(seed % static_cast<uint32_t>(height > 0 ? height : 1));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int step = x + y, steps = width + height - 2;
      bool marked = y >= band && y < band + height / 8;
      rgb += static_cast<char>(marked ? 255 : mix(from.r, to.r, step, steps));
      rgb += static_cast<char>(marked ? 255 : mix(from.g, to.g, step, steps));
      rgb += static_cast<char>(marked ? 255 : mix(from.b, to.b, step, steps));
    }
  }
  return rgb;
}

}  // namespace

std::string demo_png(int width, int height, Rgb from, Rgb to, uint32_t seed) {
  return encode_rgb_png(width, height, demo_pixels(width, height, from, to, seed));
}

std::string demo_webp(int width, int height, Rgb from, Rgb to, uint32_t seed) {
  return encode_rgb_webp(width, height, demo_pixels(width, height, from, to, seed));
}

}  // namespace quvo::server::orders
