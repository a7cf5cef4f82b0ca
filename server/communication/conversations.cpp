/*
 * Keeps conversations, their messages, read positions and holders in SQLite, and turns them into
 * JSON records and realtime events. Rows are loaded through one shared SELECT, and writers reload
 * the row after a change so that the caller's copy carries the new version for the event that
 * follows. A sender's message goes through earlier_message, which recognises a repeat, and then
 * append_message. No function here begins or commits a transaction, so writes of several
 * statements rely on the caller's to succeed or fail as a whole.
 */
#include "communication/conversations.h"

#include <unordered_map>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "schema.h"

namespace quvo::server::communication {
namespace {

// Puts one prefix on this area's internal errors, so "x" reads "communication: x". It also serves
// for rows that must exist but were not found.
ApiError db_failure(const std::string& what) {
  return internal_failure("communication: " + what);
}

// A default-constructed json is null, so an absent value still appears as a key in the record. The
// two helpers below do the same for ids and times.
nlohmann::json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

// Ids leave as decimal strings, 7 as "7", so a client that keeps numbers as doubles loses no
// digits.
nlohmann::json id_or_null(const std::optional<int64_t>& value) {
  return value ? nlohmann::json(std::to_string(*value)) : nlohmann::json();
}

nlohmann::json time_or_null(const std::optional<int64_t>& value) {
  return value ? nlohmann::json(iso_time(*value)) : nlohmann::json();
}

// Asks for NULL first, so that an absent number stays distinct from a stored 0.
std::optional<int64_t> int_or_null(const Statement& row, int column) {
  if (row.is_null(column))
    return std::nullopt;
  return row.int_at(column);
}

// Joins lastname and firstname without a space, so 'A' and 'B' give 'AB'. If the trimmed result is
// empty, NULLIF turns it into NULL and COALESCE moves on to the email.
constexpr const char* kAdminName =
    "COALESCE(NULLIF(TRIM(COALESCE(%s.lastname, '') || %s.firstname), ''), %s.email)";

std::string admin_name_sql(const char* alias) {
  char buffer[256];
  // The template names the alias three times, hence the three equal arguments. The buffer has
  // ample room for the short aliases used here; snprintf would cut a very long one and leave
  // broken SQL.
  std::snprintf(buffer, sizeof buffer, kAdminName, alias, alias, alias);
  return buffer;
}

// The column order is a contract with read_row, which reads positions 0 to 31; a new column goes
// at the end of the list and gets the next index there. The text is built once and ends in a space
// so that callers can append their WHERE. The joins are LEFT joins, so a conversation without an
// order, originator or assignee is still found.
const std::string& conversation_select() {
  static const std::string sql =
      "SELECT c.id, c.document_id, c.type, c.status, c.version, c.order_id, o.document_id, "
      "o.order_no, c.subject, c.counterpart_type, c.counterpart_id, c.counterpart_profile_id, "
      "c.counterpart_business_id, c.counterpart_name, c.direct_target_type, "
      "c.direct_target_business_id, c.origin_admin_id, " +
      admin_name_sql("oa") + ", c.assignee_admin_id, " + admin_name_sql("aa") +
      ", c.assignment_sequence, c.support_round, c.support_round_opened_at, c.latest_sequence, "
      "c.last_message_preview, c.last_message_sender_name, c.created_at, c.updated_at, "
      "c.closed_at, c.closed_by_admin_id, c.close_reason, c.counterpart_avatar_url "
      "FROM conversations c "
      "LEFT JOIN orders o ON o.id = c.order_id "
      "LEFT JOIN admin_users oa ON oa.id = c.origin_admin_id "
      "LEFT JOIN admin_users aa ON aa.id = c.assignee_admin_id ";
  return sql;
}

// Must follow the column list of conversation_select position by position. Columns declared NOT
// NULL are read directly, and the nullable ones through the optional readers.
ConversationRow read_row(const Statement& s) {
  ConversationRow row;
  row.id = s.int_at(0);
  row.document_id = s.text_at(1);
  row.type = s.text_at(2);
  row.status = s.text_at(3);
  row.version = s.int_at(4);
  row.order_id = int_or_null(s, 5);
  row.order_document_id = s.optional_text_at(6);
  row.order_no = s.optional_text_at(7);
  row.subject = s.optional_text_at(8);
  row.counterpart_type = s.optional_text_at(9);
  row.counterpart_id = s.optional_text_at(10);
  row.counterpart_profile_id = s.optional_text_at(11);
  row.counterpart_business_id = s.optional_text_at(12);
  row.counterpart_name = s.optional_text_at(13);
  row.direct_target_type = s.optional_text_at(14);
  row.direct_target_business_id = s.optional_text_at(15);
  row.origin_admin_id = int_or_null(s, 16);
  // A name is taken only together with its id, so the two are never reported with the id missing.
  // The assignee below follows the same rule.
  row.origin_admin_name = row.origin_admin_id ? s.optional_text_at(17) : std::nullopt;
  row.assignee_admin_id = int_or_null(s, 18);
  row.assignee_admin_name = row.assignee_admin_id ? s.optional_text_at(19) : std::nullopt;
  row.assignment_sequence = int_or_null(s, 20);
  row.support_round = int_or_null(s, 21);
  row.support_round_opened_at = int_or_null(s, 22);
  row.latest_sequence = s.int_at(23);
  row.last_message_preview = s.optional_text_at(24);
  row.last_message_sender_name = s.optional_text_at(25);
  row.created_at = s.int_at(26);
  row.updated_at = s.int_at(27);
  row.closed_at = int_or_null(s, 28);
  row.closed_by_admin_id = int_or_null(s, 29);
  row.close_reason = s.optional_text_at(30);
  row.counterpart_avatar_url = s.optional_text_at(31);
  return row;
}

// Declared early because message_json and message_page_json call it before its definition. p1
// fills ?1; p2 and p3 are used only if the condition mentions ?2.
ApiResult<std::vector<nlohmann::json>> messages_json(Database& db, std::string_view where,
                                                     int64_t p1, int64_t p2, int64_t p3);

}  // namespace

// IF NOT EXISTS makes a repeated run harmless, but it also means that a changed column here does
// not reach an existing table. The unique keys on conversation_messages carry rules of the code:
// one message per sequence, and one per sender and client_message_id, which earlier_message looks
// up. The CHECK lists must admit each value the code writes, such as the results of message_type.
// SQLite applies the ON DELETE CASCADE clauses only on connections with foreign keys switched on.
std::expected<void, std::string> create_conversation_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS conversations (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL CHECK (type IN ('ORDER', 'SUPPORT', 'DIRECT')),
  status TEXT NOT NULL CHECK (status IN ('OPEN', 'READ_ONLY', 'CLOSED')),
  version INTEGER NOT NULL DEFAULT 1,
  order_id INTEGER REFERENCES orders(id),
  subject TEXT,
  counterpart_type TEXT,
  counterpart_id TEXT,
  counterpart_profile_id TEXT,
  counterpart_business_id TEXT,
  counterpart_name TEXT,
  counterpart_avatar_url TEXT,
  direct_target_type TEXT,
  direct_target_business_id TEXT,
  origin_admin_id INTEGER REFERENCES admin_users(id),
  assignee_admin_id INTEGER REFERENCES admin_users(id),
  assignment_sequence INTEGER,
  support_round INTEGER,
  support_round_opened_at INTEGER,
  latest_sequence INTEGER NOT NULL DEFAULT 0,
  last_message_preview TEXT,
  last_message_sender_name TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  closed_at INTEGER,
  closed_by_admin_id INTEGER,
  close_reason TEXT);
CREATE INDEX IF NOT EXISTS conversations_updated ON conversations(updated_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS conversations_order ON conversations(order_id);
CREATE INDEX IF NOT EXISTS conversations_direct_target
  ON conversations(direct_target_business_id) WHERE type = 'DIRECT';
-- The originator of a DIRECT conversation and every administrator who has held one.
CREATE TABLE IF NOT EXISTS conversation_holders (
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  admin_id INTEGER NOT NULL REFERENCES admin_users(id) ON DELETE CASCADE,
  PRIMARY KEY (conversation_id, admin_id));
CREATE TABLE IF NOT EXISTS conversation_messages (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  sequence INTEGER NOT NULL,
  client_message_id TEXT NOT NULL,
  sender_type TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  sender_name TEXT NOT NULL,
  sender_avatar_url TEXT,
  type TEXT NOT NULL CHECK (type IN ('TEXT', 'MEDIA', 'MIXED')),
  text TEXT,
  content_key TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (conversation_id, sequence),
  UNIQUE (conversation_id, sender_type, sender_id, client_message_id));
CREATE TABLE IF NOT EXISTS conversation_reads (
  conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  participant_type TEXT NOT NULL,
  participant_id TEXT NOT NULL,
  read_sequence INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, participant_type, participant_id));
-- Uploaded message attachments; a REJECTED one keeps no stored file.
CREATE TABLE IF NOT EXISTS chat_attachments (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  file_id INTEGER REFERENCES stored_files(id),
  uploader_admin_id INTEGER NOT NULL REFERENCES admin_users(id),
  media_type TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  original_filename TEXT NOT NULL,
  size_bytes INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  validation_status TEXT NOT NULL CHECK (validation_status IN ('PASSED', 'REJECTED')),
  message_id INTEGER REFERENCES conversation_messages(id),
  position INTEGER,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS chat_attachments_message ON chat_attachments(message_id, position);
CREATE INDEX IF NOT EXISTS chat_attachments_unbound ON chat_attachments(created_at)
  WHERE message_id IS NULL;
)sql");
}

