// Owners' reviews of finished orders and providers' appeals against them: moderation, appeal
// decisions and the review window. A review counts towards the provider's public rating and
// growth value only while it is visible. The owner's review and the provider's appeal are
// module functions for the demo world and the tests (the console only moderates and decides).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "audit.h"
#include "database.h"
#include "demo_world.h"
#include "request_context.h"

namespace quvo::server::reviews {

// ---- rules ----

// The average of `count` ratings summing to `sum`, in hundredths, rounded half up with integer
// arithmetic (5, 4, 4 → 433); nullopt without ratings.
std::optional<int64_t> average_hundredths(int64_t sum, int64_t count);

// Moderation: VISIBLE ⇄ HIDDEN, either → DELETED, nothing leaves DELETED. The refusal's
// message, or nothing when `from` may become `to`.
std::optional<std::string> moderation_refusal(std::string_view from, std::string_view to);

// What an upheld appeal's action changes, and which values it needs.
struct AppealAction {
  bool deletes = false;
  bool needs_rating = false;
  bool needs_content = false;
};
std::optional<AppealAction> appeal_action(std::string_view code);

// The growth event of a review with `rating` stars (REVIEW_5_STAR and so on).
std::string growth_event_type(int64_t rating);

// ---- reads other domains use ----

// `review` of an order record: null, or {id, rating, status}.
nlohmann::json order_review(Database& db, int64_t order_id);
// The provider's public rating over his visible reviews: {averageRating, reviewCount}, with
// averageRating null when he has none.
nlohmann::json public_rating(Database& db, int64_t provider_id);

// ---- steps outside the console ----

struct ReviewInput {
  int64_t rating = 5;
  std::string content;
  bool anonymous = false;
};
// The owner reviews a completed or partially refunded order without a review. Credits the
// growth event and recomputes the provider's rating. Returns the review's documentId.
ApiResult<std::string> submit_review(Database& db, const AuditContext& ctx,
                                     std::string_view order_document_id, const ReviewInput& input);

struct AppealInput {
  std::optional<std::string> expected_action;
  std::string reason;
  std::optional<int64_t> suggested_rating;
  std::optional<std::string> suggested_content;
};
// The provider appeals against a review of his that is not deleted. Returns the documentId.
ApiResult<std::string> submit_appeal(Database& db, const AuditContext& ctx,
                                     std::string_view review_document_id, const AppealInput& input);

// ---- the operators' commands, also used by the demo world ----

// Hides, restores or soft-deletes the review decided on at `expected_version`; returns the
// review record.
ApiResult<nlohmann::json> moderate_review(Database& db, const AuditContext& audit,
                                          std::string_view review_document_id, std::string_view to,
                                          std::string_view reason, int64_t expected_version);
struct AppealDecision {
  std::string decision;  // REJECT or UPHOLD
  std::string reason;
  int64_t expected_version = 0;
  std::optional<std::string> applied_action;  // UPHOLD only
  std::optional<int64_t> resolved_rating;
  std::optional<std::string> resolved_content;
};
// Decides a pending appeal; an upheld one applies its action to the review. Returns the
// appeal record.
ApiResult<nlohmann::json> decide_appeal(Database& db, const AuditContext& audit,
                                        std::string_view appeal_document_id,
                                        const AppealDecision& input);

std::expected<void, std::string> create_schema(Database& db);
void register_routes(RouteRegistry& routes, ModuleServices& services);
// Reviews of every rating and status, anonymous ones, and pending and decided appeals; runs
// after the orders' demo steps.
DemoStep seed_demo(Database& db, DemoWorld& world);

extern const DomainModule kModule;

}  // namespace quvo::server::reviews
