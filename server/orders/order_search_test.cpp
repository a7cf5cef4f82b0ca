// The keyword index against LIKE itself, over a fixture of numbers and titles that holds the
// cases where an index and LIKE part easily: letter case beyond ASCII, texts shorter than a
// token, pieces at a text's end, quotes and pattern characters.
#include "orders/order_search.h"

#include <gtest/gtest.h>

#include <vector>

#include "list_page.h"
#include "request_context.h"
#include "test_support/temp_database.h"

namespace quvo::server::orders {
namespace {

class OrderSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = create_every_schema(db());
    ASSERT_TRUE(created) << created.error();
    const char* orders[][2] = {
        {"QV0001", "王者荣耀 上分"},
        {"QV0002", "巅峰赛代练"},
        {"QV0003", "Ａｂｃ 全角"},
        {"QV0004", "温度 \u212A 单位"},
        {"QV0005", "Café ÉCLAIR"},
        {"QV0006", "x"},
        {"QV0007", "ab"},
        {"QV0008", "say \"hi\""},
        {"QV0009", "100%_胜率"},
        {"qv0010", "emoji 🎮 run"},
        {"QV0011", "MiXeD CaSe"},
        {"QV0012", ""},
    };
    for (const auto& [number, title] : orders)
      insert(number, title);
  }
  Database& db() { return temp_.db(); }

  void insert(const char* number, const char* title) {
    auto row = db().prepare(
        "INSERT INTO orders(order_no, status, owner_no, game_name, title, amount_minor, "
        "created_at) VALUES(?1, 'COMPLETED', 'V10001', '王者荣耀', ?2, '100', 1)");
    ASSERT_TRUE(row);
    row->bind(1, number).bind(2, title);
    ASSERT_TRUE(row->run());
  }

  std::vector<std::string> numbers(const std::string& sql, const std::vector<std::string>& values) {
    auto rows = db().prepare("SELECT o.order_no FROM orders o WHERE " + sql + " ORDER BY o.id");
    EXPECT_TRUE(rows) << rows.error();
    if (!rows)
      return {};
    for (size_t i = 0; i < values.size(); ++i)
      rows->bind(static_cast<int>(i) + 1, values[i]);
    std::vector<std::string> out;
    while (rows->step())
      out.push_back(rows->text_at(0));
    EXPECT_EQ(rows->error(), "");
    return out;
  }
  std::vector<std::string> like(const std::string& keyword) {
    return numbers(kKeywordLikeSql, {like_contains(keyword), like_contains(keyword)});
  }
  // What the index finds, and its count; a scan answers by LIKE.
  std::vector<std::string> indexed(const std::string& keyword, KeywordMatch::Kind* kind) {
    auto match = keyword_match(db(), keyword);
    EXPECT_TRUE(match);
    if (!match)
      return {};
    *kind = match->kind;
    if (match->kind == KeywordMatch::Kind::kNothing)
      return {};
    if (match->kind == KeywordMatch::Kind::kScan)
      return like(keyword);
    auto found = numbers(kKeywordIndexSql, {match->expression});
    auto counted = keyword_count(db(), *match);
    EXPECT_TRUE(counted);
    EXPECT_EQ(counted.value_or(-1), static_cast<int64_t>(found.size()));
    EXPECT_EQ(numbers(kKeywordProbeSql, {match->expression}), found);
    return found;
  }

  testing::TempDatabase temp_;
};

TEST_F(OrderSearchTest, EveryKeywordFindsWhatLikeFinds) {
  using Kind = KeywordMatch::Kind;
  struct Case {
    std::string keyword;
    Kind kind;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // Three characters and more: one phrase, anywhere in the number or the title.
      {"荣耀 上", Kind::kIndex, {"QV0001"}},
      {"QV00",
       Kind::kIndex,
       {"QV0001", "QV0002", "QV0003", "QV0004", "QV0005", "QV0006", "QV0007", "QV0008", "QV0009",
        "qv0010", "QV0011", "QV0012"}},
      {"mixed case", Kind::kIndex, {"QV0011"}},
      {"\"hi\"", Kind::kIndex, {"QV0008"}},
      {"%_胜", Kind::kIndex, {"QV0009"}},
      {"🎮 r", Kind::kIndex, {"qv0010"}},
      // Shorter ones, also at the very end of a text and as a whole text.
      {"上分", Kind::kIndex, {"QV0001"}},
      {"分", Kind::kIndex, {"QV0001"}},
      {"练", Kind::kIndex, {"QV0002"}},
      {"x", Kind::kIndex, {"QV0006", "QV0011"}},
      {"AB", Kind::kIndex, {"QV0007"}},
      {"\"", Kind::kIndex, {"QV0008"}},
      {"%", Kind::kIndex, {"QV0009"}},
      {"🎮", Kind::kIndex, {"qv0010"}},
      {"10", Kind::kIndex, {"QV0009", "qv0010"}},
      // LIKE folds ASCII only: full-width letters, the Kelvin sign and É keep their case.
      {"ａｂｃ", Kind::kIndex, {}},
      {"Ａｂｃ", Kind::kIndex, {"QV0003"}},
      {"k", Kind::kNothing, {}},
      {"\u212A", Kind::kIndex, {"QV0004"}},
      {"é", Kind::kIndex, {"QV0005"}},
      {"éclair", Kind::kIndex, {}},
      // Nothing begins with it, or nothing holds it.
      {"zq", Kind::kNothing, {}},
      {"zzz", Kind::kIndex, {}},
      // The index's padding in a keyword: only the scan is exact.
      {"x\x1f", Kind::kScan, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    Kind kind = Kind::kNothing;
    auto found = indexed(c.keyword, &kind);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(found, like(c.keyword));
  }
}

TEST_F(OrderSearchTest, TheIndexFollowsEveryChangeOfANumberOrTitle) {
  ASSERT_TRUE(db().exec("UPDATE orders SET title = '新手教学' WHERE order_no = 'QV0001'"));
  ASSERT_TRUE(db().exec("UPDATE orders SET order_no = 'ZX0002' WHERE order_no = 'QV0002'"));
  ASSERT_TRUE(db().exec("DELETE FROM orders WHERE order_no = 'QV0007'"));
  insert("QV0013", "又一单上分");
  for (const char* keyword : {"上分", "荣耀", "教学", "ZX00", "QV0002", "ab", "QV0013"}) {
    SCOPED_TRACE(keyword);
    KeywordMatch::Kind kind;
    EXPECT_EQ(indexed(keyword, &kind), like(keyword));
  }
  KeywordMatch::Kind kind;
  EXPECT_EQ(indexed("上分", &kind), std::vector<std::string>{"QV0013"});
}

TEST_F(OrderSearchTest, AKeywordThatBeginsManyTokensIsScanned) {
  // Seventy titles, each with a token of its own that begins with "y".
  for (int i = 0; i < 70; ++i) {
    std::string title = "y" + std::to_string(i) + "-";
    insert(("QY" + std::to_string(i)).c_str(), title.c_str());
  }
  auto match = keyword_match(db(), "Y");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->kind, KeywordMatch::Kind::kScan);
}

}  // namespace
}  // namespace quvo::server::orders
