/*
 * Builds a PNG in memory from raw RGB rows. encode_rgb_png puts a filter byte before each row,
 * wraps the rows in an uncompressed zlib stream and frames header, data and end as chunks with a
 * length and a checksum.
 */
#include "png_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quvo::server {
namespace {

// The table is built once, on the first call, so each input byte then costs one lookup instead of
// eight shifts.
uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data)
    c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put32(std::string& out, uint32_t v) {
  for (int shift : {24, 16, 8, 0})
    out += static_cast<char>((v >> shift) & 0xFF);
}

// The checksum covers type and data but not the length, so the two are joined before it is taken.
void chunk(std::string& out, std::string_view type, std::string_view data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body += data;
  out += body;
  put32(out, crc32(body));
}

// A zlib stream of stored blocks (at most 65,535 bytes each) with its Adler-32.
std::string zlib_stored(std::string_view raw) {
  std::string out = "\x78\x01";
  size_t at = 0;
  // Runs at least once, so empty input still gets its final block. 70,000 bytes become a block of
  // 65,535 and a final one of 4,465.
  do {
    size_t n = std::min<size_t>(raw.size() - at, 65'535);
    bool last = at + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char byte : raw) {
    // Reducing at each step keeps both sums below 65,521, so neither overflows and each fits its
    // 16-bit half.
    a = (a + byte) % 65'521;
    b = (b + a) % 65'521;
  }
  put32(out, (b << 16) | a);
  return out;
}

}  // namespace

std::string encode_rgb_png(int width, int height, std::string_view rgb) {
  const size_t row = static_cast<size_t>(width) * 3;
  std::string raw;
  raw.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    raw.append(rgb.substr(static_cast<size_t>(y) * row, row));
  }
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  // The explicit length matters: without it the string would end at the first zero byte.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
  std::string png = "\x89PNG\r\n\x1A\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib_stored(raw));
  chunk(png, "IEND", "");
  return png;
}

}  // namespace quvo::server
