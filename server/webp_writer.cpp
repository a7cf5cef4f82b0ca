#include "webp_writer.h"

#include <cstdint>

namespace quvo::server {
namespace {

// VP8L reads its bits from the lowest of each byte up.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int k = 0; k < bits; ++k) {
      if (used_ == 0)
        out_ += '\0';
      if ((value >> k) & 1)
        out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (1u << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // A prefix code's bits go out from its most significant one.
  void put_code(uint32_t code, int length) {
    for (int k = length - 1; k >= 0; --k)
      put((code >> k) & 1, 1);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;
};

// Symbols 0..255 each 8 bits long and the rest of the alphabet unused: the canonical code of
// a byte is the byte itself. The code lengths go through a code-length code of two symbols,
// "0" and "8", one bit each.
void put_byte_code(BitWriter& w, int alphabet) {
  w.put(0, 1);  // a normal code, not a simple one
  // Code-length code lengths in their order 17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8: twelve.
  w.put(12 - 4, 4);
  for (int symbol : {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8})
    w.put(symbol == 0 || symbol == 8 ? 1 : 0, 3);
  w.put(0, 1);  // every symbol's length follows
  for (int symbol = 0; symbol < alphabet; ++symbol)
    w.put(symbol < 256 ? 1 : 0, 1);  // code "1" is length 8, "0" is unused
}

// A code of one symbol, which takes no bits per pixel.
void put_single_symbol(BitWriter& w, uint32_t symbol) {
  w.put(1, 1);  // simple
  w.put(0, 1);  // one symbol
  w.put(1, 1);  // written in eight bits
  w.put(symbol, 8);
}

void put32_le(std::string& out, uint32_t v) {
  for (int shift : {0, 8, 16, 24})
    out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string encode_rgb_webp(int width, int height, std::string_view rgb) {
  BitWriter w;
  w.put(0x2F, 8);
  w.put(static_cast<uint32_t>(width - 1), 14);
  w.put(static_cast<uint32_t>(height - 1), 14);
  w.put(0, 1);  // no alpha
  w.put(0, 3);  // version 0
  w.put(0, 1);  // no transform
  w.put(0, 1);  // no colour cache
  w.put(0, 1);  // one prefix code group for the whole image
  put_byte_code(w, 256 + 24);  // green, with the 24 length prefixes unused
  put_byte_code(w, 256);       // red
  put_byte_code(w, 256);       // blue
  put_single_symbol(w, 255);   // alpha: opaque
  put_single_symbol(w, 0);     // distance: never used
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < pixels && i * 3 + 2 < rgb.size(); ++i) {
    w.put_code(static_cast<unsigned char>(rgb[i * 3 + 1]), 8);
    w.put_code(static_cast<unsigned char>(rgb[i * 3]), 8);
    w.put_code(static_cast<unsigned char>(rgb[i * 3 + 2]), 8);
  }
  std::string data = w.take();
  std::string chunk = "VP8L";
  put32_le(chunk, static_cast<uint32_t>(data.size()));
  chunk += data;
  if (data.size() % 2 == 1)
    chunk += '\0';
  std::string out = "RIFF";
  put32_le(out, static_cast<uint32_t>(4 + chunk.size()));
  out += "WEBP";
  out += chunk;
  return out;
}

}  // namespace quvo::server
