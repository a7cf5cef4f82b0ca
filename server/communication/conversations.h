// The conversations and their messages in the database, shared by the routes, the demo world,
// the test control and the order hook. Every change runs in the caller's transaction and hands
// back the events to publish once it has committed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "communication/conversation_rules.h"
#include "database.h"
#include "demo_world.h"
#include "event_bus.h"

namespace quvo::server::communication {

std::expected<void, std::string> create_conversation_schema(Database& db);

// The COMMUNICATION_SUPPORT settings a request reads.
struct Settings {
  std::string mode = "ACTIVE";
  DirectAccess access = DirectAccess::kIsolated;
  int64_t message_max_length = 2000;
  int64_t attachment_max_count = 9;
  int64_t video_max_count = 1;
  std::vector<std::string> allowed_media_types;
};
Settings read_settings(Database& db);

struct ConversationRow {
  int64_t id = 0;
  std::string document_id;
  std::string type;
  std::string status;
  int64_t version = 1;
  std::optional<int64_t> order_id;
  std::optional<std::string> order_document_id, order_no, subject;
  std::optional<std::string> counterpart_type, counterpart_id, counterpart_profile_id,
      counterpart_business_id, counterpart_name, counterpart_avatar_url;
  std::optional<std::string> direct_target_type, direct_target_business_id;
  std::optional<int64_t> origin_admin_id, assignee_admin_id;
  std::optional<std::string> origin_admin_name, assignee_admin_name;
  std::optional<int64_t> assignment_sequence, support_round, support_round_opened_at;
  int64_t latest_sequence = 0;
  std::optional<std::string> last_message_preview, last_message_sender_name;
  int64_t created_at = 0, updated_at = 0;
  std::optional<int64_t> closed_at, closed_by_admin_id;
  std::optional<std::string> close_reason;

  ConversationFacts facts() const { return {type, assignee_admin_id}; }
};

ApiResult<std::optional<ConversationRow>> find_conversation(Database& db,
                                                            std::string_view document_id);
ApiResult<ConversationRow> conversation_by_id(Database& db, int64_t id);
ApiResult<bool> is_holder(Database& db, int64_t conversation_id, int64_t admin_id);
ApiResult<void> add_holder(Database& db, int64_t conversation_id, int64_t admin_id);

// The conversation as the API replies it, seen by `admin_id` (its read position).
ApiResult<nlohmann::json> conversation_json(Database& db, const ConversationRow& row,
                                            int64_t admin_id);
// The realtime record, with exactly the keys the channel allows.
nlohmann::json realtime_conversation(const ConversationRow& row);

// Who hears of a conversation: every reader, or only its holders for an isolated DIRECT one.
void address(DomainEvent& event, Database& db, const ConversationRow& row, DirectAccess access);
DomainEvent conversation_updated(Database& db, const ConversationRow& row, DirectAccess access,
                                 const std::string& request_id);

// Raises the version and the update time; every change but a read goes through here.
ApiResult<void> touch(Database& db, ConversationRow& row, int64_t at_ms);

struct MessageInput {
  std::string sender_type;  // ADMIN, OWNER, SERVICE_PROVIDER or SYSTEM
  std::string sender_id;
  std::string sender_name;
  std::optional<std::string> sender_avatar_url;
  std::string client_message_id;
  std::string text;                      // empty: none
  std::vector<std::string> attachments;  // attachment document ids, already checked
};
// The sender's earlier message under the same client message id: nullopt when there is none;
// 409 when it holds other content.
ApiResult<std::optional<nlohmann::json>> earlier_message(Database& db, int64_t conversation_id,
                                                         const MessageInput& input);
// Gives the next sequence, binds the attachments and moves the sender's read position.
ApiResult<nlohmann::json> append_message(Database& db, ConversationRow& row,
                                         const MessageInput& input, int64_t at_ms);
ApiResult<nlohmann::json> message_json(Database& db, int64_t message_row_id);
// A conversation's messages from one sequence to another, oldest first.
ApiResult<std::vector<nlohmann::json>> message_page_json(Database& db, int64_t conversation_id,
                                                         int64_t first_sequence,
                                                         int64_t last_sequence);
DomainEvent message_created(Database& db, const ConversationRow& row, const nlohmann::json& message,
                            DirectAccess access, const std::string& request_id);

// Moves a participant's read position forward (never back); the new state, and whether it moved.
struct ReadState {
  nlohmann::json record;
  bool moved = false;
};
ApiResult<ReadState> mark_read(Database& db, const ConversationRow& row,
                               std::string_view participant_type, std::string_view participant_id,
                               int64_t read_sequence, int64_t at_ms);

// The order hook: ORDER conversations of an order that has ended become READ_ONLY.
ApiResult<std::vector<ConversationRow>> end_order_conversations(Database& db, int64_t order_id,
                                                                int64_t at_ms);
// An order status with no way on: its conversation is over.
bool order_has_ended(std::string_view status);

// The other side of the centre (test control, demo): a SUPPORT conversation an owner or a
// provider starts, which opens a new round when the last one was closed.
ApiResult<ConversationRow> open_support(Database& db, std::string_view business_no, int64_t at_ms);
// The ORDER conversation of an order (made on first use), with the order's owner opposite.
ApiResult<ConversationRow> order_conversation(Database& db, int64_t order_id, int64_t at_ms);
// A message from the conversation's counterpart.
MessageInput counterpart_input(const ConversationRow& row, std::string text,
                               std::string client_message_id);

// The demo world's conversations (after orders and accounts have theirs).
DemoStep seed_communication_demo(Database& db, DemoWorld& world);

// "王子轩" from the administrator's names.
ApiResult<std::string> admin_name(Database& db, int64_t admin_id);

}  // namespace quvo::server::communication
