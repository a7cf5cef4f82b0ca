// A data folder from before game domains: its one capability table (provider, game, service
// type) becomes the games he serves and whole-service capabilities, once.
#include "accounts/provider_capabilities.h"

#include <gtest/gtest.h>

#include "file_store.h"
#include "request_context.h"
#include "schema.h"
#include "test_support/server_process.h"

namespace quvo::server {
namespace {

// Checks that running the module schemas over a database with the older capability table converts
// its rows, and that running them again changes nothing. Each test gets a fresh SQLite file in a
// temporary folder with the current schema already in place. The test then swaps in the older
// table by hand, applies the module schemas again and compares query results as plain text.
class CapabilityMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir();
    auto opened = Database::open(dir_ + "/db.sqlite3");
    ASSERT_TRUE(opened);
    db_ = std::move(*opened);
    ASSERT_TRUE(create_schema(*db_));
    ASSERT_TRUE(FileStore::create_schema(*db_));
    apply_module_schemas();
  }
  // The database is released before its folder is deleted, so the file is no longer open when the
  // tree is removed.
  void TearDown() override {
    db_.reset();
    testing::remove_tree(dir_);
  }
  // The test calls this twice more after SetUp, so each module's create_schema must cope with
  // tables that already exist. A failed assertion leaves only this helper, not the test that
  // called it.
  void apply_module_schemas() {
    for (const auto& module : domain_modules()) {
      if (module.create_schema != nullptr) {
        auto r = module.create_schema(*db_);
        ASSERT_TRUE(r) << module.name << ": " << r.error();
      }
    }
  }
  void exec(const std::string& sql) {
    auto r = db_->exec(sql);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  // Returns the first column only, one line per row, so queries join their columns with ':' first.
  // No rows gives an empty string.
  std::string rows(const std::string& sql) {
    std::string out;
    auto q = db_->prepare(sql);
    EXPECT_TRUE(q) << q.error();
    while (q && q->step())
      out += q->text_at(0) + "\n";
    return out;
  }

  std::string dir_;
  std::unique_ptr<Database> db_;
};

TEST_F(CapabilityMigrationTest, FirstShapeRowsBecomeGamesAndWholeServiceCapabilities) {
  // Bindings, capabilities and games tables are dropped, and only the capability table returns, in
  // its older shape with an index. Provider 1 holds type 1 in both games and type 2 in game 2;
  // provider 2 holds type 2 in game 2.
  exec(R"sql(
INSERT INTO games(id, document_id, code, name, status, created_at, updated_at)
  VALUES (1, 'g1', 'g1', '王者荣耀', 'ENABLED', 0, 0), (2, 'g2', 'g2', '原神', 'ENABLED', 0, 0);
INSERT INTO service_types(id, document_id, code, name, status, created_at, updated_at)
  VALUES (1, 't1', 't1', '陪玩', 'ENABLED', 0, 0), (2, 't2', 't2', '上分', 'ENABLED', 0, 0);
INSERT INTO service_providers(id, document_id, provider_no, username, display_name, level,
                              work_status, display_status, created_at)
  VALUES (1, 'p1', 'D200000', 'sp1', '甲', 'GOLD', 'AVAILABLE', 'VISIBLE', 0),
         (2, 'p2', 'D200001', 'sp2', '乙', 'GOLD', 'AVAILABLE', 'VISIBLE', 0);
DROP TABLE service_provider_attribute_bindings;
DROP TABLE service_provider_capabilities;
DROP TABLE service_provider_games;
CREATE TABLE service_provider_capabilities (
  provider_id INTEGER NOT NULL REFERENCES service_providers(id),
  game_id INTEGER NOT NULL REFERENCES games(id) ON DELETE CASCADE,
  service_type_id INTEGER NOT NULL REFERENCES service_types(id) ON DELETE CASCADE,
  PRIMARY KEY (game_id, service_type_id, provider_id));
CREATE INDEX service_provider_capabilities_provider ON service_provider_capabilities(provider_id);
INSERT INTO service_provider_capabilities VALUES (1, 1, 1), (1, 2, 1), (1, 2, 2), (2, 2, 2);
)sql");
  apply_module_schemas();
  // The same type in two games is one capability; each game is served once.
  EXPECT_EQ(rows("SELECT provider_id || ':' || game_id FROM service_provider_games ORDER BY 1"),
            "1:1\n1:2\n2:2\n");
  // Four old rows become three, since (1, 1, 1) and (1, 2, 1) differ only by game. Sort order
  // restarts at 0 for each provider. The ifnull is needed because joining a NULL package would
  // turn the whole line into NULL.
  EXPECT_EQ(rows("SELECT provider_id || ':' || scope || ':' || service_type_id || ':' || "
                 "sort_order || ':' || status || ':' || ifnull(package_id, '-') FROM "
                 "service_provider_capabilities ORDER BY provider_id, sort_order"),
            "1:SERVICE:1:0:ACTIVE:-\n1:SERVICE:2:1:ACTIVE:-\n2:SERVICE:2:0:ACTIVE:-\n");
  // The pattern also matches indexes named after the table. The old index ending in _provider is
  // absent from the expected list, so the conversion must have removed it.
  EXPECT_EQ(rows("SELECT name FROM sqlite_master WHERE name LIKE 'service_provider_capabilities%' "
                 "ORDER BY name"),
            "service_provider_capabilities\nservice_provider_capabilities_of\n"
            "service_provider_capabilities_package\nservice_provider_capabilities_type\n");

  // A second start finds the new shape and leaves it alone; a game that goes takes its
  // domains with it.
  apply_module_schemas();
  EXPECT_EQ(rows("SELECT COUNT(*) FROM service_provider_capabilities"), "3\n");
  // Only the row 1:1 should go, which depends on the delete cascading from games to the games
  // served.
  exec("DELETE FROM games WHERE id = 1");
  EXPECT_EQ(rows("SELECT provider_id || ':' || game_id FROM service_provider_games ORDER BY 1"),
            "1:2\n2:2\n");
}

}  // namespace
}  // namespace quvo::server