// Reads each setting on its own. A missing value, one of the wrong type or one out of range leaves
// the default of Settings in place, so one bad entry does not disturb the others.
Settings read_settings(Database& db) {
  Settings settings;
  constexpr std::string_view kDomain = "COMMUNICATION_SUPPORT";
  if (auto v = configuration::live_value(db, kDomain, "mode"); v && v->is_string())
    settings.mode = v->get<std::string>();
  if (auto v = configuration::live_value(db, kDomain, "directConversationAccessMode");
      v && v->is_string())
    settings.access = direct_access_from(v->get<std::string>());
  if (auto v = configuration::live_integer(db, kDomain, "messageMaxLength"); v && *v > 0)
    settings.message_max_length = *v;
  if (auto v = configuration::live_integer(db, kDomain, "messageAttachmentMaxCount"); v && *v > 0)
    settings.attachment_max_count = *v;
  // Unlike the two limits above, 0 is accepted here and replaces the default.
  if (auto v = configuration::live_integer(db, kDomain, "messageVideoMaxCount"); v && *v >= 0)
    settings.video_max_count = *v;
  if (auto v = configuration::live_value(db, kDomain, "allowedAttachmentTypes");
      v && v->is_array()) {
    for (const auto& item : *v) {
      // Items that are not strings are skipped, and the rest of the list still counts.
      if (item.is_string())
        settings.allowed_media_types.push_back(item.get<std::string>());
    }
  }
  return settings;
}

