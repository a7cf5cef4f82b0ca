/*
 * Decides who may see, answer, close or hand over a conversation, checks attachments against a
 * fixed table, and builds previews and page cursors. Nothing here touches storage or keeps state:
 * the answers follow from the arguments and constant data. attachment_type comes first for an
 * upload, since extension_fits and content_fits take the row it returns. Each cursor has a writer
 * and a strict reader, which must change together.
 */
#include "communication/conversation_rules.h"

#include <array>
#include <charconv>

#include "request_reader.h"

namespace quvo::server::communication {

// The match is exact and case-sensitive, so a misspelt or empty setting falls back to the narrower
// access.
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
  // Reached for another's conversation: an assigner may close SUPPORT, but DIRECT only when
  // shared. Being super_admin adds nothing here.
  return op.can_assign && (c.type == "SUPPORT" || access == DirectAccess::kShared);
}

bool can_transfer(const ConversationFacts& c, const Operator& op, DirectAccess access) {
  // can_assign is needed even by the assignee and by a super_admin.
  if (!op.can_assign || c.type == "ORDER" || !c.assignee)
    return false;
  if (c.type == "SUPPORT" || access == DirectAccess::kShared)
    return true;
  return *c.assignee == op.admin_id || op.super_admin;
}

namespace {

// The table rows hold spans over these arrays, so they need static storage.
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

// Folds ASCII letters only; the bytes of UTF-8 characters pass unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Drops one leading byte order mark, then refuses NULs and bytes that are not valid UTF-8.
bool valid_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  return bytes.find('\0') == std::string_view::npos && checked_utf16_length(bytes).has_value();
}

}  // namespace

std::span<const AttachmentType> attachment_types() {
  return kTypes;
}

// The pointer leads into the constant table, so callers neither free it nor outlive it.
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
    // The strict size test wants at least one character before the extension: "a.txt" fits, ".txt"
    // does not.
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
  // Bytes 4 to 7 hold the RIFF length and are not compared. The size test comes first because
  // substr throws when it starts past the end.
  if (mime == "image/webp")
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP";
  // MP4 and QuickTime share the "ftyp" box; the brand at byte 8 tells them apart.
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
  // Each round takes one lead byte and its continuation bytes (10xxxxxx), so 130 three-byte
  // characters are cut at byte 360.
  while (at < text.size() && points < 120) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      ++at;
    ++points;
  }
  return std::string(text.substr(0, at));
}

namespace {

// Eighteen digits always fit int64_t, and refusing leading zeros gives a value one spelling. A
// minus sign does parse, so callers check the range themselves.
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
  // The dot is at index 1 or later because the text starts with 'c', so dot - 1 cannot wrap. A
  // second dot ends up in the id part and fails there.
  auto at = number(cursor.substr(1, dot - 1));
  auto id = number(cursor.substr(dot + 1));
  if (!at || !id || *id < 1)
    return std::nullopt;
  return ListPosition{*at, *id};
}

}  // namespace quvo::server::communication
