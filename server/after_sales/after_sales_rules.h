// The rules of after-sale cases as plain functions: which statuses a record may keep or move
// to, how a refund plan's reversals are computed, and where a decided refund goes next.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"

namespace quvo::server::after_sales {

inline constexpr std::string_view kCaseStatuses[] = {"SUBMITTED",
                                                     "ACCEPTED",
                                                     "AWAITING_OWNER_EVIDENCE",
                                                     "AWAITING_SERVICE_PROVIDER_EVIDENCE",
                                                     "INVESTIGATING",
                                                     "DECIDED",
                                                     "AWAITING_SECOND_APPROVAL",
                                                     "AWAITING_EXTERNAL_REFUND",
                                                     "RESOLVED",
                                                     "REJECTED",
                                                     "CLOSED"};
// The cases still being worked: the dashboard counts these.
inline constexpr std::string_view kOpenStatuses[] = {
    "SUBMITTED",     "ACCEPTED", "AWAITING_OWNER_EVIDENCE",  "AWAITING_SERVICE_PROVIDER_EVIDENCE",
    "INVESTIGATING", "DECIDED",  "AWAITING_SECOND_APPROVAL", "AWAITING_EXTERNAL_REFUND"};
inline constexpr std::string_view kVersionConflict = "AFTER_SALE_VERSION_CONFLICT";
inline constexpr std::string_view kStateConflict = "AFTER_SALE_STATE_CONFLICT";
inline constexpr size_t kMaxRecordFiles = 9;

bool is_open(std::string_view status);
// Decisions and refund previews are taken on an accepted case still under investigation.
bool can_decide(std::string_view status);

// A record on a case in `current` that leaves it in `next`: nothing, or the 409 refusal. It
// may keep any status but the final ones; it moves a case only among the investigation
// statuses, so no record can put a case where only a fixed plan may take it.
std::optional<ApiError> record_refusal(std::string_view current, std::string_view next);

// round(amount × bps / 10,000), halves rounded up, in 128 bits; nullopt outside int64 or for
// a negative input.
std::optional<int64_t> share_of(int64_t amount_minor, int64_t bps);

struct RefundRate {
  std::string provider_no;  // upper case
  int64_t rate_bps = 0;
};
// What a provider's settlements of the order can still give back, and hold in total.
struct ProviderCapacity {
  std::string provider_no;
  int64_t reversible_minor = 0;
};
struct Reversal {
  std::string provider_no;
  int64_t rate_bps = 0;
  int64_t requested_minor = 0;  // the rate's share of the refund
  int64_t amount_minor = 0;     // what is booked: never beyond the provider's settlements
};
struct RefundPlan {
  int64_t refund_minor = 0;
  int64_t pool_before_minor = 0;
  int64_t pool_after_minor = 0;
  std::vector<Reversal> reversals;  // by provider number
};
// Each rate's share of the refund, taken in provider-number order, bounded by the provider's
// reversible settlements and by what is left of the refund, so the reversals never exceed the
// refund in total and no settlement falls below zero. `pool_before` is the order's settlement
// pool. Rates of providers without capacity reverse nothing.
RefundPlan compute_plan(int64_t refund_minor, std::vector<RefundRate> rates,
                        const std::vector<ProviderCapacity>& capacity, int64_t pool_before);

// The rates must name each of `providers` once and nobody else: nothing, or the 422.
std::optional<ApiError> rates_refusal(const std::vector<RefundRate>& rates,
                                      const std::set<std::string>& providers);

// A decided refund waits for a second administrator when it is a full refund or its amount is
// above the threshold; otherwise it goes straight to the external refund.
std::string_view status_after_decision(bool full_refund, int64_t refund_minor,
                                       int64_t threshold_minor);

}  // namespace quvo::server::after_sales
