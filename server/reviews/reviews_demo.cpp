// The reviews' part of the demo world: most finished orders reviewed with one to five stars,
// some anonymous or without text, some hidden or soft-deleted; appeals waiting in arrival
// order and decided ones of each kind. A few finished orders stay unreviewed, so their review
// window can be reset.
#include <array>
#include <vector>

#include "reviews/reviews.h"
#include "schema.h"

namespace quvo::server::reviews {
namespace {

constexpr int64_t kHourMs = 3'600'000;

constexpr std::array<int64_t, 10> kRatings = {5, 4, 5, 3, 5, 1, 4, 2, 5, 4};
// Texts by rating (five stars first); every sixth review has none.
constexpr std::array<const char*, 5> kTexts = {
    "打手技术很稳，沟通及时，按时上分。", "整体不错，中间有一局失误，但态度很好。",
    "比预期慢了半天，结果还可以。", "中途换了两次时间，体验一般。",
    "完全没按约定时间上线，体验很差。"};

struct Seeded {
  std::string document_id;
  int64_t rating = 0;
};

DemoStep fail(const ApiError& error) {
  return std::unexpected(error.code + ": " + error.message);
}

}  // namespace

DemoStep seed_demo(Database& db, DemoWorld& /*world*/) {
  auto rows = db.prepare(
      "SELECT document_id FROM orders WHERE status IN ('COMPLETED', 'PARTIALLY_REFUNDED') AND "
      "assigned_provider_id IS NOT NULL ORDER BY id");
  if (!rows)
    return std::unexpected(rows.error());
  std::vector<std::string> orders;
  while (rows->step())
    orders.push_back(rows->text_at(0));
  rows->reset();
  if (orders.size() < 16)
    return std::unexpected("the reviews need at least 16 finished orders");
  std::vector<Seeded> reviews;
  int64_t count = static_cast<int64_t>(orders.size());
  for (int64_t i = 0; i < count; ++i) {
    if (i % 5 == 4)
      continue;  // left for the window reset
    AuditContext owner;
    owner.actor_name = "老板";
    owner.at_ms = DemoWorld::kBaseMs - (count - i) * 5 * kHourMs;
    int64_t rating = kRatings[static_cast<size_t>(i) % kRatings.size()];
    ReviewInput input{rating, i % 6 == 5 ? "" : kTexts[static_cast<size_t>(5 - rating)],
                      i % 3 == 1};
    auto id = submit_review(db, owner, orders[static_cast<size_t>(i)], input);
    if (!id)
      return fail(id.error());
    reviews.push_back({*id, input.rating});
  }
  auto admin = db.prepare("SELECT id FROM admin_users WHERE email = 'service@quvo.local'");
  if (!admin || !admin->step())
    return std::unexpected("the reviews need the customer-service administrator");
  AuditContext service = audit_context_for(db, admin->int_at(0), "");
  admin->reset();
  service.at_ms = DemoWorld::kBaseMs - 2 * kHourMs;
  // Hidden and soft-deleted ones, among them a hidden review deleted later.
  for (size_t k : {1u, 6u, 11u}) {
    if (auto r = moderate_review(db, service, reviews[k].document_id, "HIDDEN",
                                 "评价含有联系方式，暂时隐藏核实", 1);
        !r)
      return fail(r.error());
  }
  if (auto r = moderate_review(db, service, reviews[11].document_id, "DELETED",
                               "核实为刷单评价，永久留档", 2);
      !r)
    return fail(r.error());
  if (auto r = moderate_review(db, service, reviews[3].document_id, "DELETED",
                               "评价内容涉及辱骂，软删除留档", 1);
      !r)
    return fail(r.error());
  // Appeals on visible low and middle ratings: three waiting, and one of each decision.
  std::vector<std::string> low;
  for (size_t k = 0; k < reviews.size(); ++k)
    if (reviews[k].rating <= 3 && k != 3 && k != 11 && k != 1 && k != 6)
      low.push_back(reviews[k].document_id);
  if (low.size() < 6)
    return std::unexpected("the appeals need six visible low ratings");
  struct AppealSeed {
    std::optional<std::string> action;
    const char* reason;
    std::optional<int64_t> rating;
    std::optional<std::string> content;
  };
  const std::array<AppealSeed, 6> seeds = {{
      {"MODIFY_RATING", "老板评价时误选星级，聊天记录可证明其满意服务结果", 4, std::nullopt},
      {"DELETE", "评价内容与本单服务无关，疑似恶意差评", std::nullopt, std::nullopt},
      {std::nullopt, "老板描述的延误是平台维护造成的，请核实", std::nullopt, std::nullopt},
      {"MODIFY_BOTH", "延误已补时，老板同意修改评价", 4, "补时后完成目标，沟通顺畅。"},
      {"MODIFY_CONTENT", "评价文字中含有个人信息", std::nullopt, "打手服务一般，按时完成。"},
      {"DELETE", "希望删除差评", std::nullopt, std::nullopt},
  }};
  std::vector<std::string> appeals;
  for (size_t k = 0; k < seeds.size(); ++k) {
    AuditContext provider;
    provider.actor_name = "打手";
    provider.at_ms = DemoWorld::kBaseMs - static_cast<int64_t>(30 - k * 4) * kHourMs;
    auto id = submit_appeal(db, provider, low[k],
                            {seeds[k].action, seeds[k].reason, seeds[k].rating, seeds[k].content});
    if (!id)
      return fail(id.error());
    appeals.push_back(*id);
  }
  service.at_ms = DemoWorld::kBaseMs - kHourMs;
  const std::array<AppealDecision, 3> decisions = {{
      {"UPHOLD", "聊天记录证实老板同意修改，按申诉调整评分与文字", 1, "MODIFY_BOTH", 4,
       "补时后完成目标，沟通顺畅。"},
      {"UPHOLD", "文字含有手机号，按申诉改写", 1, "MODIFY_CONTENT", std::nullopt,
       "打手服务一般，按时完成。"},
      {"REJECT", "评价属实，老板有权表达不满", 1, std::nullopt, std::nullopt, std::nullopt},
  }};
  for (size_t k = 0; k < decisions.size(); ++k) {
    if (auto r = decide_appeal(db, service, appeals[3 + k], decisions[k]); !r)
      return fail(r.error());
  }
  return {};
}

}  // namespace quvo::server::reviews
