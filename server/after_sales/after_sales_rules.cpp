/*
 * Decides which status moves a case may make and splits a refund among providers, working only on
 * its arguments, without a database. The refusal functions return an error to pass on, or nothing
 * when the step is allowed. Money stays in whole minor units and rates in basis points, and
 * compute_plan() takes each provider's share from share_of() before capping it.
 */
#include "after_sales/after_sales_rules.h"

#include <algorithm>

namespace quvo::server::after_sales {
namespace {

// Serves both can_decide() and record_refusal(), so a status added here becomes open to decisions
// and to moves by records.
constexpr std::string_view kInvestigation[] = {
    "ACCEPTED", "AWAITING_OWNER_EVIDENCE", "AWAITING_SERVICE_PROVIDER_EVIDENCE", "INVESTIGATING"};

bool investigating(std::string_view status) {
  return std::ranges::find(kInvestigation, status) != std::end(kInvestigation);
}

ApiError state_conflict(std::string message, std::string_view status) {
  return make_error(409, std::string(kStateConflict), std::move(message),
                    {{"status", std::string(status)}});
}

}  // namespace

bool is_open(std::string_view status) {
  return std::ranges::find(kOpenStatuses, status) != std::end(kOpenStatuses);
}

bool can_decide(std::string_view status) {
  return investigating(status);
}

// The order matters: a closed case is refused even when the status stays the same, while any open
// case may take a record that does not move it.
std::optional<ApiError> record_refusal(std::string_view current, std::string_view next) {
  if (!is_open(current))
    return state_conflict("售后工单已结案，不能再追加处理记录", current);
  if (next == current)
    return std::nullopt;
  if (current == "SUBMITTED")
    return state_conflict("售后工单尚未受理，请先受理认领后再推进状态", current);
  if (!investigating(current))
    return state_conflict("退款方案已固化，工单状态只能由审批与退款流程推进", current);
  if (!investigating(next)) {
    return state_conflict(
        "处理记录只能在已受理、等待举证与调查中之间推进状态；裁定与退款状态须经退款决策产生",
        current);
  }
  return std::nullopt;
}

std::optional<int64_t> share_of(int64_t amount_minor, int64_t bps) {
  if (amount_minor < 0 || bps < 0)
    return std::nullopt;
  // Adding half the divisor rounds halves up: 333 at 5,000 gives 166.5, so 167. The 128-bit
  // product cannot overflow.
  __int128 scaled = static_cast<__int128>(amount_minor) * bps + 5'000;
  __int128 result = scaled / 10'000;
  if (result > INT64_MAX)
    return std::nullopt;
  return static_cast<int64_t>(result);
}

RefundPlan compute_plan(int64_t refund_minor, std::vector<RefundRate> rates,
                        const std::vector<ProviderCapacity>& capacity, int64_t pool_before) {
  // Earlier providers draw on the remainder first, so sorting makes the result independent of
  // input order. For a refund of 1,000 with A at 10,000 (capacity 700) and B at 5,000 (capacity
  // 600), A gives 700 and B, asked for 500, gives the remaining 300.
  std::ranges::sort(rates, {}, &RefundRate::provider_no);
  RefundPlan plan{refund_minor, pool_before, pool_before, {}};
  int64_t left = refund_minor;
  for (const auto& rate : rates) {
    // A provider without a capacity entry, or with a negative one, reverses nothing.
    int64_t reversible = 0;
    for (const auto& c : capacity) {
      if (c.provider_no == rate.provider_no)
        reversible = std::max<int64_t>(c.reversible_minor, 0);
    }
    int64_t requested = share_of(refund_minor, rate.rate_bps).value_or(INT64_MAX);
    int64_t amount = std::min({requested, reversible, left});
    left -= amount;
    plan.pool_after_minor -= amount;
    plan.reversals.push_back({rate.provider_no, rate.rate_bps, requested, amount});
  }
  return plan;
}

std::optional<ApiError> rates_refusal(const std::vector<RefundRate>& rates,
                                      const std::set<std::string>& providers) {
  std::set<std::string> named;
  nlohmann::json unexpected = nlohmann::json::array();
  for (const auto& rate : rates) {
    // A duplicate ends the check at once, before any mismatch is reported.
    if (!named.insert(rate.provider_no).second) {
      return make_error(422, "AFTER_SALE_REFUND_RATE_DUPLICATE",
                        "打手冲正比例不能重复添加同一位打手",
                        {{"serviceProviderNo", rate.provider_no}});
    }
    if (!providers.contains(rate.provider_no))
      unexpected.push_back(rate.provider_no);
  }
  nlohmann::json missing = nlohmann::json::array();
  for (const auto& provider : providers) {
    if (!named.contains(provider))
      missing.push_back(provider);
  }
  // Both sets must match exactly: providers A and B with rates for A and C report B missing and C
  // unexpected.
  if (missing.empty() && unexpected.empty())
    return std::nullopt;
  return make_error(422, "AFTER_SALE_REFUND_RATES_MISMATCH",
                    "部分退款必须填写全部当前及历史参与打手的冲正比例，且不能包含其他打手",
                    {{"missing", std::move(missing)}, {"unexpected", std::move(unexpected)}});
}

std::string_view status_after_decision(bool full_refund, int64_t refund_minor,
                                       int64_t threshold_minor) {
  // The threshold itself still passes without second approval; only a larger partial refund needs
  // it.
  return full_refund || refund_minor > threshold_minor ? "AWAITING_SECOND_APPROVAL"
                                                       : "AWAITING_EXTERNAL_REFUND";
}

}  // namespace quvo::server::after_sales
