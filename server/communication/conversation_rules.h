// The communication centre's rules as plain functions: who may see and act on a conversation,
// message text and attachment checks, and the page cursors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quvo::server::communication {

enum class DirectAccess { kIsolated, kShared };
DirectAccess direct_access_from(std::string_view configured);  // PER_ADMIN_ISOLATED unless shared

// What the rules need to know of a conversation and of the operator acting on it.
struct ConversationFacts {
  std::string_view type;  // ORDER, SUPPORT or DIRECT
  std::optional<int64_t> assignee;
};
struct Operator {
  int64_t admin_id = 0;
  bool can_assign = false;
  bool super_admin = false;  // holds "*"
  // The operator started the conversation or held it at some time (DIRECT only).
  bool holder = false;
};

// ORDER and SUPPORT for every reader; DIRECT when shared, else for its holders only.
bool can_see(const ConversationFacts& c, const Operator& op, DirectAccess access);
bool can_reply(const ConversationFacts& c, const Operator& op, DirectAccess access);
bool can_close(const ConversationFacts& c, const Operator& op, DirectAccess access);
bool can_transfer(const ConversationFacts& c, const Operator& op, DirectAccess access);

struct AttachmentType {
  std::string_view mime_type;
  std::span<const std::string_view> extensions;
  std::string_view media_type;  // IMAGE, VIDEO, DOCUMENT or TEXT
  int64_t max_bytes = 0;
};
std::span<const AttachmentType> attachment_types();
// The row of a declared MIME type (compared in lower case), or null.
const AttachmentType* attachment_type(std::string_view mime_type);
// The file name (lower case) ends in one of the type's extensions.
bool extension_fits(const AttachmentType& type, std::string_view file_name);
// The content really is of the declared type: its signature, or UTF-8 text without NULs.
bool content_fits(const AttachmentType& type, std::string_view bytes);

// TEXT, MEDIA or MIXED.
std::string_view message_type(bool has_text, bool has_attachments);
// A preview of at most 120 code points of the text, or the attachments' label.
std::string message_preview(std::string_view text, size_t attachments);

// Page cursors. Message pages run backwards from a sequence; conversation pages from an
// (updatedAt, id) pair. A cursor the server did not make decodes to nullopt.
std::string message_cursor(int64_t before_sequence);
std::optional<int64_t> read_message_cursor(std::string_view cursor);
struct ListPosition {
  int64_t updated_at = 0;
  int64_t id = 0;
};
std::string list_cursor(ListPosition position);
std::optional<ListPosition> read_list_cursor(std::string_view cursor);

}  // namespace quvo::server::communication
