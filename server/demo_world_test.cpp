/*
 * Seeds complete demo databases in temporary folders and checks them with SQL. One test builds two
 * and compares their rows; the others build one and check that its data holds particular states,
 * shapes and counts. seeded() does the setup in the order the seed needs, with schemas and base
 * records first and seed_demo last, while rows() and count() turn a query into a value to compare.
 */
#include "demo_world.h"

#include <gtest/gtest.h>

#include <set>

#include "demo_seed.h"
#include "file_store.h"
#include "request_context.h"
#include "schema.h"
#include "system/system.h"
#include "test_support/server_process.h"

namespace quvo::server {
namespace {

class DemoWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& dir : dirs_)
      dir = testing::make_temp_dir();
  }
  void TearDown() override {
    for (auto& dir : dirs_)
      testing::remove_tree(dir);
  }
  // Uses EXPECT rather than ASSERT, because a failed ASSERT returns void and this function returns
  // a value.
  std::unique_ptr<Database> seeded(const std::string& dir) {
    auto db = Database::open(dir + "/db.sqlite3");
    EXPECT_TRUE(db);
    EXPECT_TRUE(create_schema(**db));
    EXPECT_TRUE(seed_base_records(**db));
    EXPECT_TRUE(FileStore::create_schema(**db));
    for (const auto& module : domain_modules()) {
      if (module.create_schema != nullptr) {
        EXPECT_TRUE(module.create_schema(**db)) << module.name;
      }
    }
    // The invitation to the pending operator is written under dir, so TearDown clears it with the
    // rest.
    AuthService auth(AuthSettings{.mail_dir = dir + "/mail"});
    // 240 orders, no data folder and no payment passwords; with no account passwords given either,
    // the domains' administrators get random ones.
    auto r = seed_demo(**db, auth,
                       DemoSeedOptions{"Demo-Passw0rd", "Auditor-Passw0rd", 240, {}, "", {}});
    EXPECT_TRUE(r) << r.error();
    return std::move(*db);
  }
  // Takes the first column only, which is why the queries join their columns with ||.
  static std::string rows(Database& db, const std::string& sql) {
    std::string out;
    auto q = db.prepare(sql);
    while (q && q->step())
      out += q->text_at(0) + "\n";
    return out;
  }
  // -1 stands for a query that failed or gave no row, so a check for zero cannot pass on broken
  // SQL.
  static int64_t count(Database& db, const std::string& sql) {
    auto q = db.prepare(sql);
    return q && q->step() ? q->int_at(0) : -1;
  }
  std::string dirs_[2];
};

TEST_F(DemoWorldTest, TheSameSeedBuildsTheSameWorld) {
  auto a = seeded(dirs_[0]);
  auto b = seeded(dirs_[1]);
  // In SQL || gives NULL if either side is NULL, so columns that may be null go through COALESCE;
  // otherwise one NULL would blank the whole row and hide its other differences.
  for (const char* sql :
       {"SELECT document_id || owner_no || nickname || phone || blocked FROM owners ORDER BY id",
        "SELECT document_id || provider_no || display_name || level FROM service_providers",
        "SELECT document_id || name || status FROM games ORDER BY id",
        "SELECT name || base_price_minor FROM packages ORDER BY id",
        "SELECT order_no || status || amount_minor FROM orders ORDER BY id",
        "SELECT document_id || owner_no || COALESCE(assigned_provider_id, '-') || "
        "fulfillment_mode FROM orders ORDER BY id",
        "SELECT order_id || provider_id || status || COALESCE(rate_bps, '-') FROM "
        "order_participants ORDER BY id"}) {
    SCOPED_TRACE(sql);
    std::string first = rows(*a, sql);
    // Two failed queries would both give an empty string and compare equal.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, rows(*b, sql));
  }
}

