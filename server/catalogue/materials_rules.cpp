/*
 * Decides which files the library accepts, who may post one and whether its bytes are what they
 * claim to be. policy_fields and verify_policy build the same signed text, one to issue a form and
 * the other to check it, so they have to change together. inspect_media compares the opening bytes
 * with the declared type, then passes images, MP4-family files and WAV to a parser that returns
 * MediaFacts or a ValidationFailure. The box and chunk parsers read small pieces by offset through
 * ByteSource, while text is read whole. Nothing is remembered between calls.
 */
#include "catalogue/materials_rules.h"

#include <array>
#include <charconv>
#include <set>

#include "crypto.h"
#include "file_store.h"
#include "http_types.h"
#include "request_reader.h"

namespace quvo::server::catalogue::materials {
namespace {

// Extensions are in lower case without the dot, the same form extension_of returns, so the two
// compare directly.
constexpr std::array<std::string_view, 2> kJpeg{"jpg", "jpeg"};
constexpr std::array<std::string_view, 1> kPng{"png"};
constexpr std::array<std::string_view, 1> kWebp{"webp"};
constexpr std::array<std::string_view, 1> kMp4{"mp4"};
constexpr std::array<std::string_view, 1> kMov{"mov"};
constexpr std::array<std::string_view, 1> kMp3{"mp3"};
constexpr std::array<std::string_view, 1> kM4a{"m4a"};
constexpr std::array<std::string_view, 1> kWav{"wav"};
constexpr std::array<std::string_view, 1> kPdf{"pdf"};
constexpr std::array<std::string_view, 1> kTxt{"txt"};

// Images and videos follow the file service's bounds; audio, PDF and text are ours.
const std::array<MaterialType, 10> kTypes{{
    {"image/jpeg", "IMAGE", kJpeg, 10 * kMiB},
    {"image/png", "IMAGE", kPng, 10 * kMiB},
    {"image/webp", "IMAGE", kWebp, 10 * kMiB},
    {"video/mp4", "VIDEO", kMp4, 100 * kMiB},
    {"video/quicktime", "VIDEO", kMov, 100 * kMiB},
    {"audio/mpeg", "AUDIO", kMp3, 50 * kMiB},
    {"audio/mp4", "AUDIO", kM4a, 50 * kMiB},
    {"audio/wav", "AUDIO", kWav, 50 * kMiB},
    {"application/pdf", "PDF", kPdf, 50 * kMiB},
    {"text/plain", "TEXT", kTxt, 5 * kMiB},
}};

// Starts the signed text so that a signature made for an upload can't pass for one made over some
// other kind of text.
constexpr std::string_view kPolicyDomain = "material-upload\n";

// The exact text that is signed: prefix, upload id, size, type and expiry, with a newline between
// fields to mark where one ends. Changing the order or format invalidates forms already issued.
std::string policy_text(const UploadPolicy& policy) {
  return std::string(kPolicyDomain) + policy.upload_id + "\n" + std::to_string(policy.size) + "\n" +
         policy.mime + "\n" + std::to_string(policy.expires_unix);
}

ValidationFailure mismatch() {
  return {"MATERIAL_FILE_TYPE_MISMATCH", "文件内容与声明的格式不符"};
}
// For files that open with the right signature but break off or contradict themselves further in;
// mismatch() is for a wrong start.
ValidationFailure corrupt() {
  return {"MATERIAL_FILE_CORRUPT", "文件已损坏或内容不完整"};
}

// MP4 boxes store numbers this way: bytes 00 00 01 00 give 256. Going through unsigned char keeps
// bytes above 0x7F from turning negative, and an empty view gives 0.
uint64_t big_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (unsigned char c : bytes)
    value = (value << 8) | c;
  return value;
}
// RIFF chunks store the low byte first, so 00 01 00 00 is 256. The index runs one ahead because
// size_t can't go below zero.
uint64_t little_endian(std::string_view bytes) {
  uint64_t value = 0;
  for (size_t i = bytes.size(); i > 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[i - 1]);
  return value;
}

// Its size from the header; a file whose structure breaks off is corrupt.
std::expected<MediaFacts, ValidationFailure> inspect_image(const ByteSource& src) {
  auto header = read_image_header(
      [&src](int64_t offset, size_t count) { return src.read(offset, count); }, src.size());
  // A readable size isn't enough: a picture cut off after its header has one too, so the structure
  // must also be complete.
  if (!header.size || !header.complete)
    return std::unexpected(corrupt());
  return MediaFacts{header.size->width, header.size->height, std::nullopt, std::nullopt};
}

// Positions count from the start of the file, not from the parent, so a nested box can be read
// without knowing where its parent lies. end is one past the last byte.
struct Box {
  std::string type;
  int64_t payload = 0;  // where its content starts
  int64_t end = 0;
};

// The boxes between `from` and `to`; a box that runs past its parent makes the file corrupt.
std::optional<std::vector<Box>> boxes(const ByteSource& src, int64_t from, int64_t to) {
  std::vector<Box> out;
  int64_t at = from;
  // A box needs at least 8 bytes for its size and type. A leftover of 1 to 7 bytes ends the loop
  // and is caught by the check after it.
  while (at + 8 <= to) {
    // Reads 16 bytes to cover the long header in one go. Fewer are fine for a short box at the end
    // of the file, so 8 is the minimum here.
    std::string head = src.read(at, 16);
    if (head.size() < 8)
      return std::nullopt;
    int64_t size = static_cast<int64_t>(big_endian(head.substr(0, 4)));
    int64_t header = 8;
    // Size 1 means the real size follows the type as a 64-bit number, which makes the header 16
    // bytes long.
    if (size == 1) {
      if (head.size() < 16)
        return std::nullopt;
      size = static_cast<int64_t>(big_endian(head.substr(8, 8)));
      header = 16;
    } else if (size == 0) {
      // Size 0 means the box reaches to the end of the range being read.
      size = to - at;
    }
    // A size smaller than its own header, including a negative one from the 64-bit field, would
    // stop the loop from moving forward.
    if (size < header || at + size > to)
      return std::nullopt;
    // A 24-byte box at offset 0 is recorded with payload 8 and end 24, and the next one is read
    // from 24.
    out.push_back({head.substr(4, 4), at + header, at + size});
    at += size;
  }
  if (at != to)
    return std::nullopt;
  return out;
}

// Returns the first match or null. The pointer leads into list, so it must not outlive it.
const Box* child(const std::vector<Box>& list, std::string_view type) {
  for (const auto& box : list) {
    if (box.type == type)
      return &box;
  }
  return nullptr;
}

// skip steps over fixed fields that some boxes have before their nested boxes.
std::optional<std::vector<Box>> children(const ByteSource& src, const Box& box, int64_t skip = 0) {
  return boxes(src, box.payload + skip, box.end);
}

// The codec of the first video track: its sample entry in moov/trak/mdia/minf/stbl/stsd.
std::optional<std::string> video_codec(const ByteSource& src, const std::vector<Box>& moov) {
  // Three outcomes: nothing when there is no video track, an empty string when the track has no
  // sample table entry, and otherwise the four-letter code. The caller reports the first as
  // corrupt and the second as an unsupported codec.
  for (const auto& trak : moov) {
    if (trak.type != "trak")
      continue;
    // A failed step leaves a null that the next lookups pass along, so a break anywhere in the
    // chain shows up at the hdlr or stsd check.
    auto in_trak = children(src, trak);
    const Box* mdia = in_trak ? child(*in_trak, "mdia") : nullptr;
    auto in_mdia = mdia ? children(src, *mdia) : std::nullopt;
    const Box* hdlr = in_mdia ? child(*in_mdia, "hdlr") : nullptr;
    // The handler type comes after 4 bytes of version and flags and 4 reserved bytes. Sound and
    // other tracks are passed over here.
    if (hdlr == nullptr || src.read(hdlr->payload + 8, 4) != "vide")
      continue;
    const Box* minf = child(*in_mdia, "minf");
    auto in_minf = minf ? children(src, *minf) : std::nullopt;
    const Box* stbl = in_minf ? child(*in_minf, "stbl") : nullptr;
    auto in_stbl = stbl ? children(src, *stbl) : std::nullopt;
    const Box* stsd = in_stbl ? child(*in_stbl, "stsd") : nullptr;
    if (stsd == nullptr)
      return std::string();
    // Skips version and flags, the entry count and the first entry's size, 4 bytes each, to reach
    // that entry's type.
    return src.read(stsd->payload + 12, 4);
  }
  return std::nullopt;
}

std::expected<MediaFacts, ValidationFailure> inspect_iso_media(const ByteSource& src, bool video) {
  auto top = boxes(src, 0, src.size());
  if (!top || top->empty())
    return std::unexpected(corrupt());
  // moov is looked up among all top-level boxes because it may come before or after the media
  // data.
  const Box* moov = child(*top, "moov");
  if (moov == nullptr)
    return std::unexpected(corrupt());
  auto in_moov = children(src, *moov);
  const Box* mvhd = in_moov ? child(*in_moov, "mvhd") : nullptr;
  if (mvhd == nullptr)
    return std::unexpected(corrupt());
  // 32 bytes cover the fields needed from the long version of this box; the short version needs
  // 20.
  std::string header = src.read(mvhd->payload, 32);
  if (header.empty())
    return std::unexpected(corrupt());
  // Version 1 stores its times in 64 bits, which moves the timescale from byte 12 to 20 and the
  // duration from byte 16 to 24.
  bool wide = header[0] == 1;
  if (header.size() < (wide ? 32u : 20u))
    return std::unexpected(corrupt());
  uint64_t timescale = big_endian(header.substr(wide ? 20 : 12, 4));
  uint64_t duration = wide ? big_endian(header.substr(24, 8)) : big_endian(header.substr(16, 4));
  // Checked before the division below.
  if (timescale == 0)
    return std::unexpected(corrupt());
  MediaFacts facts;
  // Adding half the timescale rounds to the nearest second: at 1000 units a second, 2500 gives 3
  // and 2499 gives 2.
  facts.duration_seconds = static_cast<int64_t>((duration + timescale / 2) / timescale);
  if (!video)
    return facts;
  // Compares the unrounded duration. At 1000 units a second and the 300 seconds in the message,
  // 300,001 is refused although it rounds to 300. The 64-bit product can't overflow with a 32-bit
  // timescale.
  if (duration > static_cast<uint64_t>(kMaxVideoSeconds) * timescale)
    return std::unexpected(ValidationFailure{"MATERIAL_VIDEO_TOO_LONG", "视频时长超过 300 秒"});
  auto codec = video_codec(src, *in_moov);
  if (!codec)
    return std::unexpected(corrupt());
  if (*codec == "avc1" || *codec == "avc3")
    facts.codec = "h264";
  else if (*codec == "hvc1" || *codec == "hev1")
    facts.codec = "hevc";
  else
    return std::unexpected(
        ValidationFailure{"MATERIAL_VIDEO_CODEC_UNSUPPORTED", "视频编码仅支持 H.264 或 HEVC"});
  return facts;
}

std::expected<MediaFacts, ValidationFailure> inspect_wav(const ByteSource& src) {
  // The first chunk follows the 12 bytes of RIFF, length and WAVE that inspect_media has checked.
  int64_t at = 12;
  uint64_t byte_rate = 0;
  while (true) {
    // 20 bytes hold the 8-byte chunk header and the start of a fmt chunk up to its byte rate, at
    // 16 to 19. Other chunks may be shorter, so 8 is enough to go on.
    std::string chunk = src.read(at, 20);
    if (chunk.size() < 8)
      return std::unexpected(corrupt());
    auto length = static_cast<int64_t>(little_endian(chunk.substr(4, 4)));
    std::string_view id = std::string_view(chunk).substr(0, 4);
    if (id == "fmt ") {
      if (chunk.size() < 20)
        return std::unexpected(corrupt());
      byte_rate = little_endian(chunk.substr(16, 4));
    } else if (id == "data") {
      // A zero rate means fmt hasn't come yet or is invalid, and would divide by zero below. The
      // second test catches sound data that is cut short.
      if (byte_rate == 0 || at + 8 + length > src.size())
        return std::unexpected(corrupt());
      // Rounds down to whole seconds: 441,000 bytes at 176,400 a second are 2.5 seconds and give
      // 2.
      return MediaFacts{std::nullopt, std::nullopt,
                        static_cast<int64_t>(static_cast<uint64_t>(length) / byte_rate),
                        std::nullopt};
    }
    // Chunks are padded to an even length, so one of 5 bytes takes 8 + 5 + 1 = 14. Without the
    // padding byte the next id would be read one byte early.
    at += 8 + length + (length % 2);
  }
}

// NUL is valid UTF-8, so it needs a check of its own.
bool valid_utf8_without_nul(std::string_view text) {
  return text.find('\0') == std::string_view::npos && checked_utf16_length(text).has_value();
}

}  // namespace

