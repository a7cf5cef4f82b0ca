/*
 * Splits an order's base amount between the platform and its service providers in integer minor
 * units, then renders the result as JSON. compute_preview takes the cost off first, shares out the
 * remaining pool, and gives the platform whatever the providers do not receive, so the two sides
 * add up to the base. preview_json needs the same input that produced the preview, because it
 * pairs their shares by index.
 */
#include "orders/settlement_preview.h"

#include <algorithm>

namespace quvo::server::settlement {
namespace {

// a · bps / 10000, floored, without overflow for any int64 amount.
int64_t floor_rate(int64_t amount, int64_t bps) {
  // Division truncates toward zero, which equals flooring because callers pass amounts of zero or
  // more. With bps clamped, the result never exceeds the amount and fits int64.
  return static_cast<int64_t>(static_cast<__int128>(amount) * bps / kRateBaseBps);
}

int64_t clamp_bps(int64_t bps) {
  return std::clamp<int64_t>(bps, 0, kRateBaseBps);
}

}  // namespace

Preview compute_preview(const PreviewInput& input) {
  Preview out;
  // A negative base counts as zero, which keeps every later amount at zero or above.
  out.base_minor = std::max<int64_t>(input.base_minor, 0);
  out.cost_minor = floor_rate(out.base_minor, clamp_bps(input.cost_rate_bps));
  out.pool_minor = out.base_minor - out.cost_minor;
  int64_t shared = 0;
  int64_t provider_ratios = 0;
  // Order matters when rates exceed 100% in total: with a pool of 1000 and two rates of 6000, the
  // first share gets 600 and the second 400.
  for (const auto& share : input.shares) {
    ShareResult result;
    result.share_minor = floor_rate(out.pool_minor, clamp_bps(share.collaboration_rate_bps));
    // The pool never hands out more than it holds, whatever the rates add up to.
    result.share_minor = std::min(result.share_minor, out.pool_minor - shared);
    shared += result.share_minor;
    result.settlement_minor = floor_rate(result.share_minor, clamp_bps(share.onboarding_rate_bps));
    out.deduction_minor += result.share_minor - result.settlement_minor;
    out.provider_total_minor += result.settlement_minor;
    // A zero base would divide by zero; the ratio then keeps its default.
    if (out.base_minor > 0) {
      result.ratio_bps = static_cast<int64_t>(static_cast<__int128>(result.settlement_minor) *
                                              kRateBaseBps / out.base_minor);
    }
    provider_ratios += result.ratio_bps;
    out.shares.push_back(result);
  }
  // Holds flooring remainders and also any part of the pool that the rates leave unassigned.
  out.rounding_minor = out.pool_minor - shared;
  // Base 10001, cost rate 1000 and two shares at 5000 and 8000 give cost 1000, deductions 1800 and
  // rounding 1. The platform gets 2801 and the providers 7200, together 10001.
  out.platform_minor = out.cost_minor + out.deduction_minor + out.rounding_minor;
  // Taken as the remainder so all ratios add up to kRateBaseBps; in that example the providers
  // show 3599 each and the platform 2802.
  out.platform_ratio_bps = out.base_minor > 0 ? kRateBaseBps - provider_ratios : 0;
  return out;
}

nlohmann::json preview_json(const PreviewInput& input, const Preview& preview) {
  // Amounts go out as decimal strings, so readers that store JSON numbers as doubles lose no
  // digits. Rates and ratios stay numbers.
  auto text = [](int64_t minor) { return std::to_string(minor); };
  nlohmann::json allocations = nlohmann::json::array();
  nlohmann::json segments = nlohmann::json::array();
  segments.push_back({{"key", "platform"},
                      {"segmentType", "PLATFORM_RETAINED"},
                      {"label", "平台保留"},
                      {"amountMinor", text(preview.platform_minor)},
                      {"ratioBps", preview.platform_ratio_bps},
                      {"serviceProvider", nullptr}});
  for (size_t i = 0; i < input.shares.size(); ++i) {
    const PreviewShare& share = input.shares[i];
    const ShareResult& result = preview.shares[i];
    nlohmann::json provider = {{"documentId", share.provider_document_id},
                               {"displayName", share.provider_name}};
    // Rates are clamped again here so the output shows those the calculation used.
    allocations.push_back({{"allocationId", share.allocation_id},
                           {"serviceProvider", provider},
                           {"onboardingPlan", {{"name", share.plan_name}}},
                           {"collaborationRateBps", clamp_bps(share.collaboration_rate_bps)},
                           {"onboardingRateBps", clamp_bps(share.onboarding_rate_bps)},
                           {"collaborationAmountMinor", text(result.share_minor)},
                           {"estimatedSettlementAmountMinor", text(result.settlement_minor)}});
    segments.push_back({{"key", "provider-" + share.allocation_id},
                        {"segmentType", "SERVICE_PROVIDER_SETTLEMENT"},
                        {"label", share.provider_name},
                        {"amountMinor", text(result.settlement_minor)},
                        {"ratioBps", result.ratio_bps},
                        {"serviceProvider", provider}});
  }
  // Fixed text that mirrors compute_preview, so a change to the arithmetic there must be repeated
  // here.
  std::string formula =
      "成本 C = ⌊B × Rc⌋；协作池 P = B − C；打手份额 Sᵢ = ⌊P × Rsᵢ⌋；打手结算 Eᵢ = ⌊Sᵢ × Rpᵢ⌋；"
      "平台保留 = C + Σ(Sᵢ − Eᵢ) + (P − ΣSᵢ)";
  return {{"orderBaseAmountMinor", text(preview.base_minor)},
          {"costDeductionRateBps", clamp_bps(input.cost_rate_bps)},
          {"estimatedServiceProviderSettlementTotalMinor", text(preview.provider_total_minor)},
          {"allocations", std::move(allocations)},
          {"calculation",
           {{"orderBaseSource", input.base_source},
            {"orderCostAmountMinor", text(preview.cost_minor)},
            {"collaborationPoolAmountMinor", text(preview.pool_minor)},
            {"onboardingDeductionAmountMinor", text(preview.deduction_minor)},
            {"collaborationRoundingAmountMinor", text(preview.rounding_minor)},
            {"formula", formula},
            {"rateBaseBps", kRateBaseBps},
            {"segments", std::move(segments)}}}};
}

}  // namespace quvo::server::settlement