TEST_F(DemoWorldTest, EveryFirstHundredLimitAndEveryAccountStateIsReached) {
  auto db = seeded(dirs_[0]);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM games"), 100);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM service_types"), 12);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM packages"), 12);
  for (const char* table : {"games", "service_types", "packages"}) {
    EXPECT_EQ(count(*db, std::string("SELECT COUNT(DISTINCT status) FROM ") + table), 2) << table;
  }
  // Owners: active, blocked, locked, on a temporary password, and of each channel.
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM owners WHERE blocked = 1"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM owners WHERE login_locked_until IS NOT NULL"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM owners WHERE must_change_password = 1"), 0);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT registration_channel) FROM owners"), 3);
  // The pattern is V and at least five digits, so V100001 passes and V1234 would be counted.
  EXPECT_EQ(
      count(*db,
            "SELECT COUNT(*) FROM owners WHERE owner_no NOT GLOB 'V[0-9][0-9][0-9][0-9][0-9]*'"),
      0);
  // Providers: every blocked, work and display combination that can exist, and every level.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM (SELECT DISTINCT blocked, work_status, display_status "
                  "FROM service_providers)"),
            6);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT level) FROM service_providers"), 5);
  // Blocked and AVAILABLE together must not occur, so that pairing is not among the six above.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM service_providers WHERE blocked = 1 AND "
                  "work_status = 'AVAILABLE'"),
            0);
  // Administrators of six roles, one of them read-only.
  std::set<std::string> roles;
  // Only active accounts are read, which leaves out the invited operator and its order-operator
  // role. The sets must match exactly, so a new role among the active demo accounts has to be
  // added here.
  auto q = db->prepare(
      "SELECT DISTINCT r.code FROM admin_user_roles ur JOIN roles r ON r.id = ur.role_id "
      "JOIN admin_users u ON u.id = ur.user_id WHERE u.is_active = 1");
  while (q && q->step())
    roles.insert(q->text_at(0));
  EXPECT_EQ(roles, (std::set<std::string>{"strapi-super-admin", "readonly-auditor", "dispatcher",
                                          "customer-service", "finance-operator",
                                          "finance-approver", "configuration-editor",
                                          "payment-configuration", "readiness-viewer",
                                          "completion-reviewer", "acceptance-arbitrator"}));
  // The set above has shown that the role is in use; without that, a zero here would prove little.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM role_permissions p JOIN roles r ON r.id = p.role_id "
                  "WHERE r.code = 'readonly-auditor' AND p.permission_code LIKE '%.manage'"),
            0);
}

// The catalogue's demo trees reach every shape the workbench draws, and no enabled game
// breaks the rule that enabling checks.
TEST_F(DemoWorldTest, CatalogueTreesCoverEveryShapeAndEnabledGamesHaveAnEnabledType) {
  auto db = seeded(dirs_[0]);
  EXPECT_EQ(
      count(*db, "SELECT MAX(c) FROM (SELECT COUNT(*) AS c FROM attribute_nodes GROUP BY game_id)"),
      500);
  EXPECT_GT(count(*db,
                  "SELECT COUNT(*) FROM games WHERE id NOT IN (SELECT game_id FROM "
                  "attribute_nodes)"),
            0);
  // A root counts as depth 1 and each child adds one, so 4 means three levels under a root.
  const char* depth_sql =
      "WITH RECURSIVE d(id, depth) AS (SELECT id, 1 FROM attribute_nodes WHERE parent_id IS NULL "
      "UNION ALL SELECT n.id, d.depth + 1 FROM attribute_nodes n JOIN d ON n.parent_id = d.id) "
      "SELECT MAX(depth) FROM d";
  EXPECT_EQ(count(*db, depth_sql), 4);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT selection_mode) FROM attribute_nodes"), 3);
  EXPECT_EQ(count(*db, "SELECT COUNT(DISTINCT matching_behavior) FROM attribute_nodes"), 2);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM attribute_nodes WHERE status = 'DISABLED'"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM attribute_options"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM node_service_types"), 0);
  EXPECT_GT(count(*db, "SELECT COUNT(*) FROM games WHERE featured = 1"), 0);
  // At least one service type is linked to no package and no game.
  EXPECT_GT(
      count(*db,
            "SELECT COUNT(*) FROM service_types s WHERE NOT EXISTS (SELECT 1 FROM "
            "package_service_types p WHERE p.service_type_id = s.id) AND NOT EXISTS (SELECT 1 FROM "
            "game_service_types g WHERE g.service_type_id = s.id)"),
      0);
  // Counts enabled games that break the rule: one linked only to disabled types is counted just
  // like one with no types.
  EXPECT_EQ(count(*db,
                  "SELECT COUNT(*) FROM games g WHERE g.status = 'ENABLED' AND NOT EXISTS (SELECT "
                  "1 FROM game_service_types gs JOIN service_types s ON s.id = gs.service_type_id "
                  "WHERE gs.game_id = g.id AND s.status = 'ENABLED')"),
            0);
  // Codes follow the rules their forms check.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM games WHERE code GLOB '*[^a-z0-9-]*'"), 0);
  // GLOB is case-sensitive and matches a code with even one character outside a-z, 0-9 and the
  // dash: Rank_Up would be counted, rank-up would not.
  EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM service_types WHERE code GLOB '*[^a-z0-9-]*'"), 0);
}

}  // namespace
}  // namespace quvo::server
