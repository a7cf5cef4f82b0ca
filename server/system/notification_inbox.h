// The operator's own inbox (the header bell and the notification centre read it) and the one
// way other modules deliver a personal notification.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "event_bus.h"
#include "request_context.h"

namespace quvo::server::system {

inline constexpr const char* kNotificationCreated = "notification.created";
inline constexpr const char* kNotificationReadPermission = "notification-center.read";

// One personal notification for one administrator. Texts are cut to their limits (title 120,
// summary 500 UTF-16 units); an empty title or summary, or an unknown category or priority,
// is refused.
struct NotificationDraft {
  int64_t admin_id = 0;
  std::string category;  // ORDER, BALANCE, MESSAGE or SYSTEM
  std::string event_type;
  std::string title;
  std::string summary;
  std::optional<std::string> resource_type;  // "order" makes the bell open the order
  std::optional<std::string> resource_label;
  std::optional<std::string> resource_business_no;
  std::optional<std::string> resource_document_id;
  nlohmann::json payload = nlohmann::json::object();  // at most 8,192 bytes as JSON
  std::string priority = "NORMAL";                    // LOW, NORMAL or HIGH
};

// Stores the notification in the caller's open transaction (the command's own) and adds the
// "notification.created" event for that administrator to `reply.after_reply`, which runs only
// after the command committed, so a rolled-back command announces nothing. Returns the stored
// notification as the inbox shows it.
ApiResult<nlohmann::json> notify(Database& db, EventBus& bus, const std::string& request_id,
                                 const NotificationDraft& draft, ApiReply& reply);

// The same insert without the event, for the demo seed and other writers that publish
// nothing.
ApiResult<nlohmann::json> store_notification(Database& db, const NotificationDraft& draft,
                                             int64_t occurred_at_ms, std::string document_id,
                                             std::optional<int64_t> read_at_ms = std::nullopt);

std::expected<void, std::string> create_inbox_schema(Database& db);
void register_inbox_routes(RouteRegistry& routes);
DemoStep seed_inbox_demo(Database& db, DemoWorld& world);

// The first `max_units` UTF-16 code units of UTF-8 `text`, never splitting a character.
std::string cut_utf16(std::string_view text, size_t max_units);

}  // namespace quvo::server::system