// Has three outcomes: an error when the database fails, an empty optional when no conversation has
// this document_id, and otherwise the row. Callers must tell the first two apart.
ApiResult<std::optional<ConversationRow>> find_conversation(Database& db,
                                                            std::string_view document_id) {
  auto find = db.prepare(conversation_select() + "WHERE c.document_id = ?1");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, document_id);
  if (!find->step()) {
    // step() returns false both at the end of the rows and on failure, so error() decides which it
    // was.
    if (!find->error().empty())
      return std::unexpected(db_failure(find->error()));
    return std::optional<ConversationRow>();
  }
  return std::optional(read_row(*find));
}

// For ids that are known to exist, such as one just inserted. A missing row is therefore an
// internal failure here, where find_conversation returns an empty optional.
ApiResult<ConversationRow> conversation_by_id(Database& db, int64_t id) {
  auto find = db.prepare(conversation_select() + "WHERE c.id = ?1");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, id);
  if (!find->step())
    return std::unexpected(db_failure("conversation " + std::to_string(id) + " " + find->error()));
  return read_row(*find);
}

// Answers for one administrator from the same table that address() reads to find everyone entitled
// to an event.
ApiResult<bool> is_holder(Database& db, int64_t conversation_id, int64_t admin_id) {
  auto find =
      db.prepare("SELECT 1 FROM conversation_holders WHERE conversation_id = ?1 AND admin_id = ?2");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, conversation_id).bind(2, admin_id);
  bool found = find->step();
  if (!find->error().empty())
    return std::unexpected(db_failure(find->error()));
  return found;
}

// OR IGNORE lets an administrator who already holds the conversation be added again without an
// error. No function here removes a holder, so earlier holders stay listed.
ApiResult<void> add_holder(Database& db, int64_t conversation_id, int64_t admin_id) {
  auto insert = db.prepare(
      "INSERT OR IGNORE INTO conversation_holders(conversation_id, admin_id) VALUES(?1, ?2)");
  if (!insert)
    return std::unexpected(db_failure(insert.error()));
  if (auto r = insert->bind(1, conversation_id).bind(2, admin_id).run(); !r)
    return std::unexpected(db_failure(r.error()));
  return {};
}

// Builds the full record as one administrator sees it: readSequence and unreadCount belong to
// admin_id, while participantReadStates lists everybody. With latest_sequence 12 and a read
// position of 9, unreadCount is 3. The subtraction is held at 0, so a read position beyond the
// latest message does not give a negative count.
ApiResult<nlohmann::json> conversation_json(Database& db, const ConversationRow& row,
                                            int64_t admin_id) {
  auto reads = db.prepare(
      "SELECT participant_type, participant_id, read_sequence FROM conversation_reads "
      "WHERE conversation_id = ?1 ORDER BY participant_type, participant_id");
  if (!reads)
    return std::unexpected(db_failure(reads.error()));
  reads->bind(1, row.id);
  nlohmann::json states = nlohmann::json::array();
  // Stays 0 if the administrator has no read row, which makes the whole conversation count as
  // unread.
  int64_t mine = 0;
  // participant_id is stored as text, so the id is turned into text once for the comparison.
  std::string me = std::to_string(admin_id);
  while (reads->step()) {
    std::string type = reads->text_at(0), id = reads->text_at(1);
    int64_t sequence = reads->int_at(2);
    // The type has to match as well, because ids of different kinds of participant may have the
    // same text.
    if (type == "ADMIN" && id == me)
      mine = sequence;
    states.push_back(
        {{"participantType", type}, {"participantId", id}, {"readSequence", sequence}});
  }
  if (!reads->error().empty())
    return std::unexpected(db_failure(reads->error()));
  nlohmann::json counterpart = nullptr;
  // The type decides whether there is a counterpart at all: without it the whole object is null,
  // whatever the other counterpart columns hold.
  if (row.counterpart_type) {
    counterpart = {{"participantType", *row.counterpart_type},
                   {"participantId", text_or_null(row.counterpart_id)},
                   {"profileId", text_or_null(row.counterpart_profile_id)},
                   {"businessId", text_or_null(row.counterpart_business_id)},
                   {"displayName", text_or_null(row.counterpart_name)}};
  }
  return nlohmann::json{
      {"id", row.document_id},
      {"type", row.type},
      {"status", row.status},
      {"version", row.version},
      {"orderId", text_or_null(row.order_document_id)},
      {"orderNo", text_or_null(row.order_no)},
      {"subject", text_or_null(row.subject)},
      {"counterpart", counterpart},
      {"directTargetType", text_or_null(row.direct_target_type)},
      {"directTargetBusinessId", text_or_null(row.direct_target_business_id)},
      {"originAdminId", id_or_null(row.origin_admin_id)},
      {"originAdminName", text_or_null(row.origin_admin_name)},
      {"assigneeAdminId", id_or_null(row.assignee_admin_id)},
      {"assigneeAdminName", text_or_null(row.assignee_admin_name)},
      {"latestSequence", row.latest_sequence},
      {"readSequence", mine},
      {"unreadCount", std::max<int64_t>(0, row.latest_sequence - mine)},
      {"participantReadStates", states},
      {"lastMessagePreview", text_or_null(row.last_message_preview)},
      {"lastMessageSenderName", text_or_null(row.last_message_sender_name)},
      {"createdAt", iso_time(row.created_at)},
      {"updatedAt", iso_time(row.updated_at)},
      {"closedAt", time_or_null(row.closed_at)},
      {"closedByAdminId", id_or_null(row.closed_by_admin_id)},
      {"closeReason", text_or_null(row.close_reason)},
      {"assignmentSequence",
       row.assignment_sequence ? nlohmann::json(*row.assignment_sequence) : nlohmann::json()},
      {"supportRound", row.support_round ? nlohmann::json(*row.support_round) : nlohmann::json()},
      {"supportRoundOpenedAt", time_or_null(row.support_round_opened_at)}};
}

