// Announcements: drafted, published and cancelled by operators, kept in the table the
// operator inbox reads. DRAFT → PUBLISHED → CANCELLED, DRAFT → CANCELLED; edits only as DRAFT.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "database.h"
#include "event_bus.h"
#include "request_context.h"

namespace quvo::server::system {

std::expected<void, std::string> create_announcement_schema(Database& db);
void register_announcement_routes(RouteRegistry& routes, ModuleServices& services);

// The one place an announcement reaches the realtime side: "notification.announcement.
// published" or ".cancelled" on the bus, for audiences ALL and ADMIN only. Called after the
// command committed.
void deliver_announcement_change(EventBus& bus, const nlohmann::json& announcement, bool published,
                                 const std::string& request_id);

// Demo records: every status, audience and priority.
std::expected<void, std::string> seed_demo_announcements(Database& db, int64_t now_ms);

}  // namespace quvo::server::system
