// After-sale cases: an owner's complaint about a whole order, worked by operators from
// acceptance to closure, with refund plans that are previewed, decided with the same plan hash
// and, for large and full refunds, approved by a second administrator. The owner's opening of a
// case and the external refund's completion happen outside the console: they are module
// functions for the demo world and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api_error.h"
#include "audit.h"
#include "database.h"
#include "demo_world.h"
#include "request_context.h"

namespace quvo::server::after_sales {

std::expected<void, std::string> create_schema(Database& db);
void register_routes(RouteRegistry& routes, ModuleServices& services);
// Cases in every status with records, evidence files and refund plans; runs after the
// settlements' demo step.
DemoStep seed_demo(Database& db, DemoWorld& world);

struct OpenedCase {
  std::string document_id;
  std::string case_no;
};
// The owner complains about a COMPLETED order: the order moves to AFTER_SALE_PROCESSING and a
// SUBMITTED case is opened. 409 when the order is in another state.
ApiResult<OpenedCase> open_case(Database& db, const AuditContext& ctx, std::string_view order_no,
                                std::string_view issue_type, std::string_view description);

// The payment channel reports the refund of a case AWAITING_EXTERNAL_REFUND as paid: the plan
// is COMPLETED, the case RESOLVED and the order PARTIALLY_REFUNDED or, once the whole amount
// went back, REFUNDED.
ApiResult<void> complete_external_refund(Database& db, const AuditContext& ctx,
                                         std::string_view case_document_id);

// The dashboard's count of the cases still being worked (every status but the final ones).
extern const char* const kOpenCaseCountSql;

extern const DomainModule kModule;

}  // namespace quvo::server::after_sales
