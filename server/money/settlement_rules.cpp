/*
 * Decides from plain values whether a settlement record may be adjusted, frozen longer or put in a
 * batch, without reading or writing any data. Each check runs its tests in a fixed order and
 * returns at the first that fails, so that order settles which refusal a caller sees.
 */
#include "money/settlement_rules.h"

#include <algorithm>

#include "money/ledger.h"
#include "request_reader.h"

namespace quvo::server::money {
namespace {

ApiError field_error(const char* field, std::string message) {
  FieldErrors errors;
  errors.add({field}, std::move(message));
  return errors.to_error();
}

bool adjustable(std::string_view status) {
  return status == "PENDING" || status == "FROZEN";
}

}  // namespace

ApiResult<int64_t> check_adjustment(const AdjustmentTarget& target, int64_t before, int64_t delta) {
  if (delta == 0)
    return std::unexpected(field_error("deltaAmountMinor", "请填写有效的非零增减金额"));
  if (target.approval_pending) {
    return std::unexpected(make_error(409, "SETTLEMENT_ADJUSTMENT_PENDING",
                                      "该记录已有调账等待财务二审，请先完成二审"));
  }
  if (!adjustable(target.status)) {
    return std::unexpected(make_error(409, "SETTLEMENT_STATE_CONFLICT",
                                      "只有待结算或已冻结的记录可以调账",
                                      {{"status", target.status}}));
  }
  if (before != target.final_amount) {
    return std::unexpected(
        make_error(409, "SETTLEMENT_AMOUNT_CHANGED", "结算金额已变化，请刷新后按当前金额重新调账",
                   {{"currentAmountMinor", std::to_string(target.final_amount)}}));
  }
  // An empty result means the sum overflowed, and it is refused like a negative one. From 500, a
  // delta of -500 gives 0 and passes, while -501 is refused.
  auto after = checked_add(target.final_amount, delta);
  if (!after || *after < 0)
    return std::unexpected(field_error("deltaAmountMinor", "调整后金额不能小于 0"));
  return *after;
}

bool needs_second_approval(int64_t delta, int64_t threshold) {
  // Must come first, as negating INT64_MIN overflows. Otherwise the size counts, not the sign:
  // -500 reaches a threshold of 500.
  if (delta == INT64_MIN)
    return true;
  return (delta < 0 ? -delta : delta) >= threshold;
}

std::optional<int64_t> effective_freeze(std::optional<int64_t> automatic,
                                        std::optional<int64_t> manual) {
  if (automatic && manual)
    return std::max(*automatic, *manual);
  // At most one is set here, so the result is that one, or empty when there is no freeze time.
  return automatic ? automatic : manual;
}

ApiResult<void> check_extension(std::string_view status, std::optional<int64_t> effective,
                                int64_t until, int64_t now) {
  if (status != "FROZEN") {
    return std::unexpected(make_error(409, "SETTLEMENT_STATE_CONFLICT",
                                      "只有已冻结的打手劳务可以管理冻结",
                                      {{"status", std::string(status)}}));
  }
  // Equal times are refused as well, here and in the next check.
  if (until <= now)
    return std::unexpected(field_error("freezeUntil", "新的释放时间必须晚于当前时间"));
  if (effective && until <= *effective)
    return std::unexpected(field_error("freezeUntil", "新的释放时间必须晚于当前生效释放时间"));
  return {};
}

std::optional<std::string> batch_refusal(const CandidateFacts& facts) {
  if (facts.status != "PENDING")
    return "不是待结算记录";
  if (facts.final_amount <= 0)
    return "结算金额不是正数";
  if (facts.approval_pending)
    return "有调账等待财务二审";
  if (facts.in_other_batch)
    return "已在其他结算批次中";
  return std::nullopt;
}

}  // namespace quvo::server::money
