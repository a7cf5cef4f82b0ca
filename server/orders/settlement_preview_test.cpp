/*
 * Checks the split of an order with a table of small cases and one very large amount. A case runs
 * through compute_preview, is compared with cents worked out beforehand, and then goes through
 * preview_json. The segments of that record are added up again, so the numbers in the struct and
 * the text in the JSON are held to the same base.
 */
#include "orders/settlement_preview.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quvo::server::settlement {
namespace {

// Rates are in basis points and amounts in cents; settlements follows the order of rates, one
// entry for each provider.
struct Case {
  const char* name;
  int64_t base;
  int64_t cost_rate;
  std::vector<std::pair<int64_t, int64_t>> rates;  // Rs, Rp
  int64_t cost, deduction, rounding;
  std::vector<int64_t> settlements;
};

TEST(SettlementPreviewTest, EveryLayerIsFlooredAndTheSegmentsSumToTheBase) {
  // In "thirds with plans" the pool is 9999 − 1499 = 8500, each share floors to 2833, and one cent
  // is left over. The last row's rates add up to 16,000, so the second share gets only the 200
  // cents that the first left.
  const Case cases[] = {
      {"one cent", 1, 2000, {{10000, 8000}}, 0, 1, 0, {0}},
      {"zero amount", 0, 2000, {{5000, 8000}, {5000, 8000}}, 0, 0, 0, {0, 0}},
      // 10000 − 2000 = 8000 in the pool; 2666 + 2666 + 2667 = 7999 leaves a cent to round.
      {"thirds",
       10000,
       2000,
       {{3333, 10000}, {3333, 10000}, {3334, 10000}},
       2000,
       0,
       1,
       {2666, 2666, 2667}},
      {"thirds with plans",
       9999,
       1500,
       {{3333, 8000}, {3333, 7000}, {3334, 9000}},
       1499,
       1701,
       1,
       {2266, 1983, 2549}},
      {"all cost", 12345, 10000, {{6000, 8000}, {4000, 8000}}, 12345, 0, 0, {0, 0}},
      {"rates above the pool", 1000, 0, {{8000, 10000}, {8000, 10000}}, 0, 0, 0, {800, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewInput input{c.base, "ORDER_AMOUNT", c.cost_rate, {}};
    for (size_t i = 0; i < c.rates.size(); ++i) {
      input.shares.push_back({std::to_string(i), "D" + std::to_string(i), "打手", "方案",
                              c.rates[i].first, c.rates[i].second});
    }
    Preview p = compute_preview(input);
    EXPECT_EQ(p.cost_minor, c.cost);
    EXPECT_EQ(p.deduction_minor, c.deduction);
    EXPECT_EQ(p.rounding_minor, c.rounding);
    std::vector<int64_t> settlements;
    for (const auto& s : p.shares)
      settlements.push_back(s.settlement_minor);
    EXPECT_EQ(settlements, c.settlements);

    auto json = preview_json(input, p);
    int64_t amounts = 0, ratios = 0;
    for (const auto& segment : json["calculation"]["segments"]) {
      // Amounts are decimal strings in the record while ratios are numbers, hence the two ways of
      // reading.
      amounts += std::stoll(segment["amountMinor"].get<std::string>());
      ratios += segment["ratioBps"].get<int64_t>();
    }
    EXPECT_EQ(amounts, c.base);
    // A zero base has nothing to divide, so its ratios must add up to 0, not 10,000.
    EXPECT_EQ(ratios, c.base > 0 ? kRateBaseBps : 0);
    EXPECT_EQ(
        json["estimatedServiceProviderSettlementTotalMinor"],
        std::to_string(std::accumulate(c.settlements.begin(), c.settlements.end(), int64_t{0})));
    EXPECT_FALSE(json["calculation"]["formula"].get<std::string>().empty());
  }
}

TEST(SettlementPreviewTest, LargeAmountsDoNotOverflow) {
  // The base times 3000 is 2.7·10^21, far past the int64 limit of about 9.2·10^18, so a plain
  // 64-bit product before the division would fail here.
  PreviewInput input{
      900'000'000'000'000'000, "ORDER_AMOUNT", 3000, {{"a", "D1", "", "", 10000, 9999}}};
  Preview p = compute_preview(input);
  EXPECT_EQ(p.cost_minor, 270'000'000'000'000'000);
  EXPECT_EQ(p.platform_minor + p.provider_total_minor, input.base_minor);
}

}  // namespace
}  // namespace quvo::server::settlement
