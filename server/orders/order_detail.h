// The order detail's own records: requirement, order-form values (sensitive ones sealed),
// completion submissions, notes, acceptance and the files bound to them, the onboarding plans
// the settlement preview reads; the audited reveal and the file links.
#pragma once

#include <nlohmann/json.hpp>

#include "orders/orders.h"
#include "orders/settlement_preview.h"
#include "request_context.h"

namespace quvo::server::orders {

std::expected<void, std::string> create_detail_schema(Database& db);
// Adds the detail's sections to `ordersGet`'s record (which already holds the order, team,
// history and timeline): it never fails on a missing section, which stays empty.
ApiResult<void> add_detail_sections(Database& db, const OrderRow& order, nlohmann::json& record);
// The `BusinessFile` records bound by `sql`, which selects the stored file's id with `?1`.
nlohmann::json business_files(Database& db, std::string_view sql, int64_t id);
// The permission that guards a file's links, from the domain that owns it (its purpose).
std::optional<std::string_view> file_permission(std::string_view purpose);

// The settlement inputs of an order: its base amount, cost rate and the participants in the
// plan with their rates, lead first.
ApiResult<settlement::PreviewInput> settlement_input(Database& db, int64_t order_id);

DemoStep seed_detail_demo(Database& db, DemoWorld& world);

extern const DomainModule kDetailModule;

}  // namespace quvo::server::orders
