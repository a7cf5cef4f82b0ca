// The review rules as plain functions: rating arithmetic, moderation moves, appeal actions.
#include "reviews/reviews.h"

namespace quvo::server::reviews {

std::optional<int64_t> average_hundredths(int64_t sum, int64_t count) {
  if (count <= 0)
    return std::nullopt;
  // sum / count in hundredths, half up: floor((200 · sum + count) / (2 · count)).
  return (200 * sum + count) / (2 * count);
}

std::optional<std::string> moderation_refusal(std::string_view from, std::string_view to) {
  if (from == "DELETED")
    return "评价已软删除，不能再调整";
  if (from == to)
    return to == "HIDDEN" ? "评价已处于隐藏状态" : "评价已处于公开状态";
  if (to == "HIDDEN" || to == "VISIBLE" || to == "DELETED")
    return std::nullopt;
  return "不支持的评价状态";
}

std::optional<AppealAction> appeal_action(std::string_view code) {
  if (code == "DELETE")
    return AppealAction{.deletes = true};
  if (code == "MODIFY_RATING")
    return AppealAction{.needs_rating = true};
  if (code == "MODIFY_CONTENT")
    return AppealAction{.needs_content = true};
  if (code == "MODIFY_BOTH")
    return AppealAction{.needs_rating = true, .needs_content = true};
  return std::nullopt;
}

std::string growth_event_type(int64_t rating) {
  return "REVIEW_" + std::to_string(rating) + "_STAR";
}

}  // namespace quvo::server::reviews
