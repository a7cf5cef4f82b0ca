/*
 * Checks list pages from the query string to the reply, on a fixture table of 45 items. Most tests
 * follow the path of a real list: read parses the query, a ListQuery runs against the temporary
 * database, and list_reply shapes the result. The expected numbers follow from the fixture, where
 * every third item is DISABLED and creation times come in groups, so a change to SetUp changes
 * totals, page contents and prefix counts further down.
 */
#include "list_page.h"

#include <gtest/gtest.h>

#include "test_support/temp_database.h"

namespace quvo::server {
namespace {

// Both sorts use id as the tie-break, which is unique in the fixture table.
constexpr SortKey kSorts[] = {{"createdAt", "created_at", "id"}, {"name", "name", "id"}};

class ListPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ids 3, 6 up to 45 are DISABLED, which leaves 30 ENABLED rows. The time is i / 10 in whole
    // numbers, so ids 10 to 19 share 1 and ids 40 to 45 share 4.
    ASSERT_TRUE(db_->exec(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT, status TEXT, created_at INT)"));
    // Equal creation times, so only the tie-break keeps pages stable.
    for (int i = 1; i <= 45; ++i) {
      ASSERT_TRUE(db_->exec("INSERT INTO items VALUES(" + std::to_string(i) + ", 'n" +
                            std::to_string(i) + "', '" + (i % 3 == 0 ? "DISABLED" : "ENABLED") +
                            "', " + std::to_string(i / 10) + ")"));
    }
  }
  // The errors come from the caller, so a test can check what was reported as well as that the
  // request was refused.
  std::optional<ListRequest> read(const char* query, FieldErrors& errors) {
    Reader reader = Reader::query(query, errors);
    return read_list_request(reader, kSorts, "createdAt:desc");
  }
  testing::TempDatabase temp_;
  Database* db_ = &temp_.db();
};

TEST_F(ListPageTest, RefusesPageSizesAboveOneHundredAndUnknownSorts) {
  for (const char* query : {"pageSize=101", "pageSize=0", "page=0", "sort=password:asc",
                            "sort=name:sideways", "page=abc"}) {
    SCOPED_TRACE(query);
    FieldErrors errors;
    EXPECT_FALSE(read(query, errors).has_value());
    EXPECT_FALSE(errors.empty());
  }
  FieldErrors errors;
  // 100 is the largest size allowed, and a sort without a direction becomes ascending for the
  // tie-break too.
  auto request = read("page=3&pageSize=100&sort=name", errors);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->page, 3);
  EXPECT_EQ(request->page_size, 100);
  EXPECT_EQ(request->order_by, "name ASC, id ASC");
}

TEST_F(ListPageTest, PagesCoverEveryFilteredRowOnceWithTheTotals) {
  std::vector<int64_t> seen;
  // Thirty matches fill three pages of ten. The fourth page is past the end: it succeeds with no
  // rows and still reports the full total.
  for (int page = 1; page <= 4; ++page) {
    FieldErrors errors;
    std::string query = "pageSize=10&page=" + std::to_string(page);
    auto request = read(query.c_str(), errors);
    ASSERT_TRUE(request);
    ListQuery list("id", "FROM items");
    list.where("status = ?", {std::string("ENABLED")});
    auto result = list.run(*db_, *request, [](const Statement& s) { return s.int_at(0); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->total, 30);
    for (const auto& id : result->rows)
      seen.push_back(id.get<int64_t>());
    auto reply = list_reply(*result, *request);
    EXPECT_EQ(reply.meta,
              nlohmann::json({{"page", page}, {"pageSize", 10}, {"pageCount", 3}, {"total", 30}}));
  }
  std::sort(seen.begin(), seen.end());
  // On sorted ids, unique returns the end only when no id came twice. Together with the count of
  // 30, each filtered row was seen exactly once.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), 30u);
}

TEST_F(ListPageTest, AFilterValueIsBoundNotSpliced) {
  FieldErrors errors;
  auto request = read("", errors);
  ASSERT_TRUE(request);
  ListQuery list("id", "FROM items");
  // Spliced into the SQL, this text would turn the filter into one that matches all 45 rows; as a
  // bound value it equals no name.
  list.where("name = ?", {std::string("x' OR '1'='1")});
  auto result = list.run(*db_, *request, [](const Statement& s) { return s.int_at(0); });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total, 0);
}

