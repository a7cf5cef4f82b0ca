// The rules of settlement records, second approvals and batches as plain functions: what an
// adjustment, a freeze change or a batch membership may do, decided from the facts alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_error.h"

namespace quvo::server::money {

inline constexpr std::string_view kSettlementVersionConflict = "SETTLEMENT_VERSION_CONFLICT";
inline constexpr std::string_view kApprovalVersionConflict = "FINANCIAL_APPROVAL_VERSION_CONFLICT";

// What an adjustment is checked against: the record as stored now.
struct AdjustmentTarget {
  std::string status;  // SETTLEMENT_STATUS
  int64_t final_amount = 0;
  bool approval_pending = false;
};

// The adjusted amount, or the refusal: 400 for a zero delta or a result below zero,
// 409 SETTLEMENT_ADJUSTMENT_PENDING while a second approval waits, 409
// SETTLEMENT_STATE_CONFLICT outside PENDING and FROZEN, 409 SETTLEMENT_AMOUNT_CHANGED when
// `before` is not the current amount (a retry of an applied adjustment lands here).
ApiResult<int64_t> check_adjustment(const AdjustmentTarget& target, int64_t before, int64_t delta);

// Whether the delta's size reaches the threshold (INT64_MIN counts as reaching any).
bool needs_second_approval(int64_t delta, int64_t threshold);

// The release time in force: the later of the system's and the operator's.
std::optional<int64_t> effective_freeze(std::optional<int64_t> automatic,
                                        std::optional<int64_t> manual);

// An extension must name a time after now and after the release time in force: 400 on
// `freezeUntil` otherwise; 409 SETTLEMENT_STATE_CONFLICT unless the record is FROZEN.
ApiResult<void> check_extension(std::string_view status, std::optional<int64_t> effective,
                                int64_t until, int64_t now);

// What a record needs to join a batch of its type.
struct CandidateFacts {
  std::string status;
  int64_t final_amount = 0;
  bool approval_pending = false;
  bool in_other_batch = false;
};
// The reason a record may not be a batch member, or nothing when it may.
std::optional<std::string> batch_refusal(const CandidateFacts& facts);

}  // namespace quvo::server::money