// The record for events, which go to several recipients at once. It therefore leaves out what
// depends on the reader, such as readSequence and unreadCount, which conversation_json supplies
// for one administrator.
nlohmann::json realtime_conversation(const ConversationRow& row) {
  nlohmann::json record = {
      {"id", row.document_id},
      {"type", row.type},
      {"status", row.status},
      {"orderNo", text_or_null(row.order_no)},
      {"assignmentSequence",
       row.assignment_sequence ? nlohmann::json(*row.assignment_sequence) : nlohmann::json()},
      {"supportRound", row.support_round ? nlohmann::json(*row.support_round) : nlohmann::json()},
      {"supportRoundOpenedAt", time_or_null(row.support_round_opened_at)},
      {"assigneeAdminId", id_or_null(row.assignee_admin_id)},
      {"assigneeAdminName", text_or_null(row.assignee_admin_name)},
      {"closedAt", time_or_null(row.closed_at)},
      {"closedByAdminId", id_or_null(row.closed_by_admin_id)},
      {"closeReason", text_or_null(row.close_reason)},
      {"latestSequence", row.latest_sequence},
      {"lastMessagePreview", text_or_null(row.last_message_preview)},
      {"version", row.version},
      {"updatedAt", iso_time(row.updated_at)}};
  // The target and originator keys exist only for DIRECT; for the other types they are absent
  // rather than null.
  if (row.type == "DIRECT") {
    record["directTargetType"] = text_or_null(row.direct_target_type);
    record["directTargetBusinessId"] = text_or_null(row.direct_target_business_id);
    record["originAdminId"] = id_or_null(row.origin_admin_id);
    record["originAdminName"] = text_or_null(row.origin_admin_name);
  }
  return record;
}

// Sets who may receive an event, in line with can_see. The permission is set in every case, and an
// isolated DIRECT conversation is narrowed further to its holders. For the rest the audience stays
// empty and the permission alone decides.
void address(DomainEvent& event, Database& db, const ConversationRow& row, DirectAccess access) {
  event.permission = "communication-center.read";
  if (row.type != "DIRECT" || access == DirectAccess::kShared)
    return;
  auto holders = db.prepare("SELECT admin_id FROM conversation_holders WHERE conversation_id = ?1");
  // A failed prepare leaves the audience empty as well, so it ends in the 0 entry below and not in
  // an event for every reader.
  if (holders) {
    holders->bind(1, row.id);
    while (holders->step())
      event.audience.push_back(holders->int_at(0));
  }
  // Nobody may be addressed by mistake: an isolated conversation without holders tells no one.
  if (event.audience.empty())
    event.audience.push_back(0);
}

// The payload is taken from the row as passed, so call this after touch() or another reload; an
// older copy would announce the previous version and updatedAt.
DomainEvent conversation_updated(Database& db, const ConversationRow& row, DirectAccess access,
                                 const std::string& request_id) {
  DomainEvent event;
  event.type = "conversation.updated";
  event.payload = realtime_conversation(row);
  event.request_id = request_id;
  address(event, db, row, access);
  return event;
}

// Marks a conversation as changed and refreshes the caller's copy. The version is raised in SQL
// and not from row.version, so a stale copy cannot set it back: a stored 5 becomes 6 even if the
// caller still holds 4. It does not compare versions.
ApiResult<void> touch(Database& db, ConversationRow& row, int64_t at_ms) {
  auto update =
      db.prepare("UPDATE conversations SET version = version + 1, updated_at = ?2 WHERE id = ?1");
  if (!update)
    return std::unexpected(db_failure(update.error()));
  if (auto r = update->bind(1, row.id).bind(2, at_ms).run(); !r)
    return std::unexpected(db_failure(r.error()));
  auto fresh = conversation_by_id(db, row.id);
  if (!fresh)
    return std::unexpected(fresh.error());
  // Replaced only after both statements worked, so on an error the caller keeps its old row.
  row = std::move(*fresh);
  return {};
}

