/*
 * Table-driven tests of the package rules, run without a server or database. Each test walks a
 * list of inputs with the expected answer and prints the input or its index on a mismatch, so one
 * failing row does not hide the others.
 */
#include "catalogue/package_rules.h"

#include <gtest/gtest.h>

namespace quvo::server::catalogue {
namespace {

TEST(PackageRules, CodesAndFieldKeys) {
  struct Case {
    std::string text;
    bool code;
    bool key;
  };
  // Each text goes through both checks, which differ in case, hyphen and length: 50 characters is
  // the longest code and 64 the longest key, and each limit has a row just above it.
  const Case cases[] = {
      {"AB", true, true},
      {"PK-2024_X9", true, false},
      {"A", false, true},
      {"1AB", false, false},
      {"ab", false, true},
      {"rank_1", false, true},
      {"_rank", false, false},
      {"A B", false, false},
      {"A" + std::string(49, 'Z'), true, true},
      {"A" + std::string(50, 'Z'), false, true},
      {"a" + std::string(63, 'b'), false, true},
      {"a" + std::string(64, 'b'), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_package_code(c.text), c.code) << c.text;
    EXPECT_EQ(is_field_key(c.text), c.key) << c.text;
  }
}

TEST(PackageRules, DefaultSettlementRoundsDownAtEachStep) {
  struct Case {
    int64_t price, cost_bps, provider_bps, expected;
  };
  // Cost comes off before the provider's rate: 1 at 9999 gives 9999 / 10,000, rounded down to 0,
  // and a cost rate of 10,000 leaves nothing to share.
  const Case cases[] = {
      // 19900 × 12.05 % = 2397.95: 2397 comes off, not 2398.
      {19900, 1205, 10'000, 17503},
      // Then 17503 × 70 % = 12252.1.
      {19900, 1205, 7000, 12252},
      {1, 0, 9999, 0},
      {100, 10'000, 10'000, 0},
      // The products exceed 64 bits; the result still fits.
      {INT64_MAX, 1, 10'000, INT64_MAX - INT64_MAX / 10'000},
      {INT64_MAX, 0, 10'000, INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_settlement_minor(c.price, c.cost_bps, c.provider_bps), c.expected)
        << c.price << " " << c.cost_bps << " " << c.provider_bps;
  }
}

TEST(PackageRules, OptionsBelongToSingleSelectAndAreDistinct) {
  std::vector<FieldOption> fifty;
  for (int i = 0; i < 50; ++i)
    fifty.push_back({"v" + std::to_string(i), "选项"});
  std::vector<FieldOption> fifty_one = fifty;
  fifty_one.push_back({"v50", "选项"});
  struct Case {
    std::string type;
    std::vector<FieldOption> options;
    bool ok;
  };
  // Only the values must differ: all fifty options share one label and still pass.
  const Case cases[] = {
      {"SINGLE_SELECT", {{"qq", "QQ 区"}}, true},
      {"SINGLE_SELECT", {}, false},
      {"SINGLE_SELECT", {{"qq", "QQ 区"}, {"qq", "又一个"}}, false},
      {"SINGLE_SELECT", fifty, true},
      {"SINGLE_SELECT", fifty_one, false},
      {"TEXT", {}, true},
      {"PASSWORD", {{"a", "b"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!options_problem(c.type, c.options).has_value(), c.ok)
        << c.type << " " << c.options.size();
}

TEST(PackageRules, AReorderNamesEveryFieldOnce) {
  const std::vector<std::string> stored = {"a", "b", "c"};
  struct Case {
    std::vector<FieldPosition> items;
    bool ok;
  };
  // The refused rows are, in order, a missing field, a repeated one, an extra one, and a foreign
  // id in place of c, where the count alone would match.
  const Case cases[] = {
      {{{"c", 0}, {"a", 1}, {"b", 2}}, true},  {{{"a", 0}, {"b", 1}}, false},
      {{{"a", 0}, {"b", 1}, {"b", 2}}, false}, {{{"a", 0}, {"b", 1}, {"c", 2}, {"x", 3}}, false},
      {{{"a", 0}, {"b", 1}, {"x", 2}}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(!reorder_problem(stored, cases[i].items).has_value(), cases[i].ok) << i;
}

}  // namespace
}  // namespace quvo::server::catalogue