// What only the columns read is joined to the page's rows: the count reads the listed table's
// index alone, and a row without a partner is still listed and counted.
TEST_F(ListPageTest, JoinsForTheColumnsStayOutOfTheCount) {
  // The index holds the filter column and the sort columns, so the count can be answered from it
  // without touching the table. Only even ids get a note.
  ASSERT_TRUE(
      db_->exec("CREATE INDEX items_status ON items(status, created_at DESC, id DESC);"
                "CREATE TABLE notes(item_id INTEGER PRIMARY KEY, note TEXT);"
                "INSERT INTO notes SELECT id, 'note ' || id FROM items WHERE id % 2 = 0"));
  FieldErrors errors;
  auto request = read("pageSize=4", errors);
  ASSERT_TRUE(request);
  ListQuery list("i.id, n.note", "FROM items i");
  list.joined("LEFT JOIN notes n ON n.item_id = i.id");
  list.where("i.status = ?", {std::string("ENABLED")});
  request->order_by = "i.created_at DESC, i.id DESC";
  auto result = list.run(*db_, *request, [](const Statement& s) {
    return nlohmann::json{s.int_at(0), s.optional_text_at(1).value_or("-")};
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total, 30);
  // Ids 45 and 42 are DISABLED, so the newest four are 44, 43, 41 and 40. The odd ones have no
  // note and show the reader's "-".
  EXPECT_EQ(result->rows,
            nlohmann::json::parse(R"([[44, "note 44"], [43, "-"], [41, "-"], [40, "note 40"]])"));

  // The plan is taken from count_sql itself, so it describes the statement that count runs. Column
  // 3 of SQLite's plan rows is the readable step.
  auto plan = db_->prepare("EXPLAIN QUERY PLAN " + list.count_sql());
  ASSERT_TRUE(plan);
  std::string steps;
  plan->bind(1, "ENABLED");
  while (plan->step())
    steps += plan->text_at(3) + "\n";
  EXPECT_NE(steps.find("COVERING INDEX items_status"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("notes"), std::string::npos) << steps;
}

// A memoized list answers a page asked again from memory, in every reply shape the same as
// the page read afresh, and a change by another connection shows at once.
TEST_F(ListPageTest, AMemoizedPageIsTheSamePageUntilTheDataChanges) {
  auto other = temp_.open_another();
  ASSERT_TRUE(other);
  // `ids` lists the same SQL with another row reader, under another name.
  auto page = [&](bool memoized, bool ids = false) {
    FieldErrors errors;
    auto request = read("pageSize=3&page=2", errors);
    EXPECT_TRUE(request);
    ListQuery list("id, name", "FROM items");
    list.where("status = ? AND name != ?", {std::string("ENABLED"), std::string("n41")});
    if (memoized)
      list.memoized(ids ? "ids" : "items");
    auto result = list.run(*db_, *request, [&](const Statement& s) {
      return ids ? nlohmann::json(s.int_at(0)) : nlohmann::json{s.int_at(0), s.text_at(1)};
    });
    EXPECT_TRUE(result);
    std::vector<std::string> bodies;
    for (auto shape : {ListShape::kDataMeta, ListShape::kHistory, ListShape::kNamed})
      bodies.push_back(success_body(list_reply(*result, *request, shape, "rows"), "id"));
    return bodies;
  };
  auto fresh = page(false);
  EXPECT_NE(fresh[0].find("\"total\":29"), std::string::npos) << fresh[0];
  // This call finds nothing kept under its key and stores the page; the next one can be answered
  // from what it stored.
  EXPECT_EQ(page(true), fresh);
  EXPECT_EQ(page(true), fresh);  // from the memo
  // Both lists have the same SQL and values, so without the name in the memo key this would return
  // the other list's rows.
  EXPECT_EQ(page(true, true), page(false, true));

  // The new row is ENABLED and has the latest time, so it moves page 2 to 40, 38 and 37 and the
  // total to 30. A stale memo would fail the last check.
  ASSERT_TRUE((*other)->exec("INSERT INTO items VALUES(46, 'n46', 'ENABLED', 9)"));
  auto changed = page(false);
  EXPECT_NE(changed, fresh);
  EXPECT_EQ(page(true), changed);
}

TEST_F(ListPageTest, APrefixRangeHoldsExactlyTheTextsThatBeginWithIt) {
  ASSERT_TRUE(
      db_->exec("INSERT INTO items(id, name) VALUES(100, 'n1'), (101, 'n1\xC3\xBF'), "
                "(102, 'n2'), (103, 'N1'), (104, 'm9')"));
  struct Case {
    const char* prefix;
    int64_t count;
  };
  // "n1" and n10 to n19 from the fixture, and the two added above; never "N1" or "n2".
  const Case cases[] = {{"n1", 13}, {"n2", 12}, {"n1\xC3", 1}, {"N", 1}, {"x", 0}};
  // For "n2" the matches are n2, n20 to n29 and the added row, 12 in all. "n1\xC3" ends inside a
  // two-byte character, which shows that the range works on bytes.
  for (const auto& c : cases) {
    auto range = prefix_range(c.prefix);
    auto count = db_->prepare("SELECT COUNT(*) FROM items WHERE name >= ?1 AND name < ?2");
    ASSERT_TRUE(count);
    ASSERT_TRUE(count->bind(1, range.from).bind(2, range.to).step());
    EXPECT_EQ(count->int_at(0), c.count) << c.prefix;
  }
}

TEST_F(ListPageTest, ReplyShapes) {
  // The null text sends list_reply down its JSON branch. 42 rows at 20 a page make 3 pages.
  ListQuery::Page page{nlohmann::json::array({1, 2}), 42, nullptr};
  ListRequest request{.page = 2, .page_size = 20, .order_by = "id"};
  auto history = list_reply(page, request, ListShape::kHistory);
  EXPECT_EQ(history.data,
            nlohmann::json({{"items", {1, 2}}, {"page", 2}, {"total", 42}, {"totalPages", 3}}));
  EXPECT_TRUE(history.meta.is_null());
  auto roles = list_reply(page, request, ListShape::kNamed, "roles");
  EXPECT_EQ(roles.data, nlohmann::json({{"roles", {1, 2}}}));
  EXPECT_EQ(roles.meta["pageCount"], 3);
  EXPECT_EQ(list_reply(page, request).data, nlohmann::json({1, 2}));
}

}  // namespace
}  // namespace quvo::server
