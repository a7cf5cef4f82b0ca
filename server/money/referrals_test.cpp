// The referral rules without HTTP, on a database holding only the orders each test makes:
// the server's codes, attribution by code, and the first-order commission, its rounding and
// its freeze until the after-sale window ends.
#include "money/referrals.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "configuration/configuration_store.h"
#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::money {
namespace {

// In milliseconds, 86,400,000, the unit of the times passed to the referral functions.
constexpr int64_t kDay = 24 * 3'600'000;
// A fixed present: the tests pass it in as the time, so window edges can be hit to the
// millisecond.
constexpr int64_t kT0 = 1'800'000'000'000;

class ReferralsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp makes GoogleTest skip the test body, so no test runs on a
    // half-built database.
    auto created = create_every_schema(db());
    ASSERT_TRUE(created) << created.error();
    ASSERT_TRUE(seed_base_records(db()));
    ASSERT_TRUE(configuration::bring_domains_up_to_date(db()));
  }
  Database& db() { return temp_.db(); }
  // Gives an empty string both for a statement that fails and for one without rows, so a mistyped
  // query shows up as a mismatch.
  std::string scalar(const std::string& sql) {
    auto row = db().prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // A streamer programme; returns its code.
  std::string program(int64_t rate, std::optional<int64_t> from = std::nullopt,
                      std::optional<int64_t> to = std::nullopt, bool enabled = true) {
    // A streamer has no provider, so the creator can go without the right to read providers.
    ProgramInput in{"STREAMER", std::nullopt, "主播", rate, from, to, enabled};
    auto made = create_program(db(), {}, in, false, kT0);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? (*made)["code"].get<std::string>() : "";
  }
  // Writes the row directly, so no hook runs by itself; a test decides when to call created() for
  // the order.
  int64_t order(const std::string& owner_no, const std::string& amount, int64_t created) {
    auto insert = db().prepare(
        "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
        "created_at) VALUES(?1, 'PENDING_PAYMENT', ?2, '王者荣耀', '上分', ?3, ?4)");
    EXPECT_TRUE(insert);
    insert->bind(1, "QT" + std::to_string(++orders_)).bind(2, owner_no).bind(3, amount);
    EXPECT_TRUE(insert->bind(4, created).run());
    return db().last_insert_id();
  }
  // The hook as the order module calls it, in its own transaction.
  std::optional<std::string> created(int64_t order_id, int64_t now) {
    // The hook expects its caller to hold the transaction. It is committed even when the order
    // earns nothing.
    Transaction tx(db());
    auto made = on_order_created(db(), order_id, now);
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    EXPECT_TRUE(tx.commit());
    // Empty for a failure as well as for no commission, but the check above has already failed the
    // test in the first case.
    return made ? *made : std::nullopt;
  }

  testing::TempDatabase temp_;
  int orders_ = 0;
};

TEST(ReferralCodeTest, DigitsOnlyWithoutALeadingZeroAndWithoutBias) {
  // Bytes of 250 and above are skipped (they would favour 0 to 5), and so is a leading 0.
  std::deque<uint8_t> bytes = {250, 255, 0, 10, 249, 17, 3, 100, 42};
  auto next = [&] {
    uint8_t b = bytes.front();
    bytes.pop_front();
    return b;
  };
  // 250 and 255 are skipped; 0 and 10 both give a leading 0 and are skipped too. Then 249, 17, 3
  // and 100 give 9, 7, 3 and 0, the last 0 being allowed because it does not lead.
  EXPECT_EQ(referral_code_candidate(4, next), "9730");
  // Only 42 is left: drawing stops as soon as the fourth digit is found.
  EXPECT_EQ(bytes.size(), 1u);
}

TEST_F(ReferralsTest, CodesHonourTheLiveMinimumLengthAndAreUnique) {
  // Edits the stored settings directly, so the new minimum has to be read from the database when a
  // code is made.
  ASSERT_TRUE(
      db().exec("UPDATE configuration_domains SET settings = json_set(settings, "
                "'$.referralCodeMinimumLength', 9) WHERE domain_code = 'REFERRAL_MARKETING'"));
  std::set<std::string> codes;
  for (int i = 0; i < 20; ++i) {
    std::string code = program(100);
    EXPECT_GE(code.size(), 9u) << code;
    EXPECT_TRUE(codes.insert(code).second) << code;
  }
}

TEST_F(ReferralsTest, AttributionNeedsAnEnabledProgrammeInItsWindowAndOneActiveRelation) {
  // An order is what makes an owner known here; V199999 has none and is reported as not found.
  order("V100001", "1000", kT0);
  order("V100002", "1000", kT0);
  const std::string open = program(500, kT0 - kDay, kT0 + kDay);
  const std::string later = program(500, kT0 + kDay);
  // Ends exactly at the moment of attribution. The end is exclusive, so this programme is already
  // over.
  const std::string ended = program(500, kT0 - 2 * kDay, kT0);
  const std::string off = program(500, std::nullopt, std::nullopt, false);
  struct Case {
    const char* what;
    const char* owner;
    const std::string* code;
    const char* refusal;  // null: attributed
  };
  // Order matters. The refused rows must leave no relation behind, or the fifth could not succeed,
  // and the sixth conflicts only because the fifth did.
  const Case cases[] = {
      {"before the window opens", "V100001", &later, "REFERRAL_PROGRAM_UNAVAILABLE"},
      {"at the window's end", "V100001", &ended, "REFERRAL_PROGRAM_UNAVAILABLE"},
      {"a disabled programme", "V100001", &off, "REFERRAL_PROGRAM_UNAVAILABLE"},
      {"an unknown owner", "V199999", &open, "OWNER_NOT_FOUND"},
      {"within the window", "V100001", &open, nullptr},
      {"a second relation", "V100001", &open, "REFERRAL_RELATION_STATE_CONFLICT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto made = attribute_owner(db(), c.owner, *c.code, kT0);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(made) << made.error().message;
      EXPECT_EQ((*made)["codeSnapshot"], open);
      EXPECT_EQ((*made)["rateBpsSnapshot"], 500);
      EXPECT_EQ((*made)["firstOrderState"], "AWAITING_FIRST_ORDER");
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().code, c.refusal);
    }
  }
}

