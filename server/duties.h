// Separation of duties for second approvals of money movements and order decisions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "api_error.h"

namespace quvo::server {

// The one refusal of every duty rule, the money and order modules' alike: 403
// ADMIN_DUTY_CONFLICT with the rule's own message.
ApiError duty_conflict(std::string message);

// The approver may be none of the administrators who made the request or an earlier step
// (unknown steps are nullopt): otherwise 403 ADMIN_DUTY_CONFLICT.
ApiResult<void> ensure_separate_duties(
    int64_t approver_id, std::initializer_list<std::optional<int64_t>> earlier_actors);

}  // namespace quvo::server