namespace {

// A text form of what was sent, used to tell a repeat from a different message under the same
// client id. Text "hi" with attachments d1 and d2 gives ["hi",["d1","d2"]], so the order of
// attachments counts. The result is stored with the message; after a change of format, repeats of
// older messages would no longer match.
std::string content_key(const MessageInput& input) {
  return json_text(nlohmann::json::array({input.text, input.attachments}));
}

// attachment_at reads these eight columns by offset, so the list and the offsets 0 to 7 there must
// change together.
constexpr const char* kAttachmentColumns =
    "a.document_id, a.media_type, a.mime_type, a.original_filename, a.size_bytes, a.width, "
    "a.height, a.validation_status";

// `at` is the position of the first attachment column, since a query may put columns of its own in
// front; messages_json passes 1 because message_id comes first. The status is the constant BOUND
// because attachments are reached here through the message they belong to.
nlohmann::json attachment_at(const Statement& row, int at) {
  nlohmann::json item = {{"documentId", row.text_at(at)},
                         {"fileNo", nullptr},
                         {"purpose", "CHAT_ATTACHMENT"},
                         {"status", "BOUND"},
                         {"mediaType", row.text_at(at + 1)},
                         {"mimeType", row.text_at(at + 2)},
                         {"url", nullptr},
                         {"originalFilename", row.text_at(at + 3)},
                         {"sizeBytes", std::to_string(row.int_at(at + 4))},
                         {"validationStatus", row.text_at(at + 7)}};
  // Width and height appear only as a pair; if either is NULL, both keys are left out.
  if (!row.is_null(at + 5) && !row.is_null(at + 6)) {
    item["width"] = row.int_at(at + 5);
    item["height"] = row.int_at(at + 6);
  }
  return item;
}

// m.id, at position 0, is the internal row id. messages_json uses it to match attachments, and
// message_at leaves it out: the "id" it reports is the document_id at position 1.
constexpr const char* kMessageColumns =
    "m.id, m.document_id, c.document_id, m.sequence, m.client_message_id, m.sender_type, "
    "m.sender_id, m.sender_name, m.sender_avatar_url, m.type, m.text, m.created_at";

// A message without its attachments, from the columns above.
nlohmann::json message_at(const Statement& row) {
  return {{"id", row.text_at(1)},
          {"conversationId", row.text_at(2)},
          {"sequence", row.int_at(3)},
          {"clientMessageId", row.text_at(4)},
          {"senderType", row.text_at(5)},
          {"senderId", row.text_at(6)},
          {"senderNameSnapshot", row.text_at(7)},
          {"senderAvatarUrl", text_or_null(row.optional_text_at(8))},
          {"type", row.text_at(9)},
          {"text", text_or_null(row.optional_text_at(10))},
          {"createdAt", iso_time(row.int_at(11))},
          {"attachments", nlohmann::json::array()}};
}

}  // namespace

// Loads one message through the same path as a page, so both have the same shape. The condition
// has no ?2, so the two zeros are never bound.
ApiResult<nlohmann::json> message_json(Database& db, int64_t message_row_id) {
  auto page = messages_json(db, "m.id = ?1", message_row_id, 0, 0);
  if (!page)
    return std::unexpected(page.error());
  // The id comes from a row that was found or written, so an empty result is an internal failure.
  if (page->empty())
    return std::unexpected(db_failure("message " + std::to_string(message_row_id)));
  return std::move(page->front());
}

// Both ends are included: 5 to 7 gives at most three messages. A first sequence above the last
// gives an empty list, not an error.
ApiResult<std::vector<nlohmann::json>> message_page_json(Database& db, int64_t conversation_id,
                                                         int64_t first_sequence,
                                                         int64_t last_sequence) {
  return messages_json(db, "m.conversation_id = ?1 AND m.sequence BETWEEN ?2 AND ?3",
                       conversation_id, first_sequence, last_sequence);
}

namespace {

// The messages `where` picks, oldest first, with their attachments: two statements in all.
ApiResult<std::vector<nlohmann::json>> messages_json(Database& db, std::string_view where,
                                                     int64_t p1, int64_t p2, int64_t p3) {
  // Both statements contain the same condition and need the same values. Binding ?2 and ?3 where
  // the SQL lacks them would be out of range in SQLite, hence the test. The condition is pasted
  // into the SQL, so it has to be fixed text with its values passed as parameters.
  auto bind = [&](Statement& statement) {
    statement.bind(1, p1);
    if (where.find("?2") != std::string_view::npos)
      statement.bind(2, p2).bind(3, p3);
  };
  auto rows = db.prepare(std::string("SELECT ") + kMessageColumns +
                         " FROM conversation_messages m JOIN conversations c ON c.id = "
                         "m.conversation_id WHERE " +
                         std::string(where) + " ORDER BY m.sequence");
  if (!rows)
    return std::unexpected(db_failure(rows.error()));
  bind(*rows);
  std::vector<nlohmann::json> messages;
  // Maps a message's row id to its position in the vector. Positions stay valid while the vector
  // grows, where pointers to its elements would not.
  std::unordered_map<int64_t, size_t> index;
  while (rows->step()) {
    index.emplace(rows->int_at(0), messages.size());
    messages.push_back(message_at(*rows));
  }
  if (!rows->error().empty())
    return std::unexpected(db_failure(rows->error()));
  rows->reset();
  // The join to conversation_messages under the alias m is what allows the same condition to be
  // used here. Sorting by position makes the appends below keep the order in which the attachments
  // were sent.
  auto attachments = db.prepare(std::string("SELECT a.message_id, ") + kAttachmentColumns +
                                " FROM chat_attachments a JOIN conversation_messages m ON m.id = "
                                "a.message_id WHERE " +
                                std::string(where) + " ORDER BY a.message_id, a.position");
  if (!attachments)
    return std::unexpected(db_failure(attachments.error()));
  bind(*attachments);
  while (attachments->step()) {
    // An attachment whose message was not in the first result is passed over, which can happen if
    // a message is written between the two reads.
    if (auto found = index.find(attachments->int_at(0)); found != index.end())
      messages[found->second]["attachments"].push_back(attachment_at(*attachments, 1));
  }
  if (!attachments->error().empty())
    return std::unexpected(db_failure(attachments->error()));
  return messages;
}

}  // namespace