TEST_F(ReferralsTest, TheFirstOrderCommissionIsTheFlooredSnapshotRate) {
  struct Case {
    const char* amount;
    int64_t rate;
    int64_t expected;
  };
  // The result is amount times rate over 10'000, rounded down: 9999 at 500 is 499.95 and gives
  // 499, and 33333 at 3'333 is 11109.8889 and gives 11109. In the last row the product is far
  // beyond 64 bits although the result fits, so a plain int64_t multiplication would overflow.
  const Case cases[] = {
      {"10000", 500, 500},
      {"9999", 500, 499},
      {"1", 9'999, 0},
      {"19999", 1, 1},
      {"19998", 1, 1},
      {"99", 10'000, 99},
      {"12345", 0, 0},
      {"33333", 3'333, 11'109},
      {"100000000000", 1'234, 12'340'000'000},
      {"4611686018427387904", 10'000, 4'611'686'018'427'387'904},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + " at " + std::to_string(c.rate));
    // A new owner for each case, so that each order is its owner's first and no earlier relation
    // stands in the way.
    const std::string owner = "V2" + std::to_string(10'000 + n++);
    const int64_t id = order(owner, c.amount, kT0);
    ASSERT_TRUE(attribute_owner(db(), owner, program(c.rate), kT0 - kDay));
    // The programme's rate changes afterwards: the relation's snapshot decides.
    ASSERT_TRUE(db().exec("UPDATE referral_programs SET rate_bps = 7000"));
    auto commission = created(id, kT0);
    // Holds for the rows that expect 0 as well: a commission of nothing is still recorded.
    ASSERT_TRUE(commission);
    EXPECT_EQ(scalar("SELECT final_amount_minor FROM referral_commissions WHERE document_id = '" +
                     *commission + "'"),
              std::to_string(c.expected));
    EXPECT_EQ(scalar("SELECT base_amount_minor || ' ' || rate_bps || ' ' || status FROM "
                     "referral_commissions WHERE document_id = '" +
                     *commission + "'"),
              std::string(c.amount) + " " + std::to_string(c.rate) + " FROZEN");
  }
}

TEST_F(ReferralsTest, OnlyTheOwnersFirstOrderEarnsAndOnlyOnce) {
  const int64_t earlier = order("V100003", "5000", kT0 - kDay);
  const int64_t first = order("V100004", "5000", kT0);
  const int64_t second = order("V100004", "8000", kT0 + kDay);
  const std::string code = program(1000);
  ASSERT_TRUE(attribute_owner(db(), "V100003", code, kT0 - 2 * kDay));
  ASSERT_TRUE(attribute_owner(db(), "V100004", code, kT0 - 2 * kDay));
  // Tried before any commission exists, so the refusal comes from the earlier order and not from a
  // relation already used up.
  EXPECT_FALSE(created(second, kT0 + kDay)) << "not the owner's first order";
  ASSERT_TRUE(created(first, kT0));
  EXPECT_FALSE(created(first, kT0)) << "a second call for the same order";
  EXPECT_EQ(scalar("SELECT first_order_state FROM referral_relations WHERE owner_no = 'V100004'"),
            "COMMISSION_CREATED");
  // Without a relation an order earns nothing.
  EXPECT_FALSE(created(order("V100005", "5000", kT0), kT0));
  // The hook runs a day after this order was created, and it still counts as the first one of
  // V100003.
  EXPECT_TRUE(created(earlier, kT0));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM referral_commissions"), "2");
}

TEST_F(ReferralsTest, ACommissionStaysFrozenUntilTheAfterSaleWindowEnds) {
  const int64_t id = order("V100006", "5000", kT0);
  ASSERT_TRUE(attribute_owner(db(), "V100006", program(1000), kT0 - kDay));
  auto commission = created(id, kT0);
  ASSERT_TRUE(commission);
  const std::string status =
      "SELECT status FROM referral_commissions WHERE document_id = '" + *commission + "'";
  // Not completed yet: no release time, so no job releases it.
  EXPECT_EQ(*release_due_referral_commissions(db(), kT0 + 365 * kDay), 0);
  EXPECT_EQ(scalar(status), "FROZEN");
  // Completion comes three days after creation, so a window counted from creation would end too
  // early and fail the check below.
  const int64_t completed = kT0 + 3 * kDay;
  ASSERT_TRUE(on_referred_order_completed(db(), id, completed));
  // 168 hours are 604,800,000 milliseconds, or seven days, counted from completion.
  const int64_t window_end = completed + 168 * 3'600'000;  // the default after-sale window
  // One millisecond short releases nothing, while the exact end does: the boundary is inclusive.
  EXPECT_EQ(*release_due_referral_commissions(db(), window_end - 1), 0);
  EXPECT_EQ(scalar(status), "FROZEN");
  EXPECT_EQ(*release_due_referral_commissions(db(), window_end), 1);
  EXPECT_EQ(scalar(status), "PENDING");
}

}  // namespace
}  // namespace quvo::server::money
