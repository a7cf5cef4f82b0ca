#include "communication/conversation_rules.h"

#include <array>
#include <charconv>

namespace quvo::server::communication {

DirectAccess direct_access_from(std::string_view configured) {
  return configured == "SHARED_VISIBLE" ? DirectAccess::kShared : DirectAccess::kIsolated;
}

bool can_see(const ConversationFacts& c, const Operator& op, DirectAccess access) {
  if (c.type != "DIRECT")
    return true;
  return access == DirectAccess::kShared || op.holder;
}

bool can_reply(const ConversationFacts& c, const Operator& op, DirectAccess access) {
  if (c.type == "ORDER")
    return true;
  if (c.type == "DIRECT")
    return access == DirectAccess::kShared || c.assignee == op.admin_id;
  if (c.type == "SUPPORT")
    return c.assignee && (*c.assignee == op.admin_id || op.can_assign);
  return false;
}

bool can_close(const ConversationFacts& c, const Operator& op, DirectAccess access) {
  if ((c.type != "SUPPORT" && c.type != "DIRECT") || !c.assignee)
    return false;
  if (*c.assignee == op.admin_id)
    return true;
  return op.can_assign && (c.type == "SUPPORT" || access == DirectAccess::kShared);
}

bool can_transfer(const ConversationFacts& c, const Operator& op, DirectAccess access) {
  if (!op.can_assign || c.type == "ORDER" || !c.assignee)
    return false;
  if (c.type == "SUPPORT" || access == DirectAccess::kShared)
    return true;
  return *c.assignee == op.admin_id || op.super_admin;
}

std::optional<size_t> utf16_length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > utf8.size())
      return std::nullopt;
    uint32_t code = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80)
        return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return std::nullopt;  // overlong forms and surrogates are not text
    units += code >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

namespace {

constexpr std::string_view kJpeg[] = {".jpg", ".jpeg"};
constexpr std::string_view kPng[] = {".png"};
constexpr std::string_view kWebp[] = {".webp"};
constexpr std::string_view kMp4[] = {".mp4"};
constexpr std::string_view kMov[] = {".mov"};
constexpr std::string_view kPdf[] = {".pdf"};
constexpr std::string_view kTxt[] = {".txt"};
constexpr int64_t kMiB = 1024 * 1024;
constexpr std::array<AttachmentType, 7> kTypes = {{
    {"image/jpeg", kJpeg, "IMAGE", 10 * kMiB},
    {"image/png", kPng, "IMAGE", 10 * kMiB},
    {"image/webp", kWebp, "IMAGE", 10 * kMiB},
    {"video/mp4", kMp4, "VIDEO", 100 * kMiB},
    {"video/quicktime", kMov, "VIDEO", 100 * kMiB},
    {"application/pdf", kPdf, "DOCUMENT", 50 * kMiB},
    {"text/plain", kTxt, "TEXT", 5 * kMiB},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

uint32_t big_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t k = 0; k < width; ++k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

uint32_t little_endian(std::string_view bytes, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t k = width; k > 0; --k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k - 1]);
  return value;
}

bool valid_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  return bytes.find('\0') == std::string_view::npos && utf16_length(bytes).has_value();
}

}  // namespace

std::span<const AttachmentType> attachment_types() {
  return kTypes;
}

const AttachmentType* attachment_type(std::string_view mime_type) {
  std::string wanted = lower(mime_type);
  for (const auto& type : kTypes) {
    if (type.mime_type == wanted)
      return &type;
  }
  return nullptr;
}

bool extension_fits(const AttachmentType& type, std::string_view file_name) {
  std::string name = lower(file_name);
  for (auto extension : type.extensions) {
    if (name.size() > extension.size() && name.ends_with(extension))
      return true;
  }
  return false;
}

