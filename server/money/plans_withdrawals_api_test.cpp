// Commission plans, bindings and withdrawal decisions over HTTP against the real server and its
// demo world. Withdrawals are requested and paid through the module functions on the server's
// own database file, as the payment side does; thresholds change between request and approval.
#include <gtest/gtest.h>

#include "configuration/configuration_store.h"
#include "database.h"
#include "money/ledger.h"
#include "money/withdrawals.h"
#include "schema.h"
#include "test_support/demo_api_fixture.h"

namespace quvo::server::testing {
namespace {

// The tests read a plan, binding or withdrawal as JSON, send its version back as expectedVersion,
// and then reread the row over HTTP or SQL to see what changed. Withdrawals start in request(), go
// through decide() and in one test end in finish_payout, with set_thresholds() called before the
// first request because the amount is routed by those settings. The helpers that write through db_
// commit before they return, since the next HTTP call reads the same database file. The last test
// changes nothing and only checks the seeded demo data.
constexpr const char* kPlans = "/admin/payment-center/v1/commission-rate-plans";
constexpr const char* kBindings = "/admin/payment-center/v1/service-provider-rate-bindings";
constexpr const char* kWithdrawals = "/admin/payment-center/v1/withdrawals";

class PlansWithdrawalsApiTest : public DemoApiTest {
 protected:
  // The keyword may match other plans as well, so the reply is searched for the exact code. Null
  // comes back when this one reply does not hold it.
  nlohmann::json plan(const std::string& plan_code) {
    auto reply = get(admin_, std::string(kPlans) + "?keyword=" + plan_code);
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The copy gives the loop a value with its own lifetime, so it does not depend on what json()
    // hands back.
    nlohmann::json items = reply.json()["data"];
    for (const auto& item : items)
      if (item["planCode"] == plan_code)
        return item;
    return nullptr;
  }
  // Works like plan(), but matches on the provider's number. The returned item carries the
  // profileVersion that the binding test sends back when it binds a plan.
  nlohmann::json binding(const std::string& provider_no) {
    auto reply = get(admin_, std::string(kBindings) + "?keyword=" + provider_no);
    EXPECT_EQ(reply.status, 200) << reply.body;
    nlohmann::json items = reply.json()["data"];
    for (const auto& item : items)
      if (item["serviceProviderNo"] == provider_no)
        return item;
    return nullptr;
  }
  // Starts from the plan as it was read and lays the changes on top, so a test names only the
  // fields it is about. save(standard, {{"isDefault", false}}) sends the old name, rate and status
  // with just the flag turned. The version comes from p, so passing JSON read before another write
  // produces a stale save.
  TestResponse save(const nlohmann::json& p, const nlohmann::json& changes) {
    nlohmann::json body = {{"name", p["name"]},
                           {"rateBps", p["rateBps"]},
                           {"status", p["status"]},
                           {"isDefault", p["isDefault"]},
                           {"expectedVersion", p["version"]}};
    // update() replaces keys that exist and adds those that do not, which is how a test can send
    // planCode although the base body has no such field.
    body.update(changes);
    return send(finance_, "PATCH", std::string(kPlans) + "/" + p["documentId"].get<std::string>(),
                body);
  }
  // The thresholds as the payment configuration stores them, changed by the system.
  void set_thresholds(int64_t automatic, int64_t dual) {
    // The ASSERT lines here leave only this helper, not the calling test, because a fatal gtest
    // failure returns from the current function.
    const auto* domain = configuration::find_domain("PAYMENT_SETTLEMENT");
    ASSERT_NE(domain, nullptr);
    // The version is read anew on each call, as one test sets the thresholds three times and
    // apply_changes is given the version it starts from.
    int64_t version = std::stoll(scalar(
        "SELECT version FROM configuration_domains WHERE domain_code = 'PAYMENT_SETTLEMENT'"));
    // Both thresholds go into one transaction, so the server cannot read a new automatic limit
    // together with an old dual one.
    Transaction tx(*db_);
    auto applied = configuration::apply_changes(
        *db_, *domain, version,
        {{"withdrawalAutoApprovalThresholdMinor", std::to_string(automatic)},
         {"dualApprovalThresholdMinor", std::to_string(dual)}},
        {}, now_millis());
    ASSERT_TRUE(applied) << applied.error().message;
    ASSERT_TRUE(tx.commit());
  }
  // A fresh owner wallet with money, so the demo's balances do not matter.
  std::string rich_owner() {
    // The lowest owner id that has a wallet is taken, so repeated calls give the same owner. Its
    // earlier balance stays, which is why tests compare with a starting value and not with fixed
    // totals.
    std::string owner = scalar(
        "SELECT o.document_id FROM owners o JOIN wallet_accounts w ON w.holder_type = 'OWNER' "
        "AND w.holder_document_id = o.document_id ORDER BY o.id LIMIT 1");
    int64_t wallet = std::stoll(scalar(
        "SELECT id FROM wallet_accounts WHERE holder_type = 'OWNER' AND holder_document_id = '" +
        owner + "'"));
    Transaction tx(*db_);
    // The amount is far above what a test asks for: the largest user, the threshold test, requests
    // 530'000 in total, so no request fails for want of money.
    EXPECT_TRUE(money::post(*db_, {wallet, "RECHARGE", "测试充值", 50'000'000, 0, "PAYMENT_ORDER",
                                   "PAYTEST", now_millis()}));
    EXPECT_TRUE(tx.commit());
    return owner;
  }
  // Asks for a withdrawal to a fixed payee address and returns its document id, or an empty string
  // on failure, because EXPECT lets the test run on.
  std::string request(const std::string& owner, int64_t amount) {
    Transaction tx(*db_);
    auto made = money::request_withdrawal(
        *db_, {"OWNER", owner, amount, "payee@example.com", now_millis()});
    // error() is read only when the request failed, since calling it on an expected that holds a
    // value is undefined behaviour.
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    EXPECT_TRUE(tx.commit());
    return made ? made->document_id : "";
  }
  // The list is filtered by withdrawal number while the tests hold document ids, so the number is
  // looked up first. An empty list gives null instead of indexing past its end.
  nlohmann::json withdrawal(const std::string& document_id) {
    std::string number =
        scalar("SELECT withdrawal_no FROM withdrawals WHERE document_id = '" + document_id + "'");
    auto reply = get(finance_, std::string(kWithdrawals) + "?withdrawalNo=" + number);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"].empty() ? nlohmann::json() : reply.json()["data"][0];
  }
  // The action is the last part of the path: approve, second-approve or reject. The token decides
  // which administrator acts, which matters for the rule that two different people approve.
  TestResponse decide(const std::string& token, const std::string& document_id,
                      const std::string& action, nlohmann::json body) {
    return send(token, "POST", std::string(kWithdrawals) + "/" + document_id + "/" + action, body);
  }
  // Both amounts come back as one string, such as "50000000/0" for available and frozen, so a
  // single comparison covers the two.
  std::string balances(const std::string& owner) {
    return scalar(
        "SELECT available_minor || '/' || frozen_minor FROM wallet_accounts WHERE holder_type = "
        "'OWNER' AND holder_document_id = '" +
        owner + "'");
  }
};

TEST_F(PlansWithdrawalsApiTest, TheDefaultFlagMovesInOneStepAndIsNeverSimplyDropped) {
  nlohmann::json standard = plan("STANDARD_2026");
  nlohmann::json gold = plan("GOLD_2026");
  // These two are fatal because the rest of the test only makes sense if STANDARD_2026 starts as
  // the default and GOLD_2026 does not.
  ASSERT_TRUE(standard["isDefault"].get<bool>());
  ASSERT_FALSE(gold["isDefault"].get<bool>());
  // The current default refuses to drop its flag or to be disabled, and nothing changes.
  struct Refusal {
    nlohmann::json change;
    int status;
    std::string code;
  };
  // The first two rows send isDefault false, so the body is consistent in itself and fails only
  // against the stored default. The third changes the status alone; save() keeps isDefault true
  // from the plan, and a disabled default is refused as invalid input with 400.
  const Refusal refusals[] = {
      {{{"isDefault", false}}, 409, "COMMISSION_RATE_PLAN_DEFAULT_REQUIRED"},
      {{{"isDefault", false}, {"status", "DISABLED"}},
       409,
       "COMMISSION_RATE_PLAN_DEFAULT_REQUIRED"},
      // A default that is disabled is not a request the server reads at all.
      {{{"status", "DISABLED"}}, 400, "VALIDATION_ERROR"}};
  // The rows share one reading of the plan. That works only while each is refused: a save that
  // went through would raise the version and make the next row stale.
  for (const auto& r : refusals) {
    auto refused = save(standard, r.change);
    EXPECT_EQ(refused.status, r.status) << r.change.dump() << refused.body;
    EXPECT_EQ(code(refused), r.code) << r.change.dump();
  }
  // An unchanged version shows that none of the refused saves wrote to the plan.
  EXPECT_EQ(plan("STANDARD_2026")["version"], standard["version"]);
  // Another plan made default takes the flag: both versions rise, one default remains.
  auto moved = save(gold, {{"isDefault", true}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.json()["data"]["version"], gold["version"].get<int64_t>() + 1);
  nlohmann::json old_default = plan("STANDARD_2026");
  EXPECT_FALSE(old_default["isDefault"].get<bool>());
  // The old default was not named in the request, yet its version rises too, so an editor still
  // holding the earlier reading is turned away below.
  EXPECT_EQ(old_default["version"], standard["version"].get<int64_t>() + 1);
  // Counted over the whole table, because the demo holds many more plans than the two followed
  // here.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM commission_rate_plans WHERE is_default = 1"), "1");
  // A save decided on the version before the move is stale.
  auto stale = save(standard, {{"name", "过期的编辑"}});
  // The stale body still says isDefault true, as read before the move. Accepting it would have
  // taken the flag back from GOLD_2026 along with the new name.
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(code(stale), "COMMISSION_RATE_PLAN_VERSION_CONFLICT");
  // Now no longer the default, the old one may be disabled.
  EXPECT_EQ(save(old_default, {{"status", "DISABLED"}}).status, 200);
}

TEST_F(PlansWithdrawalsApiTest, ANewPlanHasAFixedUniqueCodeAndARateFromOneBasisPoint) {
  // Status and default flag are fixed to harmless values, so that only the code or the rate can
  // cause a refusal.
  auto create = [&](const std::string& plan_code, int64_t rate) {
    return send(finance_, "POST", kPlans,
                {{"planCode", plan_code},
                 {"name", "测试方案"},
                 {"rateBps", rate},
                 {"status", "ENABLED"},
                 {"isDefault", false}});
  };
  struct Case {
    std::string plan_code;
    int64_t rate;
    int status;
  };
  // The order matters: the third row repeats NEW_PLAN-1 and gets 409 because the first row stored
  // it. The rate is valid from 1 to 10'000 inclusive, so 0 and 10'001 fail on either side. Lower
  // case, a single character and a leading digit each break the code's form.
  const Case cases[] = {{"NEW_PLAN-1", 1, 200},      {"NEW_PLAN-2", 10'000, 200},
                        {"NEW_PLAN-1", 5'000, 409},  {"NEW_PLAN-3", 0, 400},
                        {"NEW_PLAN-4", 10'001, 400}, {"new_plan", 5'000, 400},
                        {"A", 5'000, 400},           {"9PLAN", 5'000, 400}};
  for (const auto& c : cases)
    EXPECT_EQ(create(c.plan_code, c.rate).status, c.status) << c.plan_code << " " << c.rate;
  // A disabled plan cannot be created as the default.
  auto disabled_default = send(finance_, "POST", kPlans,
                               {{"planCode", "NEW_PLAN-5"},
                                {"name", "测试"},
                                {"rateBps", 100},
                                {"status", "DISABLED"},
                                {"isDefault", true}});
  EXPECT_EQ(disabled_default.status, 400);
  // The code is not among the fields an update reads: it stays.
  nlohmann::json created = plan("NEW_PLAN-1");
  // The reply is 200, so an unknown field in an update is ignored and not refused; the name
  // changes while the code stays.
  auto renamed = save(created, {{"planCode", "OTHER"}, {"name", "改名"}});
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(renamed.json()["data"]["planCode"], "NEW_PLAN-1");
}

TEST_F(PlansWithdrawalsApiTest, ABindingNeedsAnEnabledPlanAndADisabledOneFallsBackToTheDefault) {
  // A provider without a binding row is needed, since only such a one starts as DEFAULT with the
  // default plan in force.
  std::string provider_no = scalar(
      "SELECT sp.provider_no FROM service_providers sp WHERE NOT EXISTS (SELECT 1 FROM "
      "service_provider_rate_bindings b WHERE b.provider_id = sp.id) ORDER BY sp.id LIMIT 1");
  nlohmann::json before = binding(provider_no);
  ASSERT_EQ(before["bindingType"], "DEFAULT");
  ASSERT_EQ(before["effectivePlan"]["planCode"], "STANDARD_2026");
  // The version is a parameter and not read inside, so the test can send an old one on purpose.
  auto bind = [&](const nlohmann::json& plan_json, int64_t version, const std::string& reason) {
    return send(
        finance_, "POST",
        "/admin/payment-center/v1/service-providers/" +
            before["serviceProviderId"].get<std::string>() + "/commission-rate-plan",
        {{"planId", plan_json["documentId"]}, {"reason", reason}, {"expectedVersion", version}});
  };
  // The version compared here belongs to the provider's profile, not to the plan or the binding.
  int64_t profile = before["profileVersion"];
  // A disabled plan, a short reason and a stale profile version are refused alike: unchanged.
  auto disabled = bind(plan("LEGACY_2024"), profile, "改用旧版方案");
  EXPECT_EQ(disabled.status, 409);
  EXPECT_EQ(code(disabled), "COMMISSION_RATE_PLAN_DISABLED");
  EXPECT_EQ(bind(plan("GOLD_2026"), profile, "短").status, 400);
  // Any version other than the current one is stale, but it should stay positive. A profile at 4
  // sends 3; a profile at 1 sends 6, because 0 might be refused as a malformed value before
  // versions are compared.
  auto stale = bind(plan("GOLD_2026"), profile - 1 > 0 ? profile - 1 : profile + 5, "季度评定调整");
  EXPECT_EQ(stale.status, 409);
  // A stale profile answers with a different code from a stale plan save, which gives
  // COMMISSION_RATE_PLAN_VERSION_CONFLICT.
  EXPECT_EQ(code(stale), "ORDER_VERSION_CONFLICT");
  // Three refusals later the version is the same, so the binding below can still use the first
  // reading.
  EXPECT_EQ(binding(provider_no)["profileVersion"], profile);
  // Bound to GOLD: explicit, in force, and the profile version rose.
  nlohmann::json gold = plan("GOLD_2026");
  auto bound = bind(gold, profile, "季度评定为金牌打手");
  ASSERT_EQ(bound.status, 200) << bound.body;
  nlohmann::json after = binding(provider_no);
  EXPECT_EQ(after["bindingType"], "EXPLICIT");
  EXPECT_EQ(after["effectivePlan"]["planCode"], "GOLD_2026");
  EXPECT_EQ(after["profileVersion"], profile + 1);
  // GOLD disabled: the binding stays, the default is in force.
  ASSERT_EQ(save(gold, {{"status", "DISABLED"}}).status, 200);
  // The save just above used GOLD_2026 as read before the binding and was accepted, so binding a
  // provider does not raise the plan's own version.
  nlohmann::json fallen = binding(provider_no);
  EXPECT_EQ(fallen["bindingType"], "EXPLICIT");
  // commissionRatePlan names the plan that was chosen, effectivePlan the one that applies. They
  // part as soon as the chosen plan is disabled.
  EXPECT_EQ(fallen["commissionRatePlan"]["planCode"], "GOLD_2026");
  EXPECT_EQ(fallen["effectivePlan"]["planCode"], "STANDARD_2026");
  // The filter by explicit plan finds it.
  auto filtered = get(admin_, std::string(kBindings) +
                                  "?pageSize=100&planId=" + gold["documentId"].get<std::string>());
  ASSERT_EQ(filtered.status, 200);
  // Two things are checked: no listed item belongs to another plan, and this provider is among
  // them. The first alone would also pass on an empty list.
  bool found = false;
  nlohmann::json filtered_items = filtered.json()["data"];
  for (const auto& item : filtered_items) {
    EXPECT_EQ(item["commissionRatePlan"]["planCode"], "GOLD_2026");
    found = found || item["serviceProviderNo"] == provider_no;
  }
  EXPECT_TRUE(found);
}

TEST_F(PlansWithdrawalsApiTest, ApprovalRoutesByTheThresholdsReadAtEachStep) {
  std::string owner = rich_owner();
  // Up to 10'000 is approved automatically, and from 100'000 a second approval is needed.
  set_thresholds(10'000, 100'000);
  struct Case {
    int64_t amount;
    std::string mode;         // from the request
    std::string after_first;  // status and stage after the first approval, or "" for AUTO
  };
  // Each limit is tried one below, at and one above. 10'000 is still AUTO and 10'001 is MANUAL, so
  // the automatic limit includes its own value. 99'999 needs one approval and 100'000 two, so the
  // dual limit starts at its own value.
  const Case cases[] = {{9'999, "AUTO", ""},
                        {10'000, "AUTO", ""},
                        {10'001, "MANUAL", "PAYOUT_PENDING APPROVED"},
                        {99'999, "MANUAL", "PAYOUT_PENDING APPROVED"},
                        {100'000, "MANUAL", "PENDING_APPROVAL PENDING_SECOND"},
                        {100'001, "MANUAL", "PENDING_APPROVAL PENDING_SECOND"}};
  for (const auto& c : cases) {
    std::string id = request(owner, c.amount);
    nlohmann::json w = withdrawal(id);
    EXPECT_EQ(w["approvalMode"], c.mode) << c.amount;
    EXPECT_EQ(w["payoutIdentityMasked"], "p***@example.com");
    // The whole item is searched as text, so the plain address would be caught under whatever key
    // it appeared.
    EXPECT_FALSE(w.dump().contains("payee@example.com")) << "the identity leaves masked";
    if (c.after_first.empty()) {
      EXPECT_EQ(w["status"], "PAYOUT_PENDING");
      // Nothing to approve.
      auto refused = decide(finance_, id, "approve", {{"expectedVersion", w["version"]}});
      // The current version is sent because a stale one gives the same code; the refusal therefore
      // comes from the state.
      EXPECT_EQ(code(refused), "WITHDRAWAL_STATE_CONFLICT");
      continue;
    }
    auto approved = decide(finance_, id, "approve", {{"expectedVersion", w["version"]}});
    ASSERT_EQ(approved.status, 200) << approved.body;
    nlohmann::json data = approved.json()["data"];
    // Status and stage are joined by one space to match the form of the table's last column.
    EXPECT_EQ(data["status"].get<std::string>() + " " + data["approvalStage"].get<std::string>(),
              c.after_first)
        << c.amount;
  }
  // Requested under one configuration, approved under another: the approval's reading counts.
  std::string lowered = request(owner, 50'000);
  std::string raised = request(owner, 150'000);
  // 50'000 was below the dual limit of 100'000 when requested, but is above 40'000 now, so its
  // first approval leads to a second stage.
  set_thresholds(10'000, 40'000);
  auto second = decide(finance_, lowered, "approve", {{"expectedVersion", 1}});
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(second.json()["data"]["approvalStage"], "PENDING_SECOND");
  // The other way round: 150'000 was over the limit when requested and is under 200'000 now, so
  // one approval is enough.
  set_thresholds(10'000, 200'000);
  auto single = decide(finance_, raised, "approve", {{"expectedVersion", 1}});
  ASSERT_EQ(single.status, 200) << single.body;
  EXPECT_EQ(single.json()["data"]["status"], "PAYOUT_PENDING");
}

TEST_F(PlansWithdrawalsApiTest, TheSecondApprovalIsAnotherAdministratorsOnAFreshVersion) {
  std::string owner = rich_owner();
  set_thresholds(10'000, 100'000);
  std::string id = request(owner, 300'000);
  // 300'000 lies above the dual limit, so this approval only opens the second stage and raises the
  // version from 1 to 2.
  auto first = decide(finance_, id, "approve", {{"expectedVersion", 1}, {"reviewNote", "  "}});
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.json()["data"]["reviewNote"].is_null()) << "a note of blanks is none";
  EXPECT_EQ(first.json()["data"]["firstApprovedByNameSnapshot"], "赵佳琪");
  // The first approver may not confirm his own approval; the version is checked too.
  auto own = decide(finance_, id, "second-approve", {{"expectedVersion", 2}});
  // The version sent is the current one, so the refusal is about the person alone.
  EXPECT_EQ(own.status, 403);
  EXPECT_EQ(code(own), "ADMIN_DUTY_CONFLICT");
  // Now the person is right and the version old, which separates this check from the one before.
  auto stale = decide(approver_, id, "second-approve", {{"expectedVersion", 1}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(code(stale), "WITHDRAWAL_STATE_CONFLICT");
  // Approving again at the second stage is a state conflict, not a second first approval.
  auto again = decide(finance_, id, "approve", {{"expectedVersion", 2}});
  EXPECT_EQ(code(again), "WITHDRAWAL_STATE_CONFLICT");
  auto confirmed = decide(approver_, id, "second-approve", {{"expectedVersion", 2}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  nlohmann::json data = confirmed.json()["data"];
  EXPECT_EQ(data["status"], "PAYOUT_PENDING");
  EXPECT_EQ(data["secondApprovedByNameSnapshot"], "周博文");
  EXPECT_EQ(data["reviewedByNameSnapshot"], "周博文");
  // One for the request and one more for each successful approval; the three refused calls in
  // between did not count.
  EXPECT_EQ(data["version"], 3);
  // Two entries for the two approvals that went through. Refused decisions leave no audit entry
  // under this withdrawal's number.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE target_business_no = (SELECT "
                   "withdrawal_no FROM withdrawals WHERE document_id = '" +
                   id + "')"),
            "2");
}

TEST_F(PlansWithdrawalsApiTest, RejectionAndAFailedPayoutGiveTheHoldBackAndTheBooksBalance) {
  std::string owner = rich_owner();
  set_thresholds(10'000, 100'000);
  // Taken after the top-up and before the requests, as the point to which rejected and failed
  // amounts must return.
  const std::string start = balances(owner);
  // 20'000 and 30'000 are above the automatic limit and wait for a decision; 5'000 is below it and
  // can be paid out without one.
  std::string rejected = request(owner, 20'000);
  std::string failed = request(owner, 30'000);
  std::string paid = request(owner, 5'000);
  EXPECT_NE(balances(owner), start);
  auto short_reason =
      decide(finance_, rejected, "reject", {{"expectedVersion", 1}, {"reason", "短"}});
  EXPECT_EQ(short_reason.status, 400);
  // Version 1 is still accepted here, so the refused short reason did not touch the row.
  auto rejection =
      decide(finance_, rejected, "reject", {{"expectedVersion", 1}, {"reason", "收款身份不符"}});
  ASSERT_EQ(rejection.status, 200) << rejection.body;
  EXPECT_EQ(rejection.json()["data"]["status"], "REJECTED");
  EXPECT_EQ(rejection.json()["data"]["reviewNote"], "收款身份不符");
  auto twice =
      decide(finance_, rejected, "reject", {{"expectedVersion", 2}, {"reason", "再次驳回看看"}});
  EXPECT_EQ(code(twice), "WITHDRAWAL_STATE_CONFLICT");
  // 30'000 is below the dual limit, so one approval brings it to the payout stage that
  // finish_payout works on.
  ASSERT_EQ(decide(finance_, failed, "approve", {{"expectedVersion", 1}}).status, 200);
  {
    // The inner block ends the transaction before the balances are read and the server is asked
    // again.
    Transaction tx(*db_);
    ASSERT_TRUE(money::finish_payout(*db_, failed,
                                     {.paid = false,
                                      .channel_transfer_no = "",
                                      .failure_code = "CHANNEL_TIMEOUT",
                                      .failure_message = "渠道响应超时",
                                      .now = now_millis()}));
    ASSERT_TRUE(money::finish_payout(*db_, paid,
                                     {.paid = true,
                                      .channel_transfer_no = "ALI1",
                                      .failure_code = "",
                                      .failure_message = "",
                                      .now = now_millis()}));
    ASSERT_TRUE(tx.commit());
  }
  // Only the paid withdrawal left the wallet; nothing stays frozen for the other two.
  auto [available, frozen] = [&] {
    // The string from balances() is split at its slash into the two numbers.
    auto parts = start.find('/');
    return std::pair{std::stoll(start.substr(0, parts)), std::stoll(start.substr(parts + 1))};
  }();
  // With a start of "50000000/0" the expected end is "49995000/0": 5'000 paid, while 20'000 and
  // 30'000 have come back.
  EXPECT_EQ(balances(owner), std::to_string(available - 5'000) + "/" + std::to_string(frozen));
  nlohmann::json gone = withdrawal(failed);
  EXPECT_EQ(gone["status"], "FAILED");
  EXPECT_EQ(gone["failureCode"], "CHANNEL_TIMEOUT");
  auto breaches = money::ledger_breaches(*db_);
  // The first check says the examination of the books could run, the second that it found nothing;
  // an empty text means no breach.
  ASSERT_TRUE(breaches);
  EXPECT_EQ(*breaches, "");
}

TEST_F(PlansWithdrawalsApiTest, TheDemoWorldHasEveryWithdrawalStateForBothHolders) {
  // Each distinct combination becomes one text such as "OWNER PAID AUTO NOT_REQUIRED", and all are
  // joined by commas. The blank between two quotes is split over two C++ literals, which the
  // compiler joins again.
  std::string seen = scalar(
      "SELECT group_concat(k, ',') FROM (SELECT DISTINCT a.holder_type || ' ' || w.status || ' "
      "' || w.approval_mode || ' ' || w.approval_stage AS k FROM withdrawals w JOIN "
      "wallet_accounts a ON a.id = w.wallet_id ORDER BY k)");
  // Nine states for each of two holders, so eighteen combinations must appear. A change to the
  // demo's seeding that drops one of them fails here with its name.
  for (const char* holder : {"OWNER", "SERVICE_PROVIDER"}) {
    for (const char* state :
         {"PAYOUT_PENDING AUTO NOT_REQUIRED", "PAID AUTO NOT_REQUIRED", "FAILED AUTO NOT_REQUIRED",
          "PENDING_APPROVAL MANUAL PENDING_FIRST", "PENDING_APPROVAL MANUAL PENDING_SECOND",
          "PAYOUT_PENDING MANUAL APPROVED", "PAID MANUAL APPROVED", "FAILED MANUAL APPROVED",
          "REJECTED MANUAL REJECTED"})
      EXPECT_TRUE(seen.contains(std::string(holder) + " " + state)) << holder << " " << state;
  }
  EXPECT_GT(std::stoll(scalar("SELECT COUNT(*) FROM commission_rate_plans")), 100);
  auto breaches = money::ledger_breaches(*db_);
  ASSERT_TRUE(breaches);
  EXPECT_EQ(*breaches, "");
}

}  // namespace
}  // namespace quvo::server::testing
