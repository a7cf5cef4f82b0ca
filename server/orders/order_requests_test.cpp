// The request rules without HTTP: when a change request may be made or forced, when it has
// expired, and whether a collaboration plan still fits the order's team.
#include <gtest/gtest.h>

#include "orders/order_requests.h"

namespace quvo::server::orders {
namespace {

TEST(ChangeRequestRules, OrderStateAndDesignatedProvider) {
  struct Case {
    const char* status;
    bool designated;
    const char* code;  // empty: allowed
  };
  const Case cases[] = {
      {"PENDING_ASSIGNMENT", true, ""},
      {"WAITING_START", true, ""},
      {"IN_PROGRESS", true, ""},
      {"PENDING_PAYMENT", true, "ORDER_STATE_CONFLICT"},
      {"PLATFORM_REVIEW", true, "ORDER_STATE_CONFLICT"},
      {"COMPLETED", true, "ORDER_STATE_CONFLICT"},
      // No designated provider is named first, whatever the state.
      {"PENDING_ASSIGNMENT", false, "SERVICE_PROVIDER_CHANGE_NO_DESIGNATED_PROVIDER"},
      {"COMPLETED", false, "SERVICE_PROVIDER_CHANGE_NO_DESIGNATED_PROVIDER"},
  };
  for (const auto& c : cases) {
    auto refusal = change_request_refusal(c.status, c.designated);
    EXPECT_EQ(refusal ? refusal->code : "", c.code) << c.status << " " << c.designated;
  }
}

TEST(ChangeRequestRules, ForcingAndExpiry) {
  for (const char* status : {"PENDING_OWNER", "EXPIRED"})
    EXPECT_TRUE(can_force_change_request(status)) << status;
  for (const char* status : {"APPROVED", "REJECTED"})
    EXPECT_FALSE(can_force_change_request(status)) << status;

  constexpr int64_t kNow = 1'000'000;
  struct Case {
    const char* stored;
    int64_t expires;
    const char* shown;
  };
  const Case cases[] = {
      {"PENDING_OWNER", kNow + 1, "PENDING_OWNER"},
      {"PENDING_OWNER", kNow, "EXPIRED"},  // due at the instant itself
      {"PENDING_OWNER", kNow - 1, "EXPIRED"},
      // An answered request keeps its answer; its usability is the console's concern.
      {"APPROVED", kNow - 1, "APPROVED"},
      {"REJECTED", kNow - 1, "REJECTED"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(change_request_status_at(c.stored, c.expires, kNow), c.shown) << c.stored;
}

// The lead A and the active collaborator B share the plan; C left and holds no rate.
const std::vector<TeamMember> kTeam = {
    {"A", true, true, true}, {"B", true, false, true}, {"C", false, false, false}};

TEST(CollaborationPlanRules, PlanMustFitTheCurrentTeam) {
  struct Case {
    const char* name;
    const char* type;
    const char* target;
    std::vector<ShareEntry> plan;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"add a newcomer", "ADD_COLLABORATOR", "D", {{"A", 5000}, {"B", 3000}, {"D", 2000}}, true},
      {"add a former member back",
       "ADD_COLLABORATOR",
       "C",
       {{"A", 5000}, {"B", 3000}, {"C", 2000}},
       true},
      {"add someone already active", "ADD_COLLABORATOR", "B", {{"A", 6000}, {"B", 4000}}, false},
      {"add without the newcomer in the plan",
       "ADD_COLLABORATOR",
       "D",
       {{"A", 6000}, {"B", 4000}},
       false},
      {"add forgetting a member", "ADD_COLLABORATOR", "D", {{"A", 8000}, {"D", 2000}}, false},
      {"add summing to 99.99 %",
       "ADD_COLLABORATOR",
       "D",
       {{"A", 5000}, {"B", 3000}, {"D", 1999}},
       false},
      {"remove the collaborator", "REMOVE_COLLABORATOR", "B", {{"A", 10000}, {"B", 0}}, true},
      {"remove the lead", "REMOVE_COLLABORATOR", "A", {{"A", 0}, {"B", 10000}}, false},
      {"remove one who already left",
       "REMOVE_COLLABORATOR",
       "C",
       {{"A", 6000}, {"B", 4000}},
       false},
      {"remove leaving the team unpaid",
       "REMOVE_COLLABORATOR",
       "B",
       {{"A", 0}, {"B", 10000}},
       false},
      {"adjust", "ADJUST_SHARES", "", {{"A", 5500}, {"B", 4500}}, true},
      {"adjust naming a stranger", "ADJUST_SHARES", "", {{"A", 5500}, {"D", 4500}}, false},
      {"adjust with a repeated member", "ADJUST_SHARES", "", {{"A", 5000}, {"A", 5000}}, false},
      {"an unknown type", "MERGE", "", {{"A", 6000}, {"B", 4000}}, false},
  };
  for (const auto& c : cases) {
    auto checked = check_collaboration_plan(c.type, c.target, kTeam, c.plan);
    EXPECT_EQ(checked.has_value(), c.fits) << c.name;
    if (!checked) {
      // Whatever the rule, a plan that no longer fits is a conflict to refresh, not bad input.
      EXPECT_EQ(checked.error().status, 409) << c.name;
      EXPECT_EQ(checked.error().code, "COLLABORATION_REQUEST_PLAN_STALE") << c.name;
    }
  }
  auto add = check_collaboration_plan("ADD_COLLABORATOR", "D", kTeam,
                                      {{"A", 5000}, {"B", 3000}, {"D", 2000}});
  ASSERT_TRUE(add);
  EXPECT_EQ(add->action, "ADD_SERVICE_PROVIDER");
  auto remove =
      check_collaboration_plan("REMOVE_COLLABORATOR", "B", kTeam, {{"A", 10000}, {"B", 0}});
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->action, "REMOVE_SERVICE_PROVIDER");
}

}  // namespace
}  // namespace quvo::server::orders
