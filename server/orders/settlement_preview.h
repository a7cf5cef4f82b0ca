// The settlement preview of one order: how its base amount splits into the platform's part
// and each provider's estimated settlement. Integer cents throughout, every layer floored,
// and whatever the floors leave goes to the platform, so the segments always sum to the base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::server::settlement {

inline constexpr int64_t kRateBaseBps = 10'000;

struct PreviewShare {
  std::string allocation_id;
  std::string provider_document_id;
  std::string provider_name;
  std::string plan_name;
  int64_t collaboration_rate_bps = 0;  // Rs: the provider's share of the pool
  int64_t onboarding_rate_bps = 0;     // Rp: the provider's plan keeps the rest of the share
};

struct PreviewInput {
  int64_t base_minor = 0;  // B
  std::string base_source;
  int64_t cost_rate_bps = 0;  // Rc
  std::vector<PreviewShare> shares;
};

struct ShareResult {
  int64_t share_minor = 0;       // ⌊pool · Rs⌋
  int64_t settlement_minor = 0;  // ⌊share · Rp⌋
  int64_t ratio_bps = 0;
};

struct Preview {
  int64_t base_minor = 0;
  int64_t cost_minor = 0;       // ⌊B · Rc⌋
  int64_t pool_minor = 0;       // B − cost
  int64_t deduction_minor = 0;  // Σ (share − settlement)
  int64_t rounding_minor = 0;   // pool − Σ share
  int64_t platform_minor = 0;   // cost + deduction + rounding
  int64_t platform_ratio_bps = 0;
  int64_t provider_total_minor = 0;
  std::vector<ShareResult> shares;  // in the order of the input
};

// Rates outside 0..10000 are clamped and a negative base counts as 0: the preview never
// fails, it only describes.
Preview compute_preview(const PreviewInput& input);

// The `settlementPreview` record: base, rates, allocations and `calculation` with its
// segments and formula text.
nlohmann::json preview_json(const PreviewInput& input, const Preview& preview);

}  // namespace quvo::server::settlement