bool content_fits(const AttachmentType& type, std::string_view bytes) {
  std::string_view mime = type.mime_type;
  if (mime == "image/jpeg")
    return bytes.starts_with("\xFF\xD8\xFF");
  if (mime == "image/png")
    return bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8));
  if (mime == "image/webp")
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  if (mime == "video/mp4")
    return bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" && bytes.substr(8, 4) != "qt  ";
  if (mime == "video/quicktime") {
    if (bytes.size() < 12)
      return false;
    auto box = bytes.substr(4, 4);
    return (box == "ftyp" && bytes.substr(8, 4) == "qt  ") || box == "moov" || box == "wide" ||
           box == "mdat" || box == "free";
  }
  if (mime == "application/pdf")
    return bytes.starts_with("%PDF-");
  if (mime == "text/plain")
    return valid_text(bytes);
  return false;
}

std::optional<ImageSize> image_size(std::string_view bytes) {
  auto positive = [](uint32_t w, uint32_t h) -> std::optional<ImageSize> {
    if (w == 0 || h == 0)
      return std::nullopt;
    return ImageSize{w, h};
  };
  if (bytes.size() >= 24 && bytes.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8)) &&
      bytes.substr(12, 4) == "IHDR")
    return positive(big_endian(bytes, 16, 4), big_endian(bytes, 20, 4));
  if (bytes.size() >= 30 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    auto chunk = bytes.substr(12, 4);
    if (chunk == "VP8X")
      return positive(little_endian(bytes, 24, 3) + 1, little_endian(bytes, 27, 3) + 1);
    if (chunk == "VP8L" && static_cast<unsigned char>(bytes[20]) == 0x2F) {
      uint32_t bits = little_endian(bytes, 21, 4);
      return positive((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8 " && bytes.substr(23, 3) == "\x9D\x01\x2A")
      return positive(little_endian(bytes, 26, 2) & 0x3FFF, little_endian(bytes, 28, 2) & 0x3FFF);
    return std::nullopt;
  }
  if (bytes.starts_with("\xFF\xD8")) {
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
      if (static_cast<unsigned char>(bytes[at]) != 0xFF)
        return std::nullopt;
      auto marker = static_cast<unsigned char>(bytes[at + 1]);
      if (marker == 0xFF) {
        ++at;  // fill byte
        continue;
      }
      if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        at += 2;
        continue;
      }
      uint32_t length = big_endian(bytes, at + 2, 2);
      bool frame =
          marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
      if (frame) {
        if (at + 9 > bytes.size())
          return std::nullopt;
        return positive(big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2));
      }
      if (length < 2)
        return std::nullopt;
      at += 2 + length;
    }
  }
  return std::nullopt;
}

std::string_view message_type(bool has_text, bool has_attachments) {
  if (has_text && has_attachments)
    return "MIXED";
  return has_attachments ? "MEDIA" : "TEXT";
}

std::string message_preview(std::string_view text, size_t attachments) {
  if (text.empty())
    return attachments > 0 ? "[附件]" : "";
  // Cut at a code point boundary, at most 120 code points.
  size_t points = 0, at = 0;
  while (at < text.size() && points < 120) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
    ++points;
  }
  return std::string(text.substr(0, at));
}

namespace {

std::optional<int64_t> number(std::string_view digits) {
  if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

}  // namespace

std::string message_cursor(int64_t before_sequence) {
  return "m" + std::to_string(before_sequence);
}

std::optional<int64_t> read_message_cursor(std::string_view cursor) {
  if (!cursor.starts_with('m'))
    return std::nullopt;
  auto value = number(cursor.substr(1));
  if (!value || *value < 1)
    return std::nullopt;
  return value;
}

std::string list_cursor(ListPosition position) {
  return "c" + std::to_string(position.updated_at) + "." + std::to_string(position.id);
}

std::optional<ListPosition> read_list_cursor(std::string_view cursor) {
  if (!cursor.starts_with('c'))
    return std::nullopt;
  auto dot = cursor.find('.');
  if (dot == std::string_view::npos)
    return std::nullopt;
  auto at = number(cursor.substr(1, dot - 1));
  auto id = number(cursor.substr(dot + 1));
  if (!at || !id || *id < 1)
    return std::nullopt;
  return ListPosition{*at, *id};
}

}  // namespace quvo::server::communication
