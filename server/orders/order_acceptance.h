// Customer acceptance: the platform's first review of a provider's completion submission, the
// owner's acceptance with its deadline, and the arbitration of a disputed acceptance. The
// rules are plain functions; the provider's submission, the owner's answer and the deadline's
// expiry are module functions for the demo world and the tests (the console only decides).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "audit.h"
#include "database.h"
#include "demo_world.h"
#include "request_context.h"

namespace quvo::server::orders {

// The decisions each route takes.
inline constexpr std::string_view kReviewDecisions[] = {"APPROVE", "REJECT"};
inline constexpr std::string_view kArbitrationDecisions[] = {"REWORK", "COMPLETE"};

// Who already acted on an order, by administrator id: dispatching it, setting its shares and
// reviewing its completion submissions.
struct OrderDuties {
  std::set<int64_t> dispatchers;
  std::set<int64_t> share_setters;
  std::set<int64_t> reviewers;
};
enum class AcceptanceDuty { kReview, kArbitrate };
// The reviewer may neither have dispatched the order nor set its shares; the arbitrator none of
// these and not have reviewed it either. A breach is 403 ADMIN_DUTY_CONFLICT naming the duty.
ApiResult<void> check_acceptance_duty(AcceptanceDuty duty, int64_t actor_id,
                                      const OrderDuties& duties);
// `actor_id`'s part in the order, from the audit trail (dispatch and share commands, read by
// the audit's actor index) and the submissions he reviewed.
ApiResult<OrderDuties> order_duties(Database& db, int64_t order_id, int64_t actor_id);

// The order's status a decision leads to, or none for an unknown decision.
std::optional<std::string_view> review_target_status(std::string_view decision);
std::optional<std::string_view> arbitration_target_status(std::string_view decision);

// The statuses a submission has: waiting, passed and sent back.
inline constexpr std::string_view kSubmissionPending = "PENDING_REVIEW";
inline constexpr std::string_view kSubmissionApproved = "APPROVED";
inline constexpr std::string_view kSubmissionRejected = "REJECTED";

// What puts a submission `s` of order `o` in the first-review queue: it waits, its order is
// under review, and it is the order's newest.
#define QUVO_PENDING_COMPLETION_WHERE                                                           \
  "s.status = 'PENDING_REVIEW' AND o.status = 'PLATFORM_REVIEW' AND s.id = (SELECT l.id FROM "  \
  "order_completion_submissions l WHERE l.order_id = s.order_id ORDER BY l.submitted_at DESC, " \
  "l.id DESC LIMIT 1)"
inline constexpr const char* kPendingCompletionWhere = QUVO_PENDING_COMPLETION_WHERE;
// The dashboard's to-do count: the queue's length.
inline constexpr const char* kPendingCompletionCountSql =
    "SELECT COUNT(*) FROM order_completion_submissions s JOIN orders o ON o.id = s.order_id "
    "WHERE " QUVO_PENDING_COMPLETION_WHERE;
#undef QUVO_PENDING_COMPLETION_WHERE

// The provider reports an IN_PROGRESS order finished: the next attempt's submission with its
// evidence (stored ORDER_COMPLETION files), the order to PLATFORM_REVIEW. Returns the
// submission's documentId.
struct CompletionInput {
  std::string description;
  std::vector<int64_t> evidence_file_ids;
};
ApiResult<std::string> submit_completion(Database& db, const AuditContext& ctx, int64_t order_id,
                                         const CompletionInput& input);
// The owner's answer while the order awaits his acceptance: acceptance completes it (and
// settles it), a dispute sends it to arbitration with his reason.
ApiResult<void> answer_owner_acceptance(Database& db, const AuditContext& ctx, int64_t order_id,
                                        bool accept, std::string_view reason);
// Completes every order whose owner's acceptance deadline has passed at `now` (source
// AUTO_TIMEOUT). Every read that shows an order's state (the queue, and through
// apply_due_steps the order detail, list and export, the dashboard) and the decisions call it
// first; it reads only the due index, so it
// costs nothing when nothing is due. Returns how many completed.
ApiResult<int> apply_acceptance_timeouts(Database& db, int64_t now);

std::expected<void, std::string> create_acceptance_schema(Database& db);
void register_acceptance_routes(RouteRegistry& routes, ModuleServices& services);
// Earlier attempts of pending submissions and disputed orders; runs after the detail's demo.
DemoStep seed_acceptance_demo(Database& db, DemoWorld& world);

extern const DomainModule kAcceptanceModule;

}  // namespace quvo::server::orders
