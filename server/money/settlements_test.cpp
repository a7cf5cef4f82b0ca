// The settlement commands on a seeded demo database, without HTTP: retried and queued
// adjustments, separation of duties, the freeze times and the release job on a chosen clock,
// batch membership, racing confirmations, and books that balance after random operations.
#include "money/settlements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "demo_seed.h"
#include "file_store.h"
#include "money/ledger.h"
#include "orders/order_detail.h"
#include "orders/orders.h"
#include "orders/settlement_preview.h"
#include "schema.h"
#include "test_support/server_process.h"

namespace quvo::server::money {
namespace {

// The demo world is built once; each test works on its own copy of the file.
class SettlementsTest : public ::testing::Test {
 protected:
  // Builds the template database in order: core tables, file-store tables, module tables, base
  // records, then demo data, since each seeding step writes into tables made before it. The path
  // is set first, so TearDownTestSuite has a directory to remove even when a later assertion ends
  // this function early.
  static void SetUpTestSuite() {
    template_dir_ = new std::string(testing::make_temp_dir());
    auto db = Database::open(*template_dir_ + "/db.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(create_schema(**db));
    ASSERT_TRUE(FileStore::create_schema(**db));
    // A module may have no tables of its own; a null create_schema is skipped rather than called.
    for (const auto& module : domain_modules()) {
      if (module.create_schema != nullptr) {
        ASSERT_TRUE(module.create_schema(**db)) << module.name;
      }
    }
    ASSERT_TRUE(seed_base_records(**db));
    AuthService auth(AuthSettings{.mail_dir = *template_dir_ + "/mail"});
    auto seeded = seed_demo(**db, auth,
                            DemoSeedOptions{"Demo-Passw0rd", "Auditor-Passw0rd", 240, {}, "", {}});
    ASSERT_TRUE(seeded) << seeded.error();
    // SetUp copies db.sqlite3 alone, without its -wal companion. The checkpoint moves the pages
    // still in the write-ahead log into the main file; without it a copy could lack seeded rows.
    ASSERT_TRUE((*db)->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  static void TearDownTestSuite() {
    testing::remove_tree(*template_dir_);
    delete template_dir_;
  }
  // db_ must be in place before the two operators are looked up, because as() reads admin_users
  // through it.
  void SetUp() override {
    dir_ = testing::make_temp_dir();
    std::filesystem::copy_file(*template_dir_ + "/db.sqlite3", dir_ + "/db.sqlite3");
    auto db = Database::open(dir_ + "/db.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
    finance_ = as("finance@quvo.local");
    approver_ = as("approver@quvo.local");
  }
  // The connection is closed before its directory goes, so no open database handle outlives the
  // files.
  void TearDown() override {
    db_.reset();
    testing::remove_tree(dir_);
  }
  // An email that was not seeded gives an empty scalar, and std::stoll then throws, so the test
  // stops instead of running with a made-up operator.
  Operator as(const std::string& email) {
    int64_t id = std::stoll(scalar("SELECT id FROM admin_users WHERE email = '" + email + "'"));
    return {id, audit_context_for(*db_, id, "test")};
  }
  // First column of the first row, or "" when the statement does not prepare or yields no row. A
  // typo in the SQL therefore looks like an empty result, which is why tests assert that a picked
  // id is not empty before relying on it.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // An empty scalar becomes -1, a value that no count or amount expected here equals, so a missing
  // row fails a comparison instead of passing as zero.
  int64_t number(const std::string& sql) {
    std::string text = scalar(sql);
    return text.empty() ? -1 : std::stoll(text);
  }
  // A labour settlement in `status` with no pending approval and at least `min` fen.
  std::string labour(const std::string& status, int64_t min = 1, int offset = 0) {
    // The query runs afresh on each call, ordered by id, so offsets 0 and 1 give two different
    // records as long as no write falls between the calls. A record leaves the list once it
    // changes status, joins a batch or gets a pending approval, and later offsets then shift. The
    // result is "" when no more than `offset` records match.
    return scalar(
        "SELECT s.document_id FROM service_provider_settlements s WHERE s.status = '" + status +
        "' AND s.final_amount_minor >= " + std::to_string(min) +
        " AND NOT EXISTS (SELECT 1 FROM settlement_financial_approvals a WHERE "
        "a.target_document_id = s.document_id AND a.status = 'PENDING_SECOND') AND NOT EXISTS "
        "(SELECT 1 FROM settlement_batch_items i WHERE i.item_kind = 'SERVICE_PROVIDER_LABOR' "
        "AND i.item_id = s.id) ORDER BY s.id LIMIT 1 OFFSET " +
        std::to_string(offset));
  }
  // Read from the table at each call, so the same expression gives the old amount before a command
  // and the new one after it.
  int64_t amount(const std::string& id) {
    return number(
        "SELECT final_amount_minor FROM service_provider_settlements WHERE document_id "
        "= '" +
        id + "'");
  }
  // The optimistic-lock value that change_freeze expects from its caller; read it after the last
  // write to the record.
  int64_t version(const std::string& id) {
    return number("SELECT version FROM service_provider_settlements WHERE document_id = '" + id +
                  "'");
  }
  // `before` is the amount the caller believes the record has. It is passed on unchecked, so a
  // test can send an outdated one on purpose. The time is the fixture's now_, not the system
  // clock.
  ApiResult<nlohmann::json> adjust_labour(const Operator& who, const std::string& id,
                                          int64_t before, int64_t delta) {
    return adjust(*db_, who,
                  {RecordKind::kLabour, id, before, delta, "MANUAL_CORRECTION", "测试调账原因"},
                  now_);
  }
  // Folds success and refusal into one string, so a wrong outcome shows up in the failure message
  // as the actual error code. It takes any result type whose error has a code.
  static std::string code(const auto& result) { return result ? "OK" : result.error().code; }

  // Nothing is paid twice and the books balance: per record, its commission entries hold its
  // amount frozen while FROZEN and released only when the wallet paid it.
  void expect_each_record_paid_once() {
    // ledger_breaches returns a text that is empty when the books balance; comparing it with ""
    // prints the breaches themselves on failure.
    auto breaches = ledger_breaches(*db_);
    ASSERT_TRUE(breaches);
    EXPECT_EQ(*breaches, "");
    // A NULL paid_by is read as '-' and a record without ledger entries sums to 0, so unpaid and
    // never-frozen records go through the same checks as the rest. Reversed records are left out.
    auto rows = db_->prepare(
        "SELECT s.settlement_no, s.status, COALESCE(s.paid_by, '-'), s.final_amount_minor, "
        "COALESCE((SELECT SUM(e.frozen_delta_minor) FROM ledger_entries e WHERE e.business_no = "
        "s.settlement_no), 0), COALESCE((SELECT SUM(e.available_delta_minor) FROM ledger_entries "
        "e WHERE e.business_no = s.settlement_no AND e.entry_type = 'COMMISSION_RELEASE'), 0) "
        "FROM service_provider_settlements s WHERE s.status != 'REVERSED'");
    ASSERT_TRUE(rows);
    int checked = 0;
    while (rows->step()) {
      ++checked;
      std::string no = rows->text_at(0), status = rows->text_at(1), paid = rows->text_at(2);
      int64_t final_amount = rows->int_at(3), frozen = rows->int_at(4), released = rows->int_at(5);
      // The sum runs over all entries of the record, so what was frozen and later released must
      // cancel out. A record frozen at 5000 shows 5000 here; once the wallet pays it, it must show
      // 0 frozen and 5000 released. One paid by a batch must show 0 for both.
      EXPECT_EQ(frozen, status == "FROZEN" ? final_amount : 0) << no << " " << status;
      EXPECT_EQ(released, paid == "WALLET" ? final_amount : 0) << no << " " << paid;
      // Checked in both directions: a settled record names its payer, and a record in any other
      // status names none.
      EXPECT_EQ(paid != "-", status == "SETTLED") << no << " " << status << " " << paid;
    }
    // Guards against a query that matches few or no rows, where the loop would pass without having
    // checked much.
    EXPECT_GT(checked, 20);
  }

  // Shared by the whole suite and read by each SetUp; a raw pointer because it is created and
  // deleted by the suite hooks rather than by a fixture object.
  static std::string* template_dir_;
  std::string dir_;
  std::unique_ptr<Database> db_;
  Operator finance_, approver_;
  // One hour after the demo world's base time, in milliseconds. GoogleTest makes a new fixture for
  // each test, so a test that moves the clock does not affect the next one.
  int64_t now_ = DemoWorld::kBaseMs + 3'600'000;
};
std::string* SettlementsTest::template_dir_ = nullptr;

TEST_F(SettlementsTest, ACompletedOrderOwesEachProviderItsShareOnce) {
  // The order needs at least one participant with a rate, or there would be no share to settle and
  // the loop below would have nothing to compare.
  std::string order = scalar(
      "SELECT o.id FROM orders o WHERE o.status = 'PENDING_OWNER_ACCEPTANCE' AND EXISTS (SELECT "
      "1 FROM order_participants p WHERE p.order_id = o.id AND p.rate_bps IS NOT NULL) ORDER BY "
      "o.id LIMIT 1");
  ASSERT_FALSE(order.empty());
  const int64_t order_id = std::stoll(order);
  // The expected shares are computed before the order completes, by the same preview calculation,
  // so the test shows that what is stored equals what was previewed.
  auto input = orders::settlement_input(*db_, order_id);
  ASSERT_TRUE(input);
  settlement::Preview preview = settlement::compute_preview(*input);
  // Seeded wallets may already hold frozen money, so the test compares the change in the sum and
  // not the sum itself.
  int64_t frozen_before = number(
      "SELECT COALESCE(SUM(CAST(frozen_minor AS INTEGER)), 0) FROM "
      "wallet_accounts");
  AuditContext system;
  // take_step gets no separate time argument; the clock reaches it through the audit context, and
  // the freeze end checked below is counted from this value.
  system.at_ms = now_;
  ASSERT_TRUE(orders::take_step(*db_, system, order_id, "OWNER_ACCEPT"));
  auto rows = db_->prepare(
      "SELECT sp.document_id, s.final_amount_minor, s.status, s.automatic_freeze_until, "
      "s.collaboration_rate_bps, s.onboarding_rate_bps FROM service_provider_settlements s JOIN "
      "service_providers sp ON sp.id = s.provider_id WHERE s.order_id = ?1 ORDER BY s.id");
  ASSERT_TRUE(rows);
  rows->bind(1, order_id);
  size_t n = 0;
  int64_t total = 0;
  while (rows->step()) {
    // Rows in id order are matched to shares by position. The assertion stops the loop before an
    // extra row could index past the end of the shares; the count after the loop catches missing
    // rows.
    ASSERT_LT(n, input->shares.size());
    EXPECT_EQ(rows->text_at(0), input->shares[n].provider_document_id);
    EXPECT_EQ(rows->int_at(1), preview.shares[n].settlement_minor);
    EXPECT_EQ(rows->text_at(2), "FROZEN");
    // 168 hours are seven days, 604,800,000 ms after the acceptance.
    EXPECT_EQ(rows->int_at(3), now_ + 168 * 3'600'000LL) << "held for the after-sale window";
    EXPECT_EQ(rows->int_at(4), input->shares[n].collaboration_rate_bps);
    EXPECT_EQ(rows->int_at(5), input->shares[n].onboarding_rate_bps);
    total += rows->int_at(1);
    ++n;
  }
  // Ends the read before more steps are written through the same connection.
  rows->reset();
  EXPECT_EQ(n, input->shares.size());
  EXPECT_EQ(total, preview.provider_total_minor);
  // Summed over all wallets, so money frozen in a wrong or additional account would show up as
  // well.
  EXPECT_EQ(number("SELECT COALESCE(SUM(CAST(frozen_minor AS INTEGER)), 0) FROM wallet_accounts"),
            frozen_before + total);
  // Back to COMPLETED after an after-sale case: the order is not settled a second time.
  ASSERT_TRUE(orders::take_step(*db_, system, order_id, "AFTER_SALE_OPEN"));
  ASSERT_TRUE(orders::take_step(*db_, system, order_id, "AFTER_SALE_CLOSE"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM service_provider_settlements WHERE order_id = " + order),
            static_cast<int64_t>(n));
  expect_each_record_paid_once();
}

TEST_F(SettlementsTest, ARetriedAdjustmentAndOneBehindAPendingApprovalAreRefused) {
  // The minimum leaves a real amount to correct.
  std::string id = labour("PENDING", 1'000);
  ASSERT_FALSE(id.empty());
  int64_t before = amount(id);
  ASSERT_TRUE(adjust_labour(finance_, id, before, 500));
  // The same command again (a new key from the console) names the amount it saw.
  EXPECT_EQ(code(adjust_labour(finance_, id, before, 500)), "SETTLEMENT_AMOUNT_CHANGED");
  EXPECT_EQ(amount(id), before + 500);

  // `before + 500` is the current amount, so this command passes the stale-amount check and what
  // holds it back is its size: 500 was applied at once, 100,000 is not.
  auto large = adjust_labour(finance_, id, before + 500, 100'000);
  ASSERT_TRUE(large);
  EXPECT_TRUE((*large)["financialApproval"]["documentId"].is_string());
  EXPECT_EQ(amount(id), before + 500) << "a large adjustment waits for its approval";
  // While one approval waits, the repeated large change, a small increase and a small decrease are
  // all refused. Each names the correct current amount, so the refusal comes from the pending
  // approval and not from a stale amount.
  for (int64_t delta : {100'000, 5, -5}) {
    EXPECT_EQ(code(adjust_labour(finance_, id, before + 500, delta)),
              "SETTLEMENT_ADJUSTMENT_PENDING")
        << delta;
  }
  // The refused commands must not have queued approvals of their own.
  EXPECT_EQ(number("SELECT COUNT(*) FROM settlement_financial_approvals WHERE "
                   "target_document_id = '" +
                   id + "' AND status = 'PENDING_SECOND'"),
            1);
}

TEST_F(SettlementsTest, OnlyAnotherAdministratorDecidesAndApprovalRechecksTheTarget) {
  std::string id = labour("FROZEN", 1'000);
  ASSERT_FALSE(id.empty());
  int64_t before = amount(id);
  // The target is a frozen record, so the approved change must also reach the frozen money in the
  // ledger; expect_each_record_paid_once checks that further down.
  auto large = adjust_labour(finance_, id, before, 150'000);
  ASSERT_TRUE(large);
  std::string approval = (*large)["financialApproval"]["documentId"];
  // finance_ asked for this change. The version is the right one, so the refusal is due to the
  // person alone.
  EXPECT_EQ(code(decide_approval(*db_, finance_, {approval, true, 1, "同意"}, now_)),
            "ADMIN_DUTY_CONFLICT");
  // The right person with a wrong version: the decision must refer to the state of the approval
  // that the approver saw.
  EXPECT_EQ(code(decide_approval(*db_, approver_, {approval, true, 7, "同意"}, now_)),
            "FINANCIAL_APPROVAL_VERSION_CONFLICT");
  ASSERT_TRUE(decide_approval(*db_, approver_, {approval, true, 1, "同意"}, now_));
  EXPECT_EQ(amount(id), before + 150'000);
  // A decided approval cannot be turned round afterwards, not even by the administrator who
  // decided it.
  EXPECT_EQ(code(decide_approval(*db_, approver_, {approval, false, 2, "再驳回"}, now_)),
            "FINANCIAL_APPROVAL_STATE_CONFLICT");
  expect_each_record_paid_once();

  // A target settled while its approval waited is not changed by the approval.
  std::string other = labour("PENDING", 1'000);
  // The roles are swapped here: approver_ asks, so finance_ is the one who may decide.
  auto waiting = adjust_labour(approver_, other, amount(other), 100'000);
  ASSERT_TRUE(waiting);
  // Writes the settled state straight into the row and leaves the approval as it was, so the
  // decision below meets a target that moved on while the approval waited.
  ASSERT_TRUE(
      db_->exec("UPDATE service_provider_settlements SET status = 'SETTLED', paid_by = "
                "'BATCH' WHERE document_id = '" +
                other + "'"));
  std::string second = (*waiting)["financialApproval"]["documentId"];
  EXPECT_EQ(code(decide_approval(*db_, finance_, {second, true, 1, "同意"}, now_)),
            "SETTLEMENT_STATE_CONFLICT");
  // The failed approval must leave no trace: it is still pending, and it can then be rejected
  // under the same version 1. A rejection goes through although the target is settled, which keeps
  // such an approval from staying open for good.
  EXPECT_EQ(scalar("SELECT status FROM settlement_financial_approvals WHERE document_id = '" +
                   second + "'"),
            "PENDING_SECOND");
  EXPECT_TRUE(decide_approval(*db_, finance_, {second, false, 1, "驳回"}, now_));
}

TEST_F(SettlementsTest, ExtensionsMustLieAfterNowAndTheReleaseInForce) {
  std::string id = labour("FROZEN");
  ASSERT_FALSE(id.empty());
  // No release time in force: a past time was once taken; now it is refused.
  ASSERT_TRUE(
      db_->exec("UPDATE service_provider_settlements SET automatic_freeze_until = NULL, "
                "manual_freeze_until = NULL WHERE document_id = '" +
                id + "'"));
  // Takes the new release time and the version the caller expects; the record and operator stay
  // fixed, so each check below varies one thing at a time.
  auto extend = [&](int64_t until, int64_t expected) {
    return change_freeze(*db_, finance_, {id, true, until, expected, "争议待核实"}, now_);
  };
  int64_t v = version(id);
  EXPECT_EQ(code(extend(now_ - 1, v)), "VALIDATION_ERROR");
  // The bound is strict: a release at this very moment would not extend anything.
  EXPECT_EQ(code(extend(now_, v)), "VALIDATION_ERROR");
  // One day ahead. Success raises the version from v to v + 1, which the later calls rely on.
  auto first = extend(now_ + 86'400'000, v);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["effectiveFreezeUntil"], iso_time(now_ + 86'400'000));
  // Two days ahead would be a valid time, so the outdated version is the reason for the refusal.
  EXPECT_EQ(code(extend(now_ + 2 * 86'400'000, v)), "SETTLEMENT_VERSION_CONFLICT");
  EXPECT_EQ(code(extend(now_ + 86'400'000, v + 1)), "VALIDATION_ERROR")
      << "not after the release in force";
  // The automatic time may be the later one: the effective time is the later of the two.
  ASSERT_TRUE(db_->exec("UPDATE service_provider_settlements SET automatic_freeze_until = " +
                        std::to_string(now_ + 5 * 86'400'000LL) + " WHERE document_id = '" + id +
                        "'"));
  // Three days lies after the manual release at one day but before the automatic one at five.
  // Comparing with the manual time alone would accept it and promise a release earlier than the
  // one in force.
  EXPECT_EQ(code(extend(now_ + 3 * 86'400'000, v + 1)), "VALIDATION_ERROR");
  // Six days is past the later of one and five, so it becomes the effective time.
  auto later = extend(now_ + 6 * 86'400'000, v + 1);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["effectiveFreezeUntil"], iso_time(now_ + 6 * 86'400'000));
  // A pending record has no freeze to extend; the time is a valid one, so the status decides.
  EXPECT_EQ(
      code(change_freeze(*db_, finance_,
                         {labour("PENDING"), true, now_ + 86'400'000, 1, "争议待核实"}, now_)),
      "SETTLEMENT_STATE_CONFLICT");
}

TEST_F(SettlementsTest, TheReleaseJobPaysDueFreezesOnItsOwnClock) {
  // The two ids differ although their minimums do: the second record of at least 1,000 cannot also
  // be the first record of at least 1.
  std::string due = labour("FROZEN", 1, 0), waiting = labour("FROZEN", 1'000, 1);
  ASSERT_FALSE(due.empty());
  ASSERT_FALSE(waiting.empty());
  // Far beyond now_, which stays near the base time. The job must go by the time passed to it, not
  // by the fixture's clock or the system's.
  const int64_t release = DemoWorld::kBaseMs + 400LL * 86'400'000;
  // Every other frozen record waits for a time of its own far away.
  ASSERT_TRUE(db_->exec("UPDATE service_provider_settlements SET manual_freeze_until = " +
                        std::to_string(release + 86'400'000) + " WHERE status = 'FROZEN'"));
  // Must follow the update above, which set all frozen records one day later, these two included.
  // Clearing the automatic time leaves `release` as the effective time.
  ASSERT_TRUE(db_->exec(
      "UPDATE service_provider_settlements SET automatic_freeze_until = NULL, "
      "manual_freeze_until = " +
      std::to_string(release) + " WHERE document_id IN ('" + due + "', '" + waiting + "')"));
  // Large enough to wait for a second approval, which is what keeps this equally due record from
  // being paid.
  ASSERT_TRUE(adjust_labour(finance_, waiting, amount(waiting), 200'000));
  // Reads the wallet of the record's provider. It can hold money of other records too, so the test
  // compares the balance before and after.
  auto frozen_of = [&](const std::string& id) {
    return number(
        "SELECT w.frozen_minor FROM wallet_accounts w JOIN service_providers sp ON "
        "sp.document_id = w.holder_document_id JOIN service_provider_settlements s ON "
        "s.provider_id = sp.id WHERE s.document_id = '" +
        id + "'");
  };
  int64_t frozen_before = frozen_of(due);
  // One millisecond before the time nothing is due; at the exact time the record is paid, so the
  // bound includes the release time itself.
  auto early = release_due_settlements(*db_, release - 1);
  ASSERT_TRUE(early);
  EXPECT_EQ(*early, 0);
  auto on_time = release_due_settlements(*db_, release);
  ASSERT_TRUE(on_time);
  EXPECT_EQ(*on_time, 1) << "the record with a pending approval waits for its decision";
  // In SQL, joining text with a NULL gives NULL, so a missing paid_by would fail this comparison
  // too.
  EXPECT_EQ(scalar("SELECT status || paid_by FROM service_provider_settlements WHERE "
                   "document_id = '" +
                   due + "'"),
            "SETTLEDWALLET");
  EXPECT_EQ(frozen_of(due), frozen_before - amount(due));
  EXPECT_EQ(scalar("SELECT status FROM service_provider_settlements WHERE document_id = '" +
                   waiting + "'"),
            "FROZEN");
  auto again = release_due_settlements(*db_, release + 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0) << "a released record is not paid again";
  expect_each_record_paid_once();
}

TEST_F(SettlementsTest, BatchesTakeEligibleRecordsOnlyAndNameTheOneRefused) {
  auto batch = create_batch(*db_, finance_, RecordKind::kLabour, std::nullopt, now_);
  ASSERT_TRUE(batch);
  std::string id = (*batch)["documentId"];
  std::string a = labour("PENDING", 1, 0), b = labour("PENDING", 1, 1);
  auto add = [&](std::vector<std::string> ids) {
    return add_batch_items(*db_, finance_, id, ids, now_);
  };
  // `a` is named twice in one request but counted once, giving 2.
  auto added = add({a, b, a});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 2);
  // Members already in are skipped, not refused.
  auto again = add({a, b});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);

  // Taken from a batch of the seeded demo data, so it is a record that another batch already
  // holds.
  std::string in_batch = scalar(
      "SELECT s.document_id FROM service_provider_settlements s JOIN settlement_batch_items i ON "
      "i.item_id = s.id AND i.item_kind = 'SERVICE_PROVIDER_LABOR' JOIN settlement_batches b ON "
      "b.id = i.batch_id WHERE b.document_id != '" +
      id + "' LIMIT 1");
  std::string referral = scalar(
      "SELECT document_id FROM referral_commissions WHERE status = "
      "'PENDING' LIMIT 1");
  // a and b are in the batch by now and no longer counted by the offset. Once its approval is
  // pending, this record drops out of the list as well, so c_id below cannot pick it.
  std::string waiting = labour("PENDING", 1'000, 2);
  ASSERT_TRUE(adjust_labour(finance_, waiting, amount(waiting), 300'000));
  struct Case {
    const char* what;
    std::string item;
  };
  // The ids are looked up once, before the loop; the refused requests change nothing, so they stay
  // valid for each case.
  const Case refused[] = {
      {"a frozen record", labour("FROZEN")},          {"a settled record", labour("SETTLED")},
      {"a member of another batch", in_batch},        {"a record of the other type", referral},
      {"a record waiting for its approval", waiting}, {"an unknown id", "no-such-record"}};
  for (const auto& c : refused) {
    ASSERT_FALSE(c.item.empty()) << c.what;
    // An eligible record goes first in each request. If members were added one by one without a
    // rollback, it would remain in the batch and the count would rise from 2 to 3.
    std::string c_id = labour("PENDING", 1, 3);
    auto result = add({c_id, c.item});
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, "SETTLEMENT_BATCH_ITEM_INELIGIBLE") << c.what;
    // The error must name the bad item and not the eligible one next to it, so that the operator
    // can take it out and try again.
    EXPECT_EQ(result.error().details["itemId"], c.item) << c.what;
    EXPECT_EQ(number("SELECT COUNT(*) FROM settlement_batch_items i JOIN settlement_batches b ON "
                     "b.id = i.batch_id WHERE b.document_id = '" +
                     id + "'"),
              2)
        << c.what << ": a refused request adds nothing";
  }
  // Removing b frees it and leaves `a` as the one member. The refusals after the confirmation
  // therefore come from the batch's state: b would be free to join, and `a` is still there to
  // remove.
  ASSERT_TRUE(remove_batch_item(*db_, finance_, id, b, now_));
  EXPECT_EQ(code(remove_batch_item(*db_, finance_, id, b, now_)),
            "SETTLEMENT_BATCH_ITEM_NOT_FOUND");
  ASSERT_TRUE(confirm_batch(*db_, finance_, {id, "CASH", std::nullopt, std::nullopt}, now_));
  EXPECT_EQ(code(add({b})), "SETTLEMENT_BATCH_STATE_CONFLICT");
  EXPECT_EQ(code(remove_batch_item(*db_, finance_, id, a, now_)),
            "SETTLEMENT_BATCH_STATE_CONFLICT");
}

TEST_F(SettlementsTest, TheConfirmationChecksItsMembersItself) {
  auto batch = create_batch(*db_, finance_, RecordKind::kLabour, std::nullopt, now_);
  ASSERT_TRUE(batch);
  std::string id = (*batch)["documentId"];
  EXPECT_EQ(code(confirm_batch(*db_, finance_, {id, "CASH", std::nullopt, std::nullopt}, now_)),
            "SETTLEMENT_BATCH_EMPTY");
  std::string a = labour("PENDING", 1'000, 0), b = labour("PENDING", 1, 1);
  ASSERT_TRUE(add_batch_items(*db_, finance_, id, {a, b}, now_));
  // A member whose amount went to a second approval after it joined cannot be paid yet.
  ASSERT_TRUE(adjust_labour(finance_, a, amount(a), 100'000));
  // Eligibility was checked when the members joined, but `a` has changed since. The confirmation
  // has to check again and refuse the whole batch, so b stays pending too.
  auto refused = confirm_batch(*db_, finance_, {id, "CASH", std::nullopt, std::nullopt}, now_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().details["itemId"], a);
  EXPECT_EQ(
      scalar("SELECT status FROM service_provider_settlements WHERE document_id = '" + b + "'"),
      "PENDING")
      << "a refused confirmation settles nothing";
  // The batch still holds the waiting member, yet the answer is a validation error: the request
  // itself is judged before the members.
  EXPECT_EQ(code(confirm_batch(*db_, finance_, {id, "OTHER", std::nullopt, std::nullopt}, now_)),
            "VALIDATION_ERROR");
}

TEST_F(SettlementsTest, OfTwoRacingConfirmationsOneWins) {
  auto batch = create_batch(*db_, finance_, RecordKind::kLabour, "竞争确认", now_);
  ASSERT_TRUE(batch);
  std::string id = (*batch)["documentId"];
  std::vector<std::string> members;
  // No record changes between these calls, so the six offsets give six different members.
  for (int i = 0; i < 6; ++i)
    members.push_back(labour("PENDING", 1, i));
  ASSERT_TRUE(add_batch_items(*db_, finance_, id, members, now_));
  std::string outcomes[2];
  std::vector<std::thread> racers;
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value because the loop goes on while the thread runs. Each thread writes
    // its own element of outcomes, so no lock is needed.
    racers.emplace_back([&, i] {
      // Each racer opens its own connection, so the two confirmations meet in the database file as
      // they would from separate clients; db_ is not used while they run.
      auto db = Database::open(dir_ + "/db.sqlite3");
      if (!db) {
        // A failed open is recorded as an outcome and so fails the comparison below instead of
        // going unnoticed in a thread.
        outcomes[i] = "open failed";
        return;
      }
      Operator who{finance_.admin_id, audit_context_for(**db, finance_.admin_id, "race")};
      outcomes[i] = code(confirm_batch(
          **db, who, {id, i == 0 ? "CASH" : "OFFLINE_TRANSFER", std::nullopt, std::nullopt}, now_));
    });
  }
  // Joined before outcomes and the tables are read, so both confirmations have finished by then.
  for (auto& racer : racers)
    racer.join();
  // Either thread may win. Sorting puts "OK" ahead of "SETTLEMENT_...", so the checks do not
  // depend on which one did.
  std::sort(std::begin(outcomes), std::end(outcomes));
  EXPECT_EQ(outcomes[0], "OK");
  EXPECT_EQ(outcomes[1], "SETTLEMENT_BATCH_STATE_CONFLICT");
  EXPECT_EQ(number("SELECT COUNT(*) FROM audit_logs WHERE action = 'SETTLEMENT_BATCH_CONFIRM' "
                   "AND target_document_id = '" +
                   id + "'"),
            1);
  // Status, payer and version in one string: the trailing 2 means that the record was changed once
  // from version 1. A second pass over the members would have raised it further.
  for (const auto& member : members) {
    EXPECT_EQ(scalar("SELECT status || paid_by || version FROM service_provider_settlements "
                     "WHERE document_id = '" +
                     member + "'"),
              "SETTLEDBATCH2")
        << member;
  }
}

TEST_F(SettlementsTest, AfterRandomOperationsTheBooksBalanceAndNothingIsPaidTwice) {
  DemoRandom random{42};
  std::vector<std::string> ids;
  auto all = db_->prepare("SELECT document_id FROM service_provider_settlements ORDER BY id");
  while (all && all->step())
    ids.push_back(all->text_at(0));
  ASSERT_GT(ids.size(), 20u);
  std::vector<std::string> batches;
  int applied = 0;
  for (int step = 0; step < 400; ++step) {
    // One hour per step, 400 hours in all, so the walk goes well past the 168-hour freeze of newly
    // completed orders.
    now_ += 3'600'000;
    const std::string& id = ids[static_cast<size_t>(random.below(static_cast<int>(ids.size())))];
    const Operator& who = random.below(2) ? finance_ : approver_;
    // `who` is a reference to one of the two members, so comparing addresses tells which one it
    // is; `other` is then the second administrator.
    const Operator& other = &who == &finance_ ? approver_ : finance_;
    // Many random commands are refused, and that is fine: ok just counts those that took effect.
    // The checks that matter come after the walk.
    bool ok = false;
    switch (random.below(8)) {
      case 0:
      case 1: {
        // From 1 to 150,000 in either direction and never 0, so some changes apply at once while
        // others are large enough to need an approval. The current amount is sent along, so none
        // is refused as outdated.
        int64_t delta = (random.below(2) ? 1 : -1) * (1 + random.below(150'000));
        ok = adjust_labour(who, id, amount(id), delta).has_value();
        break;
      }
      case 2: {
        std::string approval = scalar(
            "SELECT document_id FROM settlement_financial_approvals WHERE status = "
            "'PENDING_SECOND' ORDER BY random() LIMIT 1");
        // With no approval pending, the id is empty and the version -1, and the command is still
        // called with them.
        int64_t v = number(
            "SELECT version FROM settlement_financial_approvals WHERE document_id "
            "= '" +
            approval + "'");
        // The decision comes from either administrator, so some attempts are made by the one who
        // asked; about two in three approve.
        ok = decide_approval(*db_, random.below(2) ? who : other,
                             {approval, random.below(3) != 0, v, "随机决定"}, now_)
                 .has_value();
        break;
      }
      case 3:
        // Mixes both directions of the freeze command, with times from now up to 19 hours ahead.
        // Drawing 0 gives the moment itself, which an extension must refuse.
        ok = change_freeze(*db_, who,
                           {id, random.below(2) == 0, now_ + random.below(20) * 3'600'000,
                            version(id), "随机冻结操作"},
                           now_)
                 .has_value();
        break;
      case 4:
        // The job's clock may run up to 1,999 hours ahead, so it also releases freezes not yet due
        // at now_; now_ itself does not move.
        ok = release_due_settlements(*db_, now_ + int64_t{random.below(2'000)} * 3'600'000)
                 .has_value();
        break;
      case 5: {
        // Creating an empty batch depends on no record's state, so here a failure ends the test
        // instead of counting as a refusal.
        auto made = create_batch(*db_, who, RecordKind::kLabour, std::nullopt, now_);
        ASSERT_TRUE(made);
        batches.push_back((*made)["documentId"]);
        ok = true;
        break;
      }
      case 6:
        if (!batches.empty()) {
          const std::string& batch =
              batches[static_cast<size_t>(random.below(static_cast<int>(batches.size())))];
          // Adds twice as often as it removes, so that batches gather members before a
          // confirmation picks them.
          ok = (random.below(3) ? add_batch_items(*db_, who, batch, {id}, now_).has_value()
                                : remove_batch_item(*db_, who, batch, id, now_).has_value());
        }
        break;
      case 7:
        if (!batches.empty()) {
          const std::string& batch =
              batches[static_cast<size_t>(random.below(static_cast<int>(batches.size())))];
          ok = confirm_batch(*db_, who, {batch, "CASH", std::nullopt, std::nullopt}, now_)
                   .has_value();
        }
        break;
    }
    applied += ok ? 1 : 0;
  }
  // If nearly all commands were refused, the final checks would pass on almost untouched data and
  // prove little.
  EXPECT_GT(applied, 100) << "the random walk should mostly take effect";
  // A record paid by a batch is a member of a confirmed one.
  EXPECT_EQ(number("SELECT COUNT(*) FROM service_provider_settlements s WHERE s.paid_by = "
                   "'BATCH' AND NOT EXISTS (SELECT 1 FROM settlement_batch_items i JOIN "
                   "settlement_batches b ON b.id = i.batch_id WHERE i.item_kind = "
                   "'SERVICE_PROVIDER_LABOR' AND i.item_id = s.id AND b.status = 'CONFIRMED')"),
            0);
  expect_each_record_paid_once();
}

}  // namespace
}  // namespace quvo::server::money
