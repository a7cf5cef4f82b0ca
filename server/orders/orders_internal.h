// Steps the order module's files share: history and timeline entries, plan changes and the
// provider summaries of its replies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "audit.h"
#include "database.h"
#include "demo_world.h"
#include "event_bus.h"
#include "list_page.h"
#include "orders/order_rules.h"
#include "orders/orders.h"
#include "request_context.h"
#include "versions.h"

namespace quvo::server::orders {

// Whether the schema already holds a table, index or trigger of this name.
std::expected<bool, std::string> schema_has(Database& db, const char* name);

inline constexpr VersionedTable kOrderTable{"orders", "document_id", kOrderVersionConflict,
                                            "ORDER_NOT_FOUND", "订单不存在"};
inline constexpr int64_t kInvitationLifetimeMs = 24LL * 3600 * 1000;

inline ApiError state_conflict(std::string message) {
  return make_error(409, std::string(kOrderStateConflict), std::move(message));
}

// Appends with the next sequence of the order (from 1, without holes).
ApiResult<void> append_timeline(Database& db, int64_t order_id,
                                std::optional<std::string_view> from_status,
                                std::string_view to_status, std::string_view reason,
                                std::string_view actor, int64_t at_ms);
ApiResult<void> append_history(Database& db, int64_t order_id, std::string_view action,
                               std::optional<int64_t> from_provider,
                               std::optional<int64_t> to_provider, std::string_view reason,
                               int64_t progress, std::optional<int64_t> new_deadline,
                               std::string_view actor, int64_t at_ms);
// Moves the order along an edge of the transition table; any other move is refused. A move
// that ends the order turns its chat read-only; the events that tell it are for the caller to
// publish once its transaction has committed.
ApiResult<std::vector<DomainEvent>> move_status(Database& db, int64_t order_id,
                                                std::string_view from, std::string_view to,
                                                int64_t at_ms);

// The plan's providers: every participant whose rate is in the settlement plan.
struct Allocation {
  int64_t provider_id = 0;
  std::string provider_document_id;
  int64_t rate_bps = 0;
  bool after_sale_count_enabled = true;
  std::string status;  // ACTIVE or REPLACED
  bool is_lead = false;
};
ApiResult<std::vector<Allocation>> allocations(Database& db, int64_t order_id);
// Writes the plan's rates onto the participants (a departed one at 0 leaves the plan) and
// sets the fulfilment mode from the number of entries.
ApiResult<void> apply_plan(Database& db, int64_t order_id, const std::vector<ShareEntry>& plan,
                           int64_t at_ms);

std::optional<int64_t> provider_id_of(Database& db, std::string_view document_id);
nlohmann::json provider_summary(Database& db, std::optional<int64_t> provider_id);
// Active, bookable, able to serve the order's game and service type, and not already an
// active participant of it.
bool is_candidate(Database& db, int64_t order_id, int64_t provider_id);

// Runs one statement of the demo seed with its values bound in order.
DemoStep run_statement(Database& db, std::string_view sql, std::span<const DbValue> values);

nlohmann::json plan_value(const std::vector<ShareEntry>& plan);
// A command's end: its audit entry (targeting the order), the order as it is now for the
// reply, and the commit.
ApiResult<ApiReply> reply_with_order(RequestContext& ctx, Transaction& tx,
                                     const AuditContext& audit, const OrderRow& order,
                                     AuditEntry entry);

// The row of every order list: the statement's columns (the people, names and team are
// subqueries of the one statement, so a count reads the order index alone), and the row read
// from them. A list may select more columns after these.
inline constexpr const char* kOrderRowColumns =
    "o.id, o.document_id, o.order_no, o.title, o.game_name, (SELECT name FROM service_types "
    "WHERE id = o.service_type_id), o.order_type, o.fulfillment_mode, o.status, "
    "o.progress_percent, o.has_provider_changed, (SELECT nickname FROM owners WHERE owner_no = "
    "o.owner_no), (SELECT owner_no FROM owners WHERE owner_no = o.owner_no), "
    "o.designated_provider_id, o.assigned_provider_id, o.amount_minor, o.deadline_at, "
    "o.service_deadline_at, COALESCE(o.updated_at, o.created_at), o.version, "
    "(SELECT COUNT(*) FROM order_participants p WHERE p.order_id = o.id AND p.status = "
    "'ACTIVE'), (SELECT COUNT(*) FROM order_participants p WHERE p.order_id = o.id AND "
    "p.status = 'ACTIVE' AND p.is_lead = 0), EXISTS (SELECT 1 FROM "
    "service_provider_invitations i WHERE i.order_id = o.id AND i.status = 'PENDING'), "
    "(SELECT document_id FROM service_providers WHERE id = o.designated_provider_id), "
    "(SELECT display_name FROM service_providers WHERE id = o.designated_provider_id), "
    "(SELECT provider_no FROM service_providers WHERE id = o.designated_provider_id), "
    "(SELECT document_id FROM service_providers WHERE id = o.assigned_provider_id), (SELECT "
    "display_name FROM service_providers WHERE id = o.assigned_provider_id), (SELECT "
    "provider_no FROM service_providers WHERE id = o.assigned_provider_id)";
inline constexpr int kOrderRowColumnCount = 29;
ListQuery order_row_query();
nlohmann::json order_row(const Statement& row);

std::string plan_json(const std::vector<ShareEntry>& plan);
std::optional<std::vector<ShareEntry>> parse_plan_json(std::string_view text);

}  // namespace quvo::server::orders
