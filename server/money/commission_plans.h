// Commission plans (the provider's share of an order's base amount) and each provider's
// explicit binding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

// A code is an upper-case letter, then 1 to 49 upper-case letters, digits, "_" or "-".
bool is_plan_code(std::string_view code);

struct EffectivePlan {
  std::string name;
  int64_t rate_bps = 0;
};

// The plan in force for the provider (by document id): its explicit plan while that is enabled,
// else the default plan, else none. Settlements take its rate as their snapshot.
ApiResult<std::optional<EffectivePlan>> effective_commission_plan(
    Database& db, const std::string& provider_document_id);

std::expected<void, std::string> create_commission_plan_schema(Database& db);
void register_commission_plan_routes(RouteRegistry& routes);
// More than a page of plans, one of them the default; a disabled plan still bound to providers
// (who fall back to the default); explicit bindings on enabled plans.
DemoStep seed_commission_plan_demo(Database& db, DemoWorld& world);

}  // namespace quvo::server::money
