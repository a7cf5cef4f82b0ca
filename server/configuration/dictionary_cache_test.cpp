/*
 * Checks the two halves of the caching scheme apart: the in-memory cache with hand-picked version
 * numbers and counted builds, then the triggers and value look-up on a real database in a
 * temporary directory.
 */
#include "configuration/dictionary_cache.h"

#include <gtest/gtest.h>

#include "schema.h"
#include "test_support/server_process.h"

namespace quvo::server::configuration {
namespace {

TEST(DictionaryReplyCacheTest, BuildsOncePerSetOfCodesUntilTheVersionMoves) {
  DictionaryReplyCache cache;
  int builds = 0;
  auto build = [&](std::string text) {
    // The text is captured by value because the outer call's argument is gone when the cache runs
    // the builder; the counter is shared by reference.
    return [&, text]() -> ApiResult<std::string> {
      ++builds;
      return text;
    };
  };
  // The first star opens the result, the second the shared pointer.
  EXPECT_EQ(**cache.get("[\"A\",\"B\"]", 1, build("ab-1")), "ab-1");
  EXPECT_EQ(**cache.get("[\"A\",\"B\"]", 1, build("ab-again")), "ab-1");
  // Keys are compared as plain text, so the same codes in another order are a separate entry.
  EXPECT_EQ(**cache.get("[\"B\",\"A\"]", 1, build("ba-1")), "ba-1");
  EXPECT_EQ(builds, 2);
  // A changed dictionary: every set is built anew.
  EXPECT_EQ(**cache.get("[\"A\",\"B\"]", 2, build("ab-2")), "ab-2");
  EXPECT_EQ(**cache.get("[\"B\",\"A\"]", 2, build("ba-2")), "ba-2");
  EXPECT_EQ(builds, 4);
  // A failed build is not kept.
  auto failing = [&]() -> ApiResult<std::string> {
    ++builds;
    return std::unexpected(make_error(404, "DICTIONARY_NOT_FOUND", ""));
  };
  EXPECT_FALSE(cache.get("[\"X\"]", 2, failing));
  EXPECT_FALSE(cache.get("[\"X\"]", 2, failing));
  // Both failing calls ran the builder: 4 + 2 = 6.
  EXPECT_EQ(builds, 6);
}

TEST(DictionaryReplyCacheTest, EveryChangeToADictionaryRaisesTheVersion) {
  std::string dir = testing::make_temp_dir();
  {
    auto db = Database::open(dir + "/db.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE(create_schema(**db));
    ASSERT_TRUE(create_dictionary_version(**db));
    int64_t last = *dictionary_version(**db);
    // The order matters: row triggers fire only when a row is touched, so the inserts come before
    // the updates and the deletes follow.
    for (const char* change :
         {"INSERT INTO dictionaries(code, name) VALUES('X', 'x')",
          "INSERT INTO dictionary_items(code, value, label, sort_order) VALUES('X', 'A', 'a', 0)",
          "UPDATE dictionary_items SET label = 'b'", "DELETE FROM dictionary_items",
          "UPDATE dictionaries SET name = 'y'", "DELETE FROM dictionaries"}) {
      SCOPED_TRACE(change);
      ASSERT_TRUE((*db)->exec(change));
      int64_t now = *dictionary_version(**db);
      // Only growth is asserted, since a change may raise the counter by more than one.
      EXPECT_GT(now, last);
      last = now;
    }
    ASSERT_TRUE((*db)->exec(
        "INSERT INTO dictionaries(code, name) VALUES('S', 's');"
        "INSERT INTO dictionary_items(code, value, label, sort_order) VALUES('S', 'ON', 'a', 1);"
        "INSERT INTO dictionary_items(code, value, label, sort_order) VALUES('S', 'OFF', 'b', 0)"));
    // ON was inserted first, but OFF has sort order 0 and so leads.
    EXPECT_EQ(*dictionary_values(**db, "S"), (std::vector<std::string>{"OFF", "ON"}));
    EXPECT_TRUE(dictionary_values(**db, "NONE")->empty());
  }
  testing::remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server::configuration
