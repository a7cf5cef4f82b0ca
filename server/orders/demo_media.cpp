#include "orders/demo_media.h"

#include <map>
#include <tuple>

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
  // A large world asks for tens of thousands of evidence pictures, but the band takes only
  // `height` places, so most are a picture made before. Each part of the world draws one
  // gradient, so a few hundred kept pictures (a few MiB) cover it.
  uint32_t band = seed % static_cast<uint32_t>(height > 0 ? height : 1);
  auto key = std::make_tuple(width, height, from.r, from.g, from.b, to.r, to.g, to.b, band);
  thread_local std::map<decltype(key), std::string> made;
  if (auto it = made.find(key); it != made.end())
    return it->second;
  if (made.size() >= 256)
    made.clear();
  return made
      .emplace(key, encode_rgb_png(width, height, demo_pixels(width, height, from, to, band)))
      .first->second;
}

std::string demo_webp(int width, int height, Rgb from, Rgb to, uint32_t seed) {
  return encode_rgb_webp(width, height, demo_pixels(width, height, from, to, seed));
}

}  // namespace quvo::server::orders
