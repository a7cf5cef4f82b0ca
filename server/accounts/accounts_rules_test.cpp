/*
 * Pins the accounts area's rules as plain values, with no database or server behind them. Most
 * tests walk a table of cases and print the failing input, so a new rule usually means a new row.
 * The catalogue test also reads the built-in operation table, which ties the permission keys to
 * the operations that ask for them. The status test likewise checks two lists against each other,
 * so a status added without a stage fails here.
 */
#include "accounts/accounts_rules.h"

#include <gtest/gtest.h>

#include <set>

#include "operation_table.h"

namespace quvo::server::accounts {
namespace {

TEST(AccountsRulesTest, PermissionKeysAreCatalogueKeysInCatalogueOrderWithReadImplied) {
  // `in` is what a caller sends and `out` the exact stored order, so the comparison fails on a
  // wrong order as well as on a wrong key.
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // In the second case "catalog.manage" comes twice and before "order.read". The result names it
  // once, adds "catalog.read" and moves "order.read" to the front, since the order follows the
  // catalogue and not the caller.
  const Case cases[] = {
      {{"catalog.manage"}, {"catalog.read", "catalog.manage"}},
      {{"catalog.manage", "order.read", "catalog.manage"},
       {"order.read", "catalog.read", "catalog.manage"}},
      // A finer manage code has no ".read" sibling of its own name to add.
      {{"owner.profile.manage"}, {"owner.profile.manage"}},
      {{"system.manage"}, {"system.manage"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto result = normalize_permission_keys(c.in);
    ASSERT_TRUE(result) << c.in.size();
    EXPECT_EQ(*result, c.out);
  }
  // One unknown key refuses the whole list, known keys included. The error names "dispatch.read"
  // once although it was sent twice, and keeps the caller's order, so "*" comes second.
  std::vector<std::string> unknown = {"order.read", "dispatch.read", "*", "dispatch.read"};
  auto refused = normalize_permission_keys(unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (std::vector<std::string>{"dispatch.read", "*"}));
}

TEST(AccountsRulesTest, TheCatalogueHoldsEachKeyOnceWithItsTexts) {
  // insert() reports false in `second` for a key already seen, which is how a duplicate catalogue
  // entry shows up.
  std::set<std::string_view> seen;
  for (const auto& entry : permission_catalogue()) {
    EXPECT_TRUE(seen.insert(entry.key).second) << entry.key;
    EXPECT_FALSE(entry.name.empty() || entry.description.empty() || entry.group.empty())
        << entry.key;
  }
  // Every code an operation asks for can be granted.
  for (const auto& op : OperationTable::builtin().operations()) {
    for (const auto& code : op.permissions)
      EXPECT_TRUE(seen.contains(code)) << op.id << " needs " << code;
  }
  // The module ends at the first full stop: "configuration.catalog.read" belongs to
  // "configuration", not to "configuration.catalog".
  EXPECT_EQ(permission_module("referral.correct"), "referral");
  EXPECT_EQ(permission_module("configuration.catalog.read"), "configuration");
}

TEST(AccountsRulesTest, AdministratorStatusFollowsRegistrationAndInvitation) {
  struct Case {
    AdminState state;
    std::string_view status;
  };
  // Fields a case leaves out stay false, so the last case is an account with no password, no
  // revocation and no live token.
  const Case cases[] = {
      {{.registered = true, .is_active = true}, "ACTIVE"},
      {{.registered = true, .is_active = false}, "DISABLED"},
      // A revoked invitation outranks a token that would still be live.
      {{.invitation_revoked = true, .live_invitation = true}, "DISABLED"},
      {{.live_invitation = true}, "PENDING"},
      {{}, "EXPIRED"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admin_status_name(admin_status(c.state)), c.status);
}

TEST(AccountsRulesTest, AdministratorEmails) {
  struct Case {
    std::string_view email;
    bool valid;
  };
  // "ops@.local" and "ops@quvo." fix that the full stop needs text on both sides, and "ops@quvo
  // .local" that blanks are refused in the domain too.
  const Case cases[] = {
      {"ops@quvo.local", true},
      {"a.b@mail.example.cn", true},
      {"ops@quvo", false},
      {"ops@.local", false},
      {"ops@quvo.", false},
      {"@quvo.local", false},
      {"o ps@quvo.local", false},
      {"ops@@quvo.local", false},
      {"ops@q@uvo.local", false},
      {"ops@quvo .local", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_admin_email(c.email), c.valid) << c.email;
}

TEST(AccountsRulesTest, TheLastActiveSuperAdministratorAndTheOperatorHimselfStay) {
  using enum SuperAdminRefusal;
  struct Case {
    const char* what;
    SuperAdminChange change;
    SuperAdminRefusal refusal;
  };
  // Fields left out keep their defaults, above all keeps_active and keeps_role at true, so a case
  // names only what it takes away. Where both refusals would fit, as in dropping one's own role as
  // the last one, the own-account refusal is reported.
  const Case cases[] = {
      {"disabling a super administrator beside another",
       {.holds_role = true, .active = true, .keeps_active = false, .other_active = 1},
       kNone},
      {"disabling the last active super administrator",
       {.holds_role = true, .active = true, .keeps_active = false, .other_active = 0},
       kLastActive},
      {"taking the role from the last active super administrator",
       {.holds_role = true, .active = true, .keeps_role = false, .other_active = 0},
       kLastActive},
      {"taking the role from a switched-off super administrator",
       {.holds_role = true, .active = false, .keeps_role = false, .other_active = 0},
       kNone},
      {"disabling an operator without the role when no super administrator is left",
       {.holds_role = false, .active = true, .keeps_active = false, .other_active = 0},
       kNone},
      {"disabling oneself",
       {.own_account = true,
        .holds_role = true,
        .active = true,
        .keeps_active = false,
        .other_active = 3},
       kOwnAccount},
      {"disabling oneself without the role",
       {.own_account = true, .active = true, .keeps_active = false, .other_active = 3},
       kOwnAccount},
      {"dropping one's own role as the last one",
       {.own_account = true, .holds_role = true, .active = true, .keeps_role = false},
       kOwnAccount},
      {"one's own other roles change",
       {.own_account = true, .holds_role = true, .active = true, .other_active = 0},
       kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(super_admin_refusal(c.change), c.refusal) << c.what;
}

TEST(AccountsRulesTest, ChangeTimesStrictlyIncreaseWithinOneMillisecond) {
  // A clock that has moved on is taken as it is; otherwise the result is the previous time plus
  // one.
  EXPECT_EQ(next_change_time(1000, 5000), 5000);
  EXPECT_EQ(next_change_time(5000, 5000), 5001);
  EXPECT_EQ(next_change_time(5001, 5000), 5002);  // the clock stepped back
}

TEST(AccountsRulesTest, EveryStatusHasOneStage) {
  // Holds the permitted stage names, so a status mapped to a misspelt stage fails below.
  std::set<std::string_view> stages(order_stages().begin(), order_stages().end());
  ASSERT_EQ(order_statuses().size(), 16u);
  for (auto status : order_statuses()) {
    auto stage = order_stage(status);
    ASSERT_TRUE(stage) << status;
    EXPECT_TRUE(stages.contains(*stage)) << status;
  }
  EXPECT_FALSE(order_stage("NOT_A_STATUS"));
  EXPECT_TRUE(is_active_order_status("IN_PROGRESS"));
  EXPECT_FALSE(is_active_order_status("PENDING_PAYMENT"));
  EXPECT_FALSE(is_active_order_status("COMPLETED"));
}

TEST(AccountsRulesTest, ProviderLoginNamesStartWithALetterAndRunThreeToEightyCharacters) {
  // The limits are 3 and 80 characters in all: "a" with 79 more passes, with 80 more it is
  // refused.
  const std::pair<std::string, bool> cases[] = {
      {"ab", false},
      {"1ab", false},
      {"_ab", false},
      {"a.b", true},
      {"Zed_07-x", true},
      {"a b", false},
      {"a" + std::string(79, 'b'), true},
      {"a" + std::string(80, 'b'), false},
      {"王者", false},
  };
  for (const auto& [name, valid] : cases)
    EXPECT_EQ(is_valid_provider_login_name(name), valid) << name;
}

TEST(AccountsRulesTest, ContactDetailsInProfileTextAreFound) {
  // The last cases guard against false hits: "QQ" inside a game's name, a fourteen-digit score
  // that is no mobile number, and an at sign that belongs to no e-mail address.
  const std::pair<std::string_view, bool> cases[] = {
      {"擅长打野，联系 13800138000", true},
      {"电话 138-0013-8000 随时在", true},
      {"邮箱 pro.player@mail.cn 欢迎", true},
      {"主页 https://example.org/me", true},
      {"看我 www.bilibili", true},
      {"douyu.com 直播", true},
      {"微信：abc12345", true},
      {"加 VX wxid_778899", true},
      {"QQ 123456789", true},
      // Game names, ranks and scores are not contacts.
      {"QQ飞车 巅峰 1200 分，国服第 38 名，胜率 68.5%", false},
      {"赛季积分 23800138000512 局", false},
      {"巅峰赛 @全队 指挥", false},
      {"", false},
  };
  for (const auto& [text, found] : cases)
    EXPECT_EQ(has_contact_details(text), found) << text;
}

}  // namespace
}  // namespace quvo::server::accounts