// Makes sending repeatable. An empty optional means that the client id is new and append_message
// may go ahead; the same id with the same content returns the stored message; the same id with
// other content is a 409. The sender is part of the key, so two senders may use the same client id
// in one conversation.
ApiResult<std::optional<nlohmann::json>> earlier_message(Database& db, int64_t conversation_id,
                                                         const MessageInput& input) {
  auto find = db.prepare(
      "SELECT id, content_key FROM conversation_messages WHERE conversation_id = ?1 AND "
      "sender_type = ?2 AND sender_id = ?3 AND client_message_id = ?4");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, conversation_id).bind(2, input.sender_type).bind(3, input.sender_id);
  find->bind(4, input.client_message_id);
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(db_failure(find->error()));
    return std::optional<nlohmann::json>();
  }
  // Both columns are taken before reset() ends the row they come from.
  int64_t id = find->int_at(0);
  bool same = find->text_at(1) == content_key(input);
  find->reset();
  if (!same) {
    return std::unexpected(make_error(409, "CLIENT_MESSAGE_ID_CONFLICT",
                                      "该客户端消息标识已用于另一条内容不同的消息",
                                      {{"clientMessageId", input.client_message_id}}));
  }
  auto message = message_json(db, id);
  if (!message)
    return std::unexpected(message.error());
  return std::optional(std::move(*message));
}

// Writes one message and everything that follows from it, then replaces `row` with the stored
// state. The caller checks permission, status and limits beforehand and runs earlier_message
// first, since a repeated client id would break the unique key at the insert. An error may come
// after some statements have already run, so the caller must roll back.
ApiResult<nlohmann::json> append_message(Database& db, ConversationRow& row,
                                         const MessageInput& input, int64_t at_ms) {
  // The sequence is taken inside the writing transaction, so concurrent senders queue up on
  // the write lock and never share or skip one.
  std::string preview = message_preview(input.text, input.attachments.size());
  // One statement raises the number and returns it, so no other value can slip in between: a
  // stored 41 becomes 42, and 42 is this message's sequence. The preview, sender name and
  // updated_at change with it, which keeps the conversation list in step with its last message.
  auto bump = db.prepare(
      "UPDATE conversations SET latest_sequence = latest_sequence + 1, version = version + 1, "
      "updated_at = ?2, last_message_preview = ?3, last_message_sender_name = ?4 WHERE id = ?1 "
      "RETURNING latest_sequence");
  if (!bump)
    return std::unexpected(db_failure(bump.error()));
  bump->bind(1, row.id).bind(2, at_ms).bind(3, preview).bind(4, input.sender_name);
  // No returned row means that the update failed or that the conversation does not exist.
  if (!bump->step())
    return std::unexpected(db_failure("sequence: " + bump->error()));
  int64_t sequence = bump->int_at(0);
  // Ends the RETURNING statement, which otherwise stays open after its first row.
  bump->reset();
  auto insert = db.prepare(
      "INSERT INTO conversation_messages(document_id, conversation_id, sequence, "
      "client_message_id, sender_type, sender_id, sender_name, sender_avatar_url, type, text, "
      "content_key, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  if (!insert)
    return std::unexpected(db_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, row.id).bind(3, sequence);
  insert->bind(4, input.client_message_id).bind(5, input.sender_type).bind(6, input.sender_id);
  insert->bind(7, input.sender_name).bind(8, input.sender_avatar_url);
  // The type follows from the same emptiness tests as the stored text and attachments, so it
  // cannot disagree with them.
  insert->bind(9, message_type(!input.text.empty(), !input.attachments.empty()));
  // An empty text is stored as NULL, which message_at reports as null.
  insert->bind(10, input.text.empty() ? std::optional<std::string>() : input.text);
  insert->bind(11, content_key(input)).bind(12, at_ms);
  if (auto r = insert->run(); !r)
    return std::unexpected(db_failure(r.error()));
  // Taken before mark_read, whose own insert can change the connection's last insert id.
  int64_t message_id = db.last_insert_id();
  int64_t position = 0;
  for (const auto& attachment : input.attachments) {
    // The message_id IS NULL condition lets an attachment be bound only once. Positions start at 0
    // and follow the order of the input.
    auto bind = db.prepare(
        "UPDATE chat_attachments SET message_id = ?2, position = ?3 WHERE document_id = ?1 AND "
        "message_id IS NULL");
    if (!bind)
      return std::unexpected(db_failure(bind.error()));
    if (auto r = bind->bind(1, attachment).bind(2, message_id).bind(3, position++).run(); !r)
      return std::unexpected(db_failure(r.error()));
    // Anything but one changed row means that the document is unknown or already bound. The same
    // document listed twice also ends here, because its first binding makes the second update
    // match nothing.
    if (db.changes() != 1)
      return std::unexpected(db_failure("attachment " + attachment + " was bound meanwhile"));
  }
  // The sender has read what it wrote.
  if (auto r = mark_read(db, row, input.sender_type, input.sender_id, sequence, at_ms); !r)
    return std::unexpected(r.error());
  // Reloaded last, so the caller's row has the new latest_sequence, version and preview when it
  // builds its events.
  auto fresh = conversation_by_id(db, row.id);
  if (!fresh)
    return std::unexpected(fresh.error());
  row = std::move(*fresh);
  return message_json(db, message_id);
}

// Wraps a message already turned into JSON by append_message and addresses it by the same rule as
// conversation_updated, so both events reach the same administrators.
DomainEvent message_created(Database& db, const ConversationRow& row, const nlohmann::json& message,
                            DirectAccess access, const std::string& request_id) {
  DomainEvent event;
  event.type = "message.created";
  event.payload = {{"conversationId", row.document_id}, {"message", message}};
  event.request_id = request_id;
  address(event, db, row, access);
  return event;
}

// Moves a participant's read position forward, never back, and returns the stored position. With 9
// stored, a call with 7 changes nothing: moved is false and the record still says 9. A first call
// inserts a row and counts as moved whatever its sequence.
ApiResult<ReadState> mark_read(Database& db, const ConversationRow& row,
                               std::string_view participant_type, std::string_view participant_id,
                               int64_t read_sequence, int64_t at_ms) {
  auto upsert = db.prepare(
      "INSERT INTO conversation_reads(conversation_id, participant_type, participant_id, "
      "read_sequence, updated_at) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(conversation_id, participant_type, participant_id) DO UPDATE SET "
      "read_sequence = excluded.read_sequence, updated_at = excluded.updated_at "
      "WHERE excluded.read_sequence > conversation_reads.read_sequence");
  if (!upsert)
    return std::unexpected(db_failure(upsert.error()));
  upsert->bind(1, row.id).bind(2, participant_type).bind(3, participant_id);
  if (auto r = upsert->bind(4, read_sequence).bind(5, at_ms).run(); !r)
    return std::unexpected(db_failure(r.error()));
  // The upsert changes one row when it inserts or advances, and none when its WHERE holds it back.
  bool moved = db.changes() == 1;
  // Read back because the stored sequence and time may be older values that the upsert kept, not
  // the arguments.
  auto find = db.prepare(
      "SELECT read_sequence, updated_at FROM conversation_reads WHERE conversation_id = ?1 AND "
      "participant_type = ?2 AND participant_id = ?3");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, row.id).bind(2, participant_type).bind(3, participant_id);
  if (!find->step())
    return std::unexpected(db_failure("read state: " + find->error()));
  ReadState state;
  state.moved = moved;
  state.record = {{"conversationId", row.document_id},
                  {"participantType", std::string(participant_type)},
                  {"participantId", std::string(participant_id)},
                  {"readSequence", find->int_at(0)},
                  {"updatedAt", iso_time(find->int_at(1))}};
  return state;
}

