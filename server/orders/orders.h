// Orders: the state machine, dispatch and team changes, progress, the order list, detail and
// evidence files, and their part of the demo world.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audit.h"
#include "database.h"
#include "demo_world.h"
#include "orders/order_rules.h"
#include "request_context.h"

namespace quvo::server::orders {

std::expected<void, std::string> create_schema(Database& db);
// Orders in every state with their teams, invitations, change and owner requests. Runs inside
// the demo seed's transaction, after the accounts and the catalogue.
DemoStep seed_demo(Database& db, DemoWorld& world);

// One order as the commands read it.
struct OrderRow {
  int64_t id = 0;
  std::string document_id;
  std::string order_no;
  std::string title;
  std::string status;
  int64_t version = 0;
  int64_t progress_percent = 0;
  std::optional<int64_t> designated_provider_id;
  std::optional<int64_t> assigned_provider_id;
  std::optional<int64_t> game_id;
  std::optional<int64_t> service_type_id;
};
ApiResult<OrderRow> load_order(Database& db, std::string_view document_id);
TeamState team_state(Database& db, int64_t order_id);

// `ordersGet`'s record, and the list row.
ApiResult<nlohmann::json> order_record(Database& db, const OrderRow& order);

// Steps taken outside the console (by the owner, the provider, payment or time), for the
// demo world and the tests. Each one checks the transition table, raises the order's version
// and appends its timeline entry; `ctx` names who took it (SYSTEM for time and payment).
// A step that ends the order gives back its chat's events, to publish once committed.
ApiResult<std::vector<DomainEvent>> take_step(Database& db, const AuditContext& ctx,
                                              int64_t order_id, std::string_view step,
                                              std::string_view reason = {});
// The provider's answer to an invitation: acceptance applies its plan (a replaced lead is
// marked REPLACED), a decline or expiry changes nothing else.
enum class InvitationAnswer { kAccept, kDecline, kExpire };
ApiResult<void> answer_invitation(Database& db, const AuditContext& ctx,
                                  std::string_view invitation_document_id, InvitationAnswer answer);

// The steps time takes on orders (passed acceptance deadlines, quotes past their validity),
// written before a read that shows orders, so that none shows an order a step is already
// due for. Each reads only its due index: nothing is written when nothing is due.
ApiResult<void> apply_due_steps(Database& db, int64_t now_ms);

// What every seeded or changed order must satisfy; the first breach, or nothing.
std::optional<std::string> consistency_breach(Database& db, int64_t order_id);

// The media type the bytes of an evidence upload say they are, or none.
std::optional<std::string_view> sniff_progress_media(std::string_view bytes);

void register_routes(RouteRegistry& routes, ModuleServices& services);

extern const DomainModule kModule;

}  // namespace quvo::server::orders