std::span<const MaterialType> material_types() {
  return kTypes;
}

// Matches the exact spelling and returns null for an unknown type. The pointer leads into the
// static table and stays valid.
const MaterialType* find_material_type(std::string_view mime) {
  for (const auto& type : kTypes) {
    if (type.mime == mime)
      return &type;
  }
  return nullptr;
}

// Takes what follows the last dot: "Hero.PNG" gives "png" and "a.tar.gz" gives "gz". No dot, or a
// dot at the end, gives an empty string.
std::string extension_of(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  return dot == std::string_view::npos ? std::string() : to_lower(file_name.substr(dot + 1));
}

// Trims tags and drops empty and repeated ones, keeping the order of first appearance. Tags that
// differ in case stay separate.
std::expected<std::vector<std::string>, std::string> normalise_tags(
    const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : tags) {
    std::string tag = trim(raw);
    if (tag.empty() || seen.contains(tag))
      continue;
    if (text_length(tag) > kMaxTagChars)
      return std::unexpected("标签“" + tag + "”超过 30 个字符");
    seen.insert(tag);
    out.push_back(std::move(tag));
  }
  // Counted after the clean-up, so twelve tags with two repeats among them still pass a limit of
  // ten.
  if (out.size() > kMaxTags)
    return std::unexpected("每个素材最多 10 个标签");
  return out;
}