// Exact comparison with three statuses; any other text counts as an order still running.
// end_order_conversations does not ask this itself, so its caller has to.
bool order_has_ended(std::string_view status) {
  return status == "CLOSED" || status == "REFUNDED" || status == "PARTIALLY_REFUNDED";
}

// Turns the open conversations of an order read-only and returns them as stored, ready for events.
// Only OPEN ones are picked, so a second call returns an empty list and does not raise any version
// again.
ApiResult<std::vector<ConversationRow>> end_order_conversations(Database& db, int64_t order_id,
                                                                int64_t at_ms) {
  auto find = db.prepare(
      "SELECT id FROM conversations WHERE order_id = ?1 AND type = 'ORDER' AND status = 'OPEN'");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, order_id);
  // The ids are collected before any update, because the updates change the status column that the
  // query filters on.
  std::vector<int64_t> ids;
  while (find->step())
    ids.push_back(find->int_at(0));
  if (!find->error().empty())
    return std::unexpected(db_failure(find->error()));
  find->reset();
  std::vector<ConversationRow> changed;
  for (int64_t id : ids) {
    auto update = db.prepare("UPDATE conversations SET status = 'READ_ONLY' WHERE id = ?1");
    if (!update)
      return std::unexpected(db_failure(update.error()));
    if (auto r = update->bind(1, id).run(); !r)
      return std::unexpected(db_failure(r.error()));
    // Loaded only to give touch() a row to work on. touch() then raises the version, which the
    // update above leaves alone, and loads the row again.
    auto row = conversation_by_id(db, id);
    if (!row)
      return std::unexpected(row.error());
    if (auto r = touch(db, *row, at_ms); !r)
      return std::unexpected(r.error());
    changed.push_back(std::move(*row));
  }
  return changed;
}

