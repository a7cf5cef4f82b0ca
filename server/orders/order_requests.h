// Requests that change who serves an order: the owner's reassignment requests, the operators'
// designated-provider change requests and the providers' collaboration requests. The rules are
// plain functions; the owner's and the invitee's answers and the expiries are module functions
// for the demo world and the tests (the console only reads and decides).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "audit.h"
#include "database.h"
#include "demo_world.h"
#include "orders/order_rules.h"
#include "request_context.h"

namespace quvo::server::orders {

// The collaboration request's fixed values.
inline constexpr std::string_view kCollaborationTypes[] = {"ADD_COLLABORATOR",
                                                           "REMOVE_COLLABORATOR", "ADJUST_SHARES"};
inline constexpr std::string_view kCollaborationStatuses[] = {"PENDING_INVITEE_RESPONSE",
                                                              "PENDING_ADMIN_REVIEW",
                                                              "APPLIED",
                                                              "REJECTED",
                                                              "TIMED_OUT",
                                                              "CANCELLED"};

// Why an order can take no designated-provider change request now, or nothing.
std::optional<ApiError> change_request_refusal(std::string_view order_status,
                                               bool has_designated_provider);
// Forcing a decision is open on a request awaiting the owner or expired.
bool can_force_change_request(std::string_view status);
// The status a change request has at `now`: a request awaiting the owner past its expiry has
// expired, whether or not the expiry has been written yet.
std::string change_request_status_at(std::string_view stored, int64_t expires_at, int64_t now);

// A collaboration request's plan against the order's current team.
struct TeamMember {
  std::string provider_id;  // documentId
  bool active = false;      // ACTIVE, else REPLACED
  bool is_lead = false;
  bool in_plan = false;  // holds a rate in the settlement plan
};
struct CollaborationChange {
  PlanChange change = PlanChange::kShares;
  std::string action;  // the order action the change needs (its availableActions code)
};
// The plan still fits the team when the target is (for ADD) not yet active or (for REMOVE) an
// active collaborator who is not the lead, and the plan names exactly the plan's providers
// (plus the new one) by the plan rules; a breach is 409 COLLABORATION_REQUEST_PLAN_STALE.
ApiResult<CollaborationChange> check_collaboration_plan(std::string_view request_type,
                                                        std::string_view target_provider_id,
                                                        const std::vector<TeamMember>& team,
                                                        const std::vector<ShareEntry>& plan);

// Writes the expiries that are due at `now` (change requests awaiting the owner become
// EXPIRED, collaboration requests awaiting the invitee TIMED_OUT). Lists, reads and decisions
// call it first, so what they show and check is current.
ApiResult<void> expire_due_requests(Database& db, int64_t now);

// The owner's answer to a change request awaiting him (`note` is his response note).
ApiResult<void> answer_change_request(Database& db, const AuditContext& ctx,
                                      std::string_view document_id, bool approve,
                                      std::string_view note);
// The invited provider's answer: agreeing sends the request to the back office, declining
// rejects it; the requester may also cancel it while it waits for the invitee.
enum class CollaborationAnswer { kAgree, kDecline, kCancel };
ApiResult<void> answer_collaboration_request(Database& db, const AuditContext& ctx,
                                             std::string_view document_id,
                                             CollaborationAnswer answer);

std::expected<void, std::string> create_requests_schema(Database& db);
void register_request_routes(RouteRegistry& routes, ModuleServices& services);
// Every request state of the three kinds, with collaboration attachments; runs after the
// orders' and the detail's demo steps.
DemoStep seed_requests_demo(Database& db, DemoWorld& world);

extern const DomainModule kRequestsModule;

}  // namespace quvo::server::orders
