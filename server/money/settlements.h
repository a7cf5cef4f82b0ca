// Settlement records (labour settlements per provider and order, referral commissions), their
// adjustments and second approvals, the freeze of labour settlements and settlement batches.
// How the records meet the wallet is written in README.md beside this file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "audit.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

enum class RecordKind { kLabour, kReferral };

// Who runs a command: the administrator's id and the audit context built from him.
struct Operator {
  int64_t admin_id = 0;
  AuditContext audit;
};

// The signed-in administrator of a request as the commands' operator.
Operator operator_of(RequestContext& ctx);

std::expected<void, std::string> create_settlement_schema(Database& db);

// The labour settlements of a completed order, one per provider in its plan, by the
// settlement preview's formula with the rates kept as snapshots. With `hold` each is FROZEN
// until `now` plus the after-sale window and its amount credited to the provider's frozen
// balance; without, each is PENDING for an offline batch. An order that has settlements
// already gets none again. Runs in the caller's transaction; returns how many were made.
ApiResult<int> generate_order_settlements(Database& db, int64_t order_id, int64_t now, bool hold);
// The hook of an order reaching COMPLETED: holds while settlementHeldUntilAfterSaleEnds.
ApiResult<void> on_order_completed(Database& db, int64_t order_id, int64_t now);

struct ReferralCommissionInput {
  int64_t order_id = 0;
  std::string program_id;
  std::string referrer_owner_no;
  int64_t rate_bps = 0;
};
// A PENDING first-order commission of ⌊order amount × rate⌋; runs in the caller's transaction.
ApiResult<std::string> create_referral_commission(Database& db, const ReferralCommissionInput& in,
                                                  int64_t now);

// The job: every FROZEN labour settlement whose release time in force is at or before `now`
// and that waits for no second approval is released to the wallet and SETTLED. Returns how
// many were released. `now` is the job's clock, so tests choose it.
ApiResult<int> release_due_settlements(Database& db, int64_t now);

struct AdjustmentCommand {
  RecordKind kind = RecordKind::kLabour;
  std::string document_id;
  int64_t before = 0;
  int64_t delta = 0;
  std::string reason_code;
  std::string reason;
};
// {record, financialApproval: {documentId, approvalNo} or null}.
ApiResult<nlohmann::json> adjust(Database& db, const Operator& who, const AdjustmentCommand& cmd,
                                 int64_t now);

struct FreezeCommand {
  std::string document_id;
  bool extend = true;
  std::optional<int64_t> until;
  int64_t expected_version = 0;
  std::string reason;
};
ApiResult<nlohmann::json> change_freeze(Database& db, const Operator& who, const FreezeCommand& cmd,
                                        int64_t now);

struct DecisionCommand {
  std::string document_id;
  bool approve = true;
  int64_t expected_version = 0;
  std::string reason;
};
ApiResult<nlohmann::json> decide_approval(Database& db, const Operator& who,
                                          const DecisionCommand& cmd, int64_t now);

// Batches.
ApiResult<nlohmann::json> create_batch(Database& db, const Operator& who, RecordKind kind,
                                       std::optional<std::string> remark, int64_t now);
// How many joined; members already in are skipped, any other ineligible id refuses all.
ApiResult<int64_t> add_batch_items(Database& db, const Operator& who,
                                   const std::string& batch_document_id,
                                   const std::vector<std::string>& item_ids, int64_t now);
ApiResult<void> remove_batch_item(Database& db, const Operator& who,
                                  const std::string& batch_document_id,
                                  const std::string& item_document_id, int64_t now);
struct ConfirmCommand {
  std::string batch_document_id;
  std::string method;
  std::optional<std::string> voucher_file_id;
  std::optional<std::string> remark;
};
ApiResult<nlohmann::json> confirm_batch(Database& db, const Operator& who,
                                        const ConfirmCommand& cmd, int64_t now);

// Shared by the lists, the batches and the export.
nlohmann::json labour_row(const Statement& row);
nlohmann::json referral_row(const Statement& row);
extern const char* const kLabourColumns;
extern const char* const kLabourFrom;
extern const char* const kReferralColumns;
extern const char* const kReferralFrom;

// An order's labour settlements as an after-sale refund sees them: `pool_minor` sums the
// PENDING, FROZEN and SETTLED amounts; `reversible` is, per provider number, what can still be
// taken back (PENDING, FROZEN and wallet-paid SETTLED; a batch paid offline, outside every
// wallet, gives nothing back here).
struct OrderSettlementPool {
  int64_t pool_minor = 0;
  std::vector<std::pair<std::string, int64_t>> reversible;
};
ApiResult<OrderSettlementPool> order_settlement_pool(Database& db, int64_t order_id);
// Takes `amount` back from the provider's settlements of the order, oldest first, in the
// caller's transaction: a PENDING or FROZEN record loses it from its amount (a frozen credit
// follows, one brought to zero is CANCELLED), a wallet-paid one is reversed from the available
// balance (REVERSED when nothing is left). 409 AFTER_SALE_REVERSAL_EXCEEDS_SETTLEMENT when the
// records hold less, INSUFFICIENT_BALANCE when the wallet does; nothing is booked then.
ApiResult<void> reverse_for_refund(Database& db, const Operator& who, int64_t order_id,
                                   const std::string& provider_no, int64_t amount,
                                   const std::string& reference, int64_t now);

void register_settlement_routes(RouteRegistry& routes, ModuleServices& services);
void register_batch_routes(RouteRegistry& routes, ModuleServices& services);
DemoStep seed_settlement_demo(Database& db, DemoWorld& world);

// Registered after the orders, whose completed orders its demo part settles.
extern const DomainModule kSettlementsModule;

}  // namespace quvo::server::money