// Finds or makes the SUPPORT conversation of a business number. The newest one is reused: if it is
// not CLOSED it comes back unchanged, and if it is CLOSED it starts another round in the same
// conversation, so its messages and sequence carry on. Only a number without any gets a new row.
ApiResult<ConversationRow> open_support(Database& db, std::string_view business_no, int64_t at_ms) {
  // The first letter picks the table: "V" means owners, and anything else is looked up among
  // service providers.
  bool owner = business_no.starts_with("V");
  // Both queries return three columns in the same order, with NULL as the avatar for providers, so
  // the code below reads either result alike.
  auto target = db.prepare(owner ? "SELECT document_id, nickname, avatar_url FROM owners WHERE "
                                   "owner_no = ?1"
                                 : "SELECT document_id, display_name, NULL FROM "
                                   "service_providers WHERE provider_no = ?1");
  if (!target)
    return std::unexpected(db_failure(target.error()));
  target->bind(1, business_no);
  // A number without a matching user stops here, before any conversation is looked for or made.
  if (!target->step())
    return std::unexpected(make_error(404, "BUSINESS_USER_NOT_FOUND", "未找到该业务用户"));
  // Copied out before reset(), as they are needed again for the insert at the end.
  std::string profile = target->text_at(0), name = target->text_at(1);
  auto avatar = target->optional_text_at(2);
  target->reset();
  auto find = db.prepare(
      "SELECT id FROM conversations WHERE type = 'SUPPORT' AND counterpart_business_id = ?1 "
      "ORDER BY id DESC LIMIT 1");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, business_no);
  if (find->step()) {
    int64_t id = find->int_at(0);
    find->reset();
    auto row = conversation_by_id(db, id);
    // One return for two cases: a failed load passes its error on, and a conversation that is not
    // closed is returned as it is.
    if (!row || row->status != "CLOSED")
      return row;
    // Clearing the assignee means that can_reply refuses everyone until somebody takes the
    // conversation. The closing details go too, so the open row does not keep the last round's
    // reason. The round counts up from what is stored: 2 becomes 3, and NULL becomes 1.
    auto reopen = db.prepare(
        "UPDATE conversations SET status = 'OPEN', assignee_admin_id = NULL, closed_at = NULL, "
        "closed_by_admin_id = NULL, close_reason = NULL, support_round = "
        "COALESCE(support_round, 0) + 1, support_round_opened_at = ?2 WHERE id = ?1");
    if (!reopen)
      return std::unexpected(db_failure(reopen.error()));
    if (auto r = reopen->bind(1, id).bind(2, at_ms).run(); !r)
      return std::unexpected(db_failure(r.error()));
    // The loaded row still says CLOSED at this point; touch() raises the version and replaces it
    // with the reopened state.
    if (auto r = touch(db, *row, at_ms); !r)
      return std::unexpected(r.error());
    return row;
  }
  if (!find->error().empty())
    return std::unexpected(db_failure(find->error()));
  // Some parameters fill several columns: ?3 is both counterpart_id and counterpart_business_id,
  // and ?7 is the opening time of round 1 as well as created_at and updated_at. No assignee is
  // set, so a new conversation also waits to be taken.
  auto insert = db.prepare(
      "INSERT INTO conversations(document_id, type, status, version, subject, counterpart_type, "
      "counterpart_id, counterpart_profile_id, counterpart_business_id, counterpart_name, "
      "counterpart_avatar_url, support_round, support_round_opened_at, created_at, updated_at) "
      "VALUES(?1, 'SUPPORT', 'OPEN', 1, NULL, ?2, ?3, ?4, ?3, ?5, ?6, 1, ?7, ?7, ?7)");
  if (!insert)
    return std::unexpected(db_failure(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, owner ? "OWNER" : "SERVICE_PROVIDER");
  insert->bind(3, business_no).bind(4, profile).bind(5, name).bind(6, avatar).bind(7, at_ms);
  if (auto r = insert->run(); !r)
    return std::unexpected(db_failure(r.error()));
  return conversation_by_id(db, db.last_insert_id());
}

// Finds or makes the ORDER conversation of an order. An existing one is returned whatever its
// status, so the caller may get one that is READ_ONLY.
ApiResult<ConversationRow> order_conversation(Database& db, int64_t order_id, int64_t at_ms) {
  auto find = db.prepare("SELECT id FROM conversations WHERE type = 'ORDER' AND order_id = ?1");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, order_id);
  if (find->step())
    return conversation_by_id(db, find->int_at(0));
  if (!find->error().empty())
    return std::unexpected(db_failure(find->error()));
  find->reset();
  // Copies title and owner from the order in one statement, so an unknown order simply inserts
  // nothing. The LEFT JOIN still creates the conversation when no owner row matches: the owner
  // number is kept, and the name, profile and avatar stay NULL.
  auto insert = db.prepare(
      "INSERT INTO conversations(document_id, type, status, version, subject, order_id, "
      "counterpart_type, counterpart_id, counterpart_profile_id, counterpart_business_id, "
      "counterpart_name, counterpart_avatar_url, created_at, updated_at) "
      "SELECT ?1, 'ORDER', 'OPEN', 1, o.title, o.id, 'OWNER', o.owner_no, w.document_id, "
      "o.owner_no, w.nickname, w.avatar_url, ?3, ?3 FROM orders o "
      "LEFT JOIN owners w ON w.owner_no = o.owner_no WHERE o.id = ?2");
  if (!insert)
    return std::unexpected(db_failure(insert.error()));
  if (auto r = insert->bind(1, crypto::uuid_v4()).bind(2, order_id).bind(3, at_ms).run(); !r)
    return std::unexpected(db_failure(r.error()));
  // Must come before last_insert_id(), which after an insert of no rows would still hold the id of
  // an earlier one.
  if (db.changes() != 1)
    return std::unexpected(make_error(404, "ORDER_NOT_FOUND", "订单不存在"));
  return conversation_by_id(db, db.last_insert_id());
}

// Prepares a text message in the counterpart's name for append_message. The attachments stay
// empty. The caller supplies the client id, and reusing it for a repeat is what lets
// earlier_message recognise the message.
MessageInput counterpart_input(const ConversationRow& row, std::string text,
                               std::string client_message_id) {
  MessageInput input;
  // Each field falls back on its own, so a conversation without any counterpart speaks as the
  // system, and one that lacks only a name keeps its real type and id.
  input.sender_type = row.counterpart_type.value_or("SYSTEM");
  input.sender_id = row.counterpart_id.value_or("system");
  input.sender_name = row.counterpart_name.value_or("系统");
  input.sender_avatar_url = row.counterpart_avatar_url;
  input.client_message_id = std::move(client_message_id);
  input.text = std::move(text);
  return input;
}

// Uses the same name expression as conversation_select, so a name looked up here matches the one
// shown for an originator or assignee. An unknown id is an internal failure, not an empty name.
ApiResult<std::string> admin_name(Database& db, int64_t admin_id) {
  auto find = db.prepare("SELECT " + admin_name_sql("a") + " FROM admin_users a WHERE a.id = ?1");
  if (!find)
    return std::unexpected(db_failure(find.error()));
  find->bind(1, admin_id);
  if (!find->step())
    return std::unexpected(db_failure("admin " + std::to_string(admin_id) + find->error()));
  return find->text_at(0);
}

}  // namespace quvo::server::communication
