/*
 * Refuses an approver whose id equals one of the known earlier actors; unknown actors are skipped,
 * so an empty list passes.
 */
#include "duties.h"

namespace quvo::server {

ApiError duty_conflict(std::string message) {
  return make_error(403, "ADMIN_DUTY_CONFLICT", std::move(message));
}

ApiResult<void> ensure_separate_duties(
    int64_t approver_id, std::initializer_list<std::optional<int64_t>> earlier_actors) {
  for (const auto& actor : earlier_actors) {
    if (actor && *actor == approver_id) {
      return std::unexpected(
          duty_conflict("复核需由另一位管理员完成，发起人或上一步审批人不能复核"));
    }
  }
  return {};
}

}  // namespace quvo::server
