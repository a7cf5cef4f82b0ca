// Small, real media files written by our own code: the demo world's materials and the
// validation tests' fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quvo::server::catalogue::materials {

// An RGB PNG (uncompressed deflate) of a diagonal gradient between two colours.
std::string sample_png(int width, int height, uint32_t from_rgb, uint32_t to_rgb);
// A mono 16-bit PCM WAV of a square tone.
std::string sample_wav(int seconds, int sample_rate = 8000);
// An MP4 with one video track whose sample entry is `codec` ("avc1", "hvc1", ...); it carries
// the boxes validation reads, with a token media payload.
std::string sample_mp4(int64_t duration, int64_t timescale, std::string_view codec = "avc1");
// A one-page PDF showing `text` (ASCII).
std::string sample_pdf(std::string_view text);

}  // namespace quvo::server::catalogue::materials