// Accepts plain digits, with a minus if negative is true. "1e3", "+5", " 5" and "-" give nothing,
// while "007" gives 7.
std::optional<int64_t> parse_decimal_int(std::string_view text, bool negative) {
  bool minus = negative && text.starts_with('-');
  std::string_view digits = minus ? text.substr(1) : text;
  // Ten digits always fit in 64 bits, so from_chars can't overflow before the range check below.
  if (digits.empty() || digits.size() > 10)
    return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  int64_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Applied before the sign, so the range is symmetric and -2147483648 is refused.
  if (value > 2'147'483'647)
    return std::nullopt;
  return minus ? -value : value;
}

// verify_policy looks these names up again, so a renamed field has to change in both places.
std::map<std::string, std::string> policy_fields(const UploadPolicy& policy, const Signer& sign) {
  return {{"uploadId", policy.upload_id},
          {"contentLength", std::to_string(policy.size)},
          {"contentType", policy.mime},
          {"expires", std::to_string(policy.expires_unix)},
          {"signature", sign(policy_text(policy))}};
}

std::expected<UploadPolicy, PolicyRefusal> verify_policy(
    const std::map<std::string, std::string, std::less<>>& fields, const Signer& sign,
    int64_t now_unix) {
  auto field = [&](std::string_view name) -> const std::string* {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  };
  const std::string* id = field("uploadId");
  const std::string* length = field("contentLength");
  const std::string* type = field("contentType");
  const std::string* expires = field("expires");
  const std::string* signature = field("signature");
  // A missing field counts as forged, since a form issued by policy_fields has all five.
  if (!id || !length || !type || !expires || !signature)
    return std::unexpected(PolicyRefusal::kForged);
  auto size = parse_decimal_int(*length, false);
  int64_t expiry = 0;
  auto [end, ec] = std::from_chars(expires->data(), expires->data() + expires->size(), expiry);
  // The end check refuses trailing characters, so "1000x" isn't taken as 1000.
  if (!size || ec != std::errc() || end != expires->data() + expires->size())
    return std::unexpected(PolicyRefusal::kForged);
  UploadPolicy policy{*id, *size, *type, expiry};
  // Signs the values as received and compares in constant time, so the time taken doesn't show how
  // much of a guessed signature was right.
  if (!crypto::constant_time_equal(sign(policy_text(policy)), *signature))
    return std::unexpected(PolicyRefusal::kForged);
  // Comes after the signature check, so kExpired is reported for genuine forms alone. A form is
  // still good in the very second it expires.
  if (expiry < now_unix)
    return std::unexpected(PolicyRefusal::kExpired);
  return policy;
}

std::string StringSource::read(int64_t offset, size_t count) const {
  // substr throws when the offset lies past the end, so that case returns an empty string here. A
  // count reaching past the end is cut to what is there.
  if (offset < 0 || offset >= size())
    return {};
  return std::string(bytes_.substr(static_cast<size_t>(offset), count));
}

// The declared type picks the check, and a different start is a mismatch even if the file is valid
// as another type.
std::expected<MediaFacts, ValidationFailure> inspect_media(std::string_view mime,
                                                           const ByteSource& src) {
  std::string head = src.read(0, 16);
  std::string_view h = head;
  auto is_ftyp = [&] { return h.size() >= 8 && h.substr(4, 4) == "ftyp"; };
  if (mime == "image/png") {
    if (!h.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)))
      return std::unexpected(mismatch());
    return inspect_image(src);
  }
  if (mime == "image/jpeg") {
    if (!h.starts_with("\xFF\xD8\xFF"))
      return std::unexpected(mismatch());
    return inspect_image(src);
  }
  if (mime == "image/webp") {
    // WebP and WAV both open with RIFF; bytes 8 to 11 tell them apart.
    if (h.size() < 12 || !h.starts_with("RIFF") || h.substr(8, 4) != "WEBP")
      return std::unexpected(mismatch());
    return inspect_image(src);
  }
  if (mime == "video/mp4" || mime == "video/quicktime") {
    // QuickTime files may start straight with one of these boxes and no ftyp, which isn't accepted
    // for video/mp4.
    bool quicktime_start = h.size() >= 8 && (h.substr(4, 4) == "moov" || h.substr(4, 4) == "wide" ||
                                             h.substr(4, 4) == "mdat" || h.substr(4, 4) == "free");
    if (!is_ftyp() && !(mime == "video/quicktime" && quicktime_start))
      return std::unexpected(mismatch());
    return inspect_iso_media(src, true);
  }
  if (mime == "audio/mp4") {
    if (!is_ftyp())
      return std::unexpected(mismatch());
    // Same container as MP4 video, but with false the duration is enough: no length limit and no
    // codec check apply.
    return inspect_iso_media(src, false);
  }
  if (mime == "audio/mpeg") {
    // Without an ID3 tag the file must open with a frame's 11 set sync bits: 0xFF, then the top
    // three bits of the next byte. 0xFB passes, as 0xFB & 0xE0 is 0xE0.
    bool frame = h.size() >= 2 && static_cast<unsigned char>(h[0]) == 0xFF &&
                 (static_cast<unsigned char>(h[1]) & 0xE0) == 0xE0;
    if (!h.starts_with("ID3") && !frame)
      return std::unexpected(mismatch());
    // Empty facts: the start is checked, but no duration is worked out for MP3.
    return MediaFacts{};
  }
  if (mime == "audio/wav") {
    if (h.size() < 12 || !h.starts_with("RIFF") || h.substr(8, 4) != "WAVE")
      return std::unexpected(mismatch());
    return inspect_wav(src);
  }
  if (mime == "application/pdf") {
    if (!h.starts_with("%PDF-"))
      return std::unexpected(mismatch());
    return MediaFacts{};
  }
  if (mime == "text/plain") {
    // Text is at most 5 MiB, so it is checked whole.
    std::string text = src.read(0, static_cast<size_t>(src.size()));
    // Getting fewer bytes than the source reports is a failed read, which must not pass as a
    // shorter valid text.
    if (static_cast<int64_t>(text.size()) != src.size())
      return std::unexpected(corrupt());
    if (!valid_utf8_without_nul(text))
      return std::unexpected(
          ValidationFailure{"MATERIAL_TEXT_INVALID", "文本素材必须是不含 NUL 字符的 UTF-8 文本"});
    return MediaFacts{};
  }
  // Reached for a type with no branch above, so an entry added to kTypes alone would have its
  // files refused here.
  return std::unexpected(mismatch());
}

}  // namespace quvo::server::catalogue::materials
