// Referral programmes (a provider or a streamer with a numeric code and a first-order rate),
// the relations that attribute owners to them with snapshots of code and rate, and the one
// first-order commission each relation earns. Rule changes never reach back into relations or
// commissions already made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "auth_service.h"
#include "database.h"
#include "money/settlements.h"
#include "request_context.h"

namespace quvo::server::money {

inline constexpr std::string_view kRelationStateConflict = "REFERRAL_RELATION_STATE_CONFLICT";
// The first-order states a relation passes through.
inline constexpr std::string_view kAwaitingFirstOrder = "AWAITING_FIRST_ORDER";
inline constexpr std::string_view kCommissionCreated = "COMMISSION_CREATED";

std::expected<void, std::string> create_referral_schema(Database& db);

// A numeric code of exactly `length` digits drawn from `random` (a source of uniform bytes).
std::string referral_code_candidate(size_t length, const std::function<uint8_t()>& random);

struct ProgramInput {
  std::string subject_type;  // SERVICE_PROVIDER or STREAMER
  std::optional<std::string> provider_document_id;
  std::string subject_name;
  int64_t rate_bps = 0;
  std::optional<int64_t> effective_from;
  std::optional<int64_t> effective_to;
  bool enabled = true;
};
// `may_read_providers`: the creator holds service-provider.read, needed for a provider subject.
ApiResult<nlohmann::json> create_program(Database& db, const Operator& who, const ProgramInput& in,
                                         bool may_read_providers, int64_t now);
// The same with the code's digits drawn from `random` (the demo world's, so codes repeat).
ApiResult<nlohmann::json> create_program(Database& db, const Operator& who, const ProgramInput& in,
                                         bool may_read_providers, int64_t now,
                                         const std::function<uint8_t()>& random);

struct ProgramEdit {
  std::string document_id;
  std::string subject_name;
  int64_t rate_bps = 0;
  std::optional<int64_t> effective_from;
  std::optional<int64_t> effective_to;
};
// Applied whole; the last writer wins. A window end once set can be moved, never cleared.
ApiResult<nlohmann::json> update_program(Database& db, const Operator& who, const ProgramEdit& in,
                                         int64_t now);
ApiResult<nlohmann::json> change_program_status(Database& db, const Operator& who,
                                                const std::string& document_id, bool enable,
                                                const std::string& reason, int64_t now);

// Attributes an owner to the programme with `code`: the programme enabled and within its
// window at `now`, the owner without an ACTIVE relation. Returns the relation.
ApiResult<nlohmann::json> attribute_owner(Database& db, const std::string& owner_no,
                                          const std::string& code, int64_t now);

// The old relation becomes CORRECTED and a new ACTIVE one points at `new_program_document_id`;
// the check (ACTIVE, no commission) and the change run in one transaction, so of two racing
// corrections the second gets 409 REFERRAL_RELATION_STATE_CONFLICT.
ApiResult<nlohmann::json> correct_relation(Database& db, const Operator& who,
                                           const std::string& relation_document_id,
                                           const std::string& new_program_document_id,
                                           const std::string& reason, int64_t now);

// The hook of an order being created: when it is its owner's first order and the owner has an
// ACTIVE relation still awaiting it, one FROZEN commission from the relation's rate snapshot,
// and the relation's state becomes COMMISSION_CREATED. Returns the commission's document id,
// or nullopt when the order earns none. Runs in the caller's transaction.
ApiResult<std::optional<std::string>> on_order_created(Database& db, int64_t order_id, int64_t now);
// The hook of an order reaching COMPLETED: its FROZEN commission waits until the after-sale
// window ends.
ApiResult<void> on_referred_order_completed(Database& db, int64_t order_id, int64_t now);
// FROZEN commissions whose after-sale window ended at or before `now` become PENDING, payable
// by a batch. Returns how many.
ApiResult<int> release_due_referral_commissions(Database& db, int64_t now);

void register_referral_routes(RouteRegistry& routes, ModuleServices& services);
DemoStep seed_referral_demo(Database& db, DemoWorld& world);

// Registered after the settlements, whose commissions its demo part attributes.
extern const DomainModule kReferralsModule;

}  // namespace quvo::server::money
