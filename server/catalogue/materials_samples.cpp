/*
 * Builds each sample file in memory, byte by byte, and returns it as a string. The put helpers
 * append integers in the byte order a format wants: big-endian for MP4 boxes, little-endian for
 * WAV. MP4 boxes are built from the innermost outwards, because a box starts with its own length.
 * The PNG function computes the pixels and leaves the encoding to encode_rgb_png.
 */
#include "catalogue/materials_samples.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "png_writer.h"

namespace quvo::server::catalogue::materials {
namespace {

void put32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}
void put16le(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32le(std::string& out, uint32_t value) {
  put16le(out, value & 0xFFFF);
  put16le(out, value >> 16);
}

// The size field counts its own 4 bytes and the 4 of the type, so a 24-byte payload gives 32.
// `type` must be four characters long.
std::string box(std::string_view type, std::string_view payload) {
  std::string out;
  put32(out, static_cast<uint32_t>(8 + payload.size()));
  out += type;
  out += payload;
  return out;
}

}  // namespace

std::string sample_png(int width, int height, uint32_t from_rgb, uint32_t to_rgb) {
  std::string rgb;
  // x + y runs from 0 to width + height - 2, so the last pixel gets exactly to_rgb; the minimum of
  // 1 avoids dividing by zero for a 1x1 image.
  int span = std::max(1, width + height - 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int shift = 16; shift >= 0; shift -= 8) {
        int a = static_cast<int>((from_rgb >> shift) & 0xFF);
        int b = static_cast<int>((to_rgb >> shift) & 0xFF);
        // Multiplies before dividing to keep the fraction: from 0 to 255 in a 20x10 image, x + y =
        // 14 gives 255 * 14 / 28 = 127.
        rgb.push_back(static_cast<char>(a + (b - a) * (x + y) / span));
      }
    }
  }
  return encode_rgb_png(width, height, rgb);
}

std::string sample_wav(int seconds, int sample_rate) {
  uint32_t samples = static_cast<uint32_t>(seconds * sample_rate);
  std::string data;
  // The level flips every 10 samples, a period of 20, which is 400 Hz at 8000 samples a second.
  // 0xE000 is -8192 as a signed sample, the mirror of 0x2000.
  for (uint32_t i = 0; i < samples; ++i)
    put16le(data, (i / 10) % 2 ? 0x2000 : 0xE000);
  std::string out = "RIFF";
  // Counts everything after this field: 36 more header bytes plus the data. One second at 8000 Hz
  // has 16000 data bytes, so 16036 here and a file of 16044.
  put32le(out, static_cast<uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  put32le(out, 16);
  put16le(out, 1);  // PCM
  put16le(out, 1);  // mono
  put32le(out, static_cast<uint32_t>(sample_rate));
  put32le(out, static_cast<uint32_t>(sample_rate * 2));
  put16le(out, 2);
  put16le(out, 16);
  out += "data";
  put32le(out, static_cast<uint32_t>(data.size()));
  return out + data;
}

std::string sample_mp4(int64_t duration, int64_t timescale, std::string_view codec) {
  std::string ftyp = "isom";
  put32(ftyp, 512);
  ftyp += "isomiso2avc1mp41";
  // Version 0 means 32-bit times and duration, so larger arguments would be cut. The duration is
  // in timescale units: 180000 at 600 is 300 s. The 80 zero bytes complete the 100-byte payload.
  std::string mvhd(4, '\0');  // version 0, flags
  put32(mvhd, 0);
  put32(mvhd, 0);
  put32(mvhd, static_cast<uint32_t>(timescale));
  put32(mvhd, static_cast<uint32_t>(duration));
  mvhd.append(80, '\0');
  std::string hdlr(8, '\0');
  hdlr += "vide";
  hdlr.append(13, '\0');
  std::string entry(6, '\0');
  // The length is given because the literal starts with a NUL. Six reserved bytes, this index of 1
  // and 70 zeros make the 78 fixed bytes of a video sample entry.
  entry += std::string("\x00\x01", 2);
  entry.append(70, '\0');
  std::string stsd(4, '\0');
  put32(stsd, 1);
  stsd += box(codec, entry);
  std::string stbl = box("stbl", box("stsd", stsd));
  std::string mdia = box("mdia", box("hdlr", hdlr) + box("minf", stbl));
  std::string moov = box("moov", box("mvhd", mvhd) + box("trak", mdia));
  return box("ftyp", ftyp) + moov + box("mdat", std::string(64, '\x42'));
}

std::string sample_pdf(std::string_view text) {
  // The text goes into a PDF string unescaped, so it must not hold backslashes or unbalanced
  // parentheses.
  std::string stream = "BT /F1 18 Tf 40 100 Td (" + std::string(text) + ") Tj ET";
  std::string out = "%PDF-1.4\n";
  std::array<size_t, 6> offsets{};
  auto object = [&](int n, const std::string& body) {
    // Noted before the object is appended, as the xref table needs the offset of its first byte.
    // Slot 0 stays unused, since numbering starts at 1.
    offsets[static_cast<size_t>(n)] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 320 200] /Contents 4 0 R /Resources << "
         "/Font << /F1 5 0 R >> >> >>");
  object(4,
         "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
  object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  size_t xref = out.size();
  out += "xref\n0 6\n0000000000 65535 f \n";
  for (size_t i = 1; i < 6; ++i) {
    char line[24];
    // An xref entry must be exactly 20 bytes, hence the space before the newline. Object 1 follows
    // the 9-byte first line, so its entry starts with 0000000009.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[i]);
    out += line;
  }
  out += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace quvo::server::catalogue::materials
