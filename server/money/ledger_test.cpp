// The posting function on its own: balances never below zero, sums never wrapped, and a refused
// posting leaves the wallet and the ledger as they were.
#include "money/ledger.h"

#include <gtest/gtest.h>

#include "money/money.h"
#include "test_support/temp_database.h"

namespace quvo::server::money {
namespace {

// Exercises post() on a temporary database holding one empty wallet, and the checked arithmetic
// with no database at all. SetUp must create wallet 1 before post_in_tx can post to it. post_in_tx
// commits only a posting that was accepted, and balances() then reads the stored state back for
// comparison.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_schema(db()));
    ASSERT_TRUE(
        db().exec("INSERT INTO wallet_accounts(id, document_id, account_no, holder_type, "
                  "holder_document_id, available_minor, frozen_minor, created_at, updated_at) "
                  "VALUES(1, 'w1', 'WD1', 'SERVICE_PROVIDER', 'p1', '0', '0', 0, 0)"));
  }
  Database& db() { return temp_.db(); }
  ApiResult<PostedEntry> post_in_tx(int64_t available, int64_t frozen) {
    Transaction tx(db());
    auto posted = post(db(), {1, "RECHARGE", "t", available, frozen, "PAYMENT_ORDER", "P1", 1});
    if (posted) {
      EXPECT_TRUE(tx.commit());
    }
    return posted;
  }
  // Gives "available/frozen entries", so "0/0 0" is an untouched wallet. A failed query or a
  // missing row gives an empty string, which matches no expectation.
  std::string balances() {
    auto row = db().prepare(
        "SELECT available_minor || '/' || frozen_minor || ' ' || (SELECT COUNT(*) FROM "
        "ledger_entries) FROM wallet_accounts WHERE id = 1");
    return row && row->step() ? row->text_at(0) : "";
  }
  testing::TempDatabase temp_;
};

TEST_F(LedgerTest, RefusedPostingsChangeNothing) {
  // Leaves room for exactly 10 more, so 11 is the smallest amount that goes past int64.
  ASSERT_TRUE(post_in_tx(INT64_MAX - 10, 0));
  struct Case {
    const char* what;
    int64_t available, frozen;
  };
  // In the first and last cases available would become -1. In the fourth each balance fits, but
  // INT64_MAX - 10 plus 11 does not.
  const Case refused[] = {{"available below zero", -(INT64_MAX - 9), 0},
                          {"frozen below zero", 0, -1},
                          {"available past int64", 11, 0},
                          {"a total past int64", 0, 11},
                          {"a hold larger than the balance", -(INT64_MAX - 9), INT64_MAX - 9}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto posted = post_in_tx(c.available, c.frozen);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().status, 409);
    EXPECT_EQ(posted.error().code, "INSUFFICIENT_BALANCE");
    EXPECT_EQ(balances(), std::to_string(INT64_MAX - 10) + "/0 1");
  }
  // Holding the whole balance is the accepted edge: available reaches exactly zero and the total
  // stays the same.
  auto held = post_in_tx(-(INT64_MAX - 10), INT64_MAX - 10);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->available_after, 0);
  EXPECT_EQ(held->frozen_after, INT64_MAX - 10);
  auto breaches = ledger_breaches(db());
  ASSERT_TRUE(breaches);
  EXPECT_EQ(*breaches, "");
}

TEST_F(LedgerTest, APostingOutsideATransactionIsRefused) {
  // The amounts are valid for an empty wallet, so only the absent transaction can cause the
  // refusal.
  EXPECT_FALSE(post(db(), {1, "RECHARGE", "t", 100, 0, "PAYMENT_ORDER", "P1", 1}));
  EXPECT_EQ(balances(), "0/0 0");
}

TEST(MoneyArithmetic, ProductsAreExactIn128Bits) {
  struct Case {
    int64_t a, b, divisor;
    std::optional<int64_t> expected;
  };
  // The second case has a quotient too large for int64; a zero divisor also gives nullopt.
  const Case cases[] = {{INT64_MAX, 10'000, 10'000, INT64_MAX},  // the product passes int64
                        {INT64_MAX, 2, 1, std::nullopt},
                        {-7, 1, 2, -4},  // rounded down, not toward zero
                        {7, 1, 2, 3},
                        {5, 5, 0, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(checked_mul_div(c.a, c.b, c.divisor), c.expected) << c.a << "*" << c.b;
  EXPECT_EQ(checked_add(INT64_MAX, 1), std::nullopt);
  EXPECT_EQ(checked_add(INT64_MIN, -1), std::nullopt);
}

}  // namespace
}  // namespace quvo::server::money
