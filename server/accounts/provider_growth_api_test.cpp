// Growth and statistics of service providers over HTTP against the real server and its demo
// world.
#include <gtest/gtest.h>

#include "crypto.h"
#include "request_reader.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using nlohmann::json;

// Drives a running server through its routes and checks the answers against rows read directly
// from its SQLite file. ProviderGrowthApiTest supplies the login, the request helpers and a second
// database connection; ProviderStatisticsApiTest adds a provider whose orders and events lie at
// chosen day offsets, so the expected counts can be worked out by hand. SQL sets up states the
// routes would not easily produce, such as an expired protection. The upgrade test uses no
// fixture: it stops a server, alters its data folder and starts another on it.
const std::string kProviders = "/esports/v1/service-providers/";
constexpr int64_t kDay = 24LL * 3600 * 1000;

// GoogleTest builds a new fixture object for each test, so every test starts its own server and
// logs in anew.
class ProviderGrowthApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerProcess::start();
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // Opened after the server has started, because the server creates this file.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  TestResponse call(const std::string& method, const std::string& target,
                    const json& body = nullptr) {
    Headers headers = bearer(token_);
    // Writing requests carry a fresh idempotency key, so two identical bodies sent by one test
    // count as two commands and not as a repeat.
    if (method != "GET") {
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
      headers.emplace_back("Content-Type", "application/json");
    }
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // Records a wrong status but goes on, so the value handed back after a failure may be null.
  json ok(const std::string& method, const std::string& target, const json& body = nullptr) {
    auto reply = call(method, target, body);
    EXPECT_EQ(reply.status, 200) << method << " " << target << ": " << reply.body;
    return reply.json()["data"];
  }
  std::string code_of(const TestResponse& reply) {
    auto body = reply.json();
    // A reply without an error object gives an empty code, so a comparison with an expected code
    // fails instead of throwing.
    return body.contains("error") ? body["error"].value("code", "") : "";
  }
  // Reads the first column as text, which is why counts are compared with strings such as "18". No
  // row and a failed statement both give an empty text, so tests assert that a looked-up id is not
  // empty before they build on it.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql; }
  std::string provider_of_number(const std::string& number) {
    return scalar("SELECT document_id FROM service_providers WHERE provider_no = '" + number + "'");
  }
  json detail(const std::string& provider) { return ok("GET", kProviders + provider); }
  // Reads the profile version just before sending it, so adjustments can be made one after another
  // although each raises the version.
  json adjust(const std::string& provider, int64_t points) {
    return ok("POST", kProviders + provider + "/growth-adjustments",
              {{"points", points},
               {"expectedProfileVersion", detail(provider)["profileVersion"]},
               {"reason", "测试调整成长值"}});
  }
  // Relies on the default sort, newest first, so a page of one holds the latest entry.
  json newest_entry(const std::string& provider) {
    return ok("GET", kProviders + provider + "/growth-events?page=1&pageSize=1")["items"][0];
  }
  // Changes growth rules through the configuration centre, whose calls are encrypted.
  void configure(const json& changes) {
    const std::string path = "/admin/configuration-center/v1/domains/SERVICE_PROVIDER_REVIEW";
    // The patch must name the domain's current version, so the domain is read first. The ASSERTs
    // leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as
    // well.
    EncryptingClient client(server_->port());
    auto domain = client.send({"GET", path, "configuration_admin_get_domain", bearer(token_), {}});
    ASSERT_EQ(domain.status, 200) << domain.body;
    Headers headers = bearer(token_);
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    json body = {{"expectedVersion", domain.json()["data"]["version"]},
                 {"reason", "调整成长规则"},
                 {"changes", changes}};
    auto reply =
        client.send({"PATCH", path, "configuration_admin_patch_domain", headers, body.dump()});
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // Members are destroyed in reverse order, so db_ closes its connection before server_ goes.
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::unique_ptr<Database> db_;
};

TEST_F(ProviderGrowthApiTest, DemoLedgersHoldEveryTypeAndTheLevelsTheirPointsReach) {
  // Restates the default thresholds in SQL, independently of the server's code. CASE takes the
  // first match, so the highest comes first: 320 points skip 1500 and 700 and give GOLD.
  const std::string level_of_points =
      "CASE WHEN growth_points >= 1500 THEN 'DIAMOND' WHEN growth_points >= 700 THEN "
      "'PLATINUM' WHEN growth_points >= 300 THEN 'GOLD' WHEN growth_points >= 100 THEN 'SILVER' "
      "ELSE 'BRONZE' END";
  const std::string now = std::to_string(now_millis());
  // Pairs of a query and its expected text. Those counting violations expect 0; the last turns its
  // count into a truth value, so it demands at least one protected provider without fixing how
  // many.
  const std::pair<std::string, const char*> cases[] = {
      // The dictionary holds the rules' 16 types and the adjustment and recalculation.
      {"SELECT COUNT(*) FROM dictionary_items WHERE code = 'SERVICE_PROVIDER_GROWTH_EVENT_TYPE'",
       "18"},
      {"SELECT COUNT(DISTINCT e.event_type) FROM service_provider_growth_events e JOIN "
       "dictionary_items d ON d.code = 'SERVICE_PROVIDER_GROWTH_EVENT_TYPE' AND d.value = "
       "e.event_type",
       "18"},
      {"SELECT COUNT(DISTINCT level) FROM service_providers", "5"},
      // Every balance is its ledger's sum and its newest entry's balance.
      {"SELECT COUNT(*) FROM service_providers p WHERE p.growth_points <> (SELECT "
       "COALESCE(SUM(points), 0) FROM service_provider_growth_events WHERE provider_id = p.id) "
       "OR p.growth_points <> (SELECT balance_after FROM service_provider_growth_events WHERE "
       "provider_id = p.id ORDER BY id DESC LIMIT 1)",
       "0"},
      {"SELECT COUNT(*) FROM service_providers WHERE (level_protected_until IS NULL OR "
       "level_protected_until < " +
           now + ") AND level <> " + level_of_points,
       "0"},
      // A protected provider keeps a level his points no longer reach.
      {"SELECT COUNT(*) > 0 FROM service_providers WHERE level_protected_until > " + now +
           " AND level <> " + level_of_points,
       "1"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(scalar(sql), expected) << sql;
}

TEST_F(ProviderGrowthApiTest, AdjustmentsTakeOnlyNonZeroIntegersAndStopAtTheMinimum) {
  std::string provider = provider_of_number("D200006");
  ASSERT_FALSE(provider.empty());
  json before = detail(provider);
  // Enough points that the large deduction below has something to take and must then be cut.
  ASSERT_GT(before["growthPoints"].get<int64_t>(), 100);
  const std::string path = kProviders + provider + "/growth-adjustments";
  std::string entries = scalar("SELECT COUNT(*) FROM service_provider_growth_events");
  // The limits are probed one step outside, at 1000001 and -1000001. A null stands for a body
  // without the field, see the loop below.
  const std::pair<const char*, json> refused[] = {
      {"zero", 0},           {"fraction", 1.5}, {"above", 1'000'001},
      {"below", -1'000'001}, {"text", "5"},     {"missing", nullptr},
  };
  for (const auto& [name, points] : refused) {
    json body = {{"expectedProfileVersion", before["profileVersion"]},
                 {"reason", "测试调整成长值"}};
    if (!points.is_null())
      body["points"] = points;
    auto reply = call("POST", path, body);
    EXPECT_EQ(reply.status, 400) << name << ": " << reply.body;
    EXPECT_EQ(code_of(reply), "VALIDATION_ERROR") << name;
  }
  // Eight characters as sent but four without the blanks around them: the refusal shows that
  // padding does not help a reason reach the required length.
  auto short_reason = call("POST", path,
                           {{"points", 5},
                            {"expectedProfileVersion", before["profileVersion"]},
                            {"reason", "  四个字啊  "}});
  EXPECT_EQ(short_reason.status, 400) << short_reason.body;
  // One version behind the loaded one and otherwise valid, so the conflict can only come from the
  // version.
  auto stale = call("POST", path,
                    {{"points", 5},
                     {"expectedProfileVersion", before["profileVersion"].get<int64_t>() - 1},
                     {"reason", "测试调整成长值"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(code_of(stale), "ORDER_VERSION_CONFLICT");
  // None of the refused requests left an entry behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_provider_growth_events"), entries);

  // The largest deduction is accepted and stops at the minimum (0 by default); the entry
  // records what was booked.
  json entry = adjust(provider, -1'000'000);
  EXPECT_EQ(entry["points"], -before["growthPoints"].get<int64_t>());
  EXPECT_EQ(entry["balanceAfter"], 0);
  EXPECT_EQ(entry["eventType"], "MANUAL_ADJUSTMENT");
  EXPECT_EQ(entry["levelAfter"], "BRONZE");
  EXPECT_EQ(entry["reason"], "测试调整成长值");
  json after = detail(provider);
  EXPECT_EQ(after["growthPoints"], 0);
  EXPECT_EQ(after["level"], "BRONZE");
  // Exactly one higher: the expected-version check and the update of the points must not both
  // raise it.
  EXPECT_EQ(after["profileVersion"], before["profileVersion"].get<int64_t>() + 1);

  json page = ok("GET", kProviders + provider + "/growth-events?page=1&pageSize=20");
  EXPECT_EQ(page["items"][0]["documentId"], entry["documentId"]);
  EXPECT_EQ(page["growthPoints"], 0);
  EXPECT_EQ(page["level"], "BRONZE");
  EXPECT_EQ(page["meta"]["pageSize"], 20);
  EXPECT_EQ(std::to_string(page["meta"]["total"].get<int64_t>()),
            scalar("SELECT COUNT(*) FROM service_provider_growth_events WHERE provider_id = "
                   "(SELECT id FROM service_providers WHERE document_id = '" +
                   provider + "')"));
  // Newest first, each balance the one after it.
  const json& items = page["items"];
  // The condition is written as i + 1 < size because size() - 1 would wrap around for an empty
  // list. With a newest entry of -120 and balance 0, the entry before it must show 120.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    EXPECT_EQ(items[i]["balanceAfter"].get<int64_t>() - items[i]["points"].get<int64_t>(),
              items[i + 1]["balanceAfter"].get<int64_t>())
        << i;
  }
  // One successful adjustment, one audit row; the refused ones wrote none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE action = "
                   "'SERVICE_PROVIDER_GROWTH_ADJUST' AND target_document_id = '" +
                   provider + "'"),
            "1");
}

TEST_F(ProviderGrowthApiTest, ALevelRiseIsProtectedAndAFallInsideTheProtectionKeepsIt) {
  std::string provider = provider_of_number("D200006");  // SILVER, not protected
  json start = detail(provider);
  ASSERT_EQ(start["level"], "SILVER");
  // Lands on 320 whatever the starting points, which is past the 300 that GOLD asks for.
  json up = adjust(provider, 320 - start["growthPoints"].get<int64_t>());
  EXPECT_EQ(up["levelBefore"], "SILVER");
  EXPECT_EQ(up["levelAfter"], "GOLD");
  json risen = detail(provider);
  ASSERT_TRUE(risen["levelProtectedUntil"].is_string());
  auto until = parse_iso_time(risen["levelProtectedUntil"].get<std::string>());
  ASSERT_TRUE(until);
  // The default of 7 days, with a minute's tolerance because the clock is read here later than the
  // server read it when booking.
  EXPECT_NEAR(static_cast<double>(*until - now_millis()), 7.0 * kDay, 60'000.0);
  // 320 - 100 = 220 lies in the SILVER range, but the protection started by the rise holds GOLD.
  json down = adjust(provider, -100);
  EXPECT_EQ(down["balanceAfter"], 220);
  EXPECT_EQ(down["levelAfter"], "GOLD");
  // Once the protection has passed, the next entry brings the level to the thresholds.
  exec("UPDATE service_providers SET level_protected_until = 1 WHERE document_id = '" + provider +
       "'");
  // The balance goes to 219 and the level now follows it. The fall also clears the old protection
  // end, hence the null below.
  json fell = adjust(provider, -1);
  EXPECT_EQ(fell["levelAfter"], "SILVER");
  EXPECT_TRUE(detail(provider)["levelProtectedUntil"].is_null());
}

TEST_F(ProviderGrowthApiTest, HidingAReviewLowersPointsAndLevelAndTheMinimumHolds) {
  const std::string now = std::to_string(now_millis());
  // Needs more than 103 points so that the adjustment to 103 is a deduction; a rise could start a
  // protection and hide the later fall. An already protected provider is left out for the same
  // reason.
  std::string review = scalar(
      "SELECT r.document_id FROM reviews r JOIN service_providers sp ON sp.id = r.provider_id "
      "WHERE r.status = 'VISIBLE' AND r.rating = 5 AND sp.growth_points > 103 AND "
      "(sp.level_protected_until IS NULL OR sp.level_protected_until < " +
      now + ") ORDER BY r.id LIMIT 1");
  ASSERT_FALSE(review.empty());
  std::string provider = scalar(
      "SELECT sp.document_id FROM reviews r JOIN service_providers sp ON sp.id = r.provider_id "
      "WHERE r.document_id = '" +
      review + "'");
  // Just above the SILVER threshold, reached by a fall, so nothing protects the level.
  adjust(provider, 103 - detail(provider)["growthPoints"].get<int64_t>());
  ASSERT_EQ(detail(provider)["level"], "SILVER");
  // Fetches the review's version on every call, so one review can be hidden, restored and hidden
  // again.
  auto moderate = [&](const char* status, const char* reason) {
    int64_t version =
        std::stoll(scalar("SELECT version FROM reviews WHERE document_id = '" + review + "'"));
    ok("POST", "/esports/v1/reviews/" + review + "/visibility",
       {{"status", status}, {"reason", reason}, {"expectedVersion", version}});
  };
  moderate("HIDDEN", "评价含联系方式先隐藏");
  json hidden = newest_entry(provider);
  EXPECT_EQ(hidden["eventType"], "REVIEW_5_STAR");
  // Hiding takes back the 5 points the review earned under the review's own event type: 103 - 5 =
  // 98, just below the 100 that SILVER asks for.
  EXPECT_EQ(hidden["points"], -5);
  EXPECT_EQ(hidden["levelBefore"], "SILVER");
  EXPECT_EQ(hidden["levelAfter"], "BRONZE");
  EXPECT_EQ(detail(provider)["growthPoints"], 98);

  moderate("VISIBLE", "核实无误恢复公开");
  // Back at 103 the provider rises to SILVER again. That rise starts a protection, so the last
  // hiding below is checked by points and not by a fall in level.
  EXPECT_EQ(newest_entry(provider)["levelAfter"], "SILVER");
  EXPECT_EQ(detail(provider)["growthPoints"], 103);

  // A raised minimum cuts the next deduction.
  ASSERT_NO_FATAL_FAILURE(configure({{"growthMinimumPoints", 100}}));
  moderate("HIDDEN", "再次隐藏核实内容");
  // Taking back 5 from 103 would give 98, so with the minimum at 100 only 3 are booked.
  EXPECT_EQ(newest_entry(provider)["points"], -3);
  EXPECT_EQ(detail(provider)["growthPoints"], 100);
}

TEST_F(ProviderGrowthApiTest, ARecalculationIsBoundToTheVersionsOfItsPreview) {
  // The demo's second provider holds an entry booked under an older rule.
  std::string provider = provider_of_number("D200001");
  const std::string preview_path = kProviders + provider + "/growth-rebuild/preview";
  const std::string path = kProviders + provider + "/growth-rebuild";
  json preview = ok("GET", preview_path);
  EXPECT_EQ(preview["delta"], 2);
  EXPECT_EQ(preview["targetPoints"].get<int64_t>(), preview["currentPoints"].get<int64_t>() + 2);
  int64_t profile = detail(provider)["profileVersion"];
  // Takes the preview and the profile version separately, so that each of the two can be made
  // stale while the other is current.
  auto rebuild = [&](const json& p, int64_t profile_version) {
    return call("POST", path,
                {{"expectedProfileVersion", profile_version},
                 {"expectedConfigurationVersion", p["configurationVersion"]},
                 {"reason", "按当前成长规则重算"}});
  };
  std::string entries = scalar("SELECT COUNT(*) FROM service_provider_growth_events");

  // The protection length does not enter the replayed points, yet the change raises the
  // configuration version. That alone must invalidate the preview.
  ASSERT_NO_FATAL_FAILURE(configure({{"levelProtectionDays", 8}}));
  auto moved = rebuild(preview, profile);
  EXPECT_EQ(moved.status, 409) << moved.body;
  EXPECT_EQ(code_of(moved), "ORDER_VERSION_CONFLICT");
  json fresh = ok("GET", preview_path);
  EXPECT_EQ(fresh["configurationVersion"], preview["configurationVersion"].get<int64_t>() + 1);
  // Now the configuration version is current and the profile version is one behind, so this
  // conflict comes from the other check.
  auto stale = rebuild(fresh, profile - 1);
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_provider_growth_events"), entries);

  json done = ok("POST", path,
                 {{"expectedProfileVersion", profile},
                  {"expectedConfigurationVersion", fresh["configurationVersion"]},
                  {"reason", "按当前成长规则重算"}});
  EXPECT_EQ(done["currentPoints"], preview["currentPoints"]);
  // The target is still that of the first preview, since only the protection days changed in
  // between.
  EXPECT_EQ(done["targetPoints"], preview["targetPoints"]);
  json entry = newest_entry(provider);
  EXPECT_EQ(entry["eventType"], "REBUILD");
  EXPECT_EQ(entry["points"], 2);
  // The booked correction is skipped by the replay, so the target stays where it was while the
  // balance has reached it. If the replay counted the entry, the difference would open again by 2.
  EXPECT_EQ(ok("GET", preview_path)["delta"], 0);
  // Both versions are current here, so the refusal is about the state: there is nothing left to
  // correct.
  auto again = rebuild(ok("GET", preview_path), detail(provider)["profileVersion"]);
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(code_of(again), "ORDER_STATE_CONFLICT");
}

// The first start fills a new data folder, which is then set back to an older shape by SQL. The
// second start on the same folder has to restore what was removed.
TEST(ProviderGrowthUpgradeTest, AnOlderDataFolderGetsTheEventTypesAndNamedReversals) {
  std::string dir = make_temp_dir();
  ServerOptions options;
  options.data_dir = dir;
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  // Stopped before the file is altered, so the server is not running on the data while it changes.
  // The block below then closes the connection before the next start.
  server->stop();
  std::string reversal, reversed;
  {
    auto db = Database::open(dir + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    // Remembers one reversal and the entry it names before the link is erased, so the restored
    // link can be compared with the real one and not merely checked for being filled.
    auto row = (*db)->prepare(
        "SELECT id, reverses_id FROM service_provider_growth_events WHERE review_id IS NOT NULL "
        "AND reverses_id IS NOT NULL ORDER BY id LIMIT 1");
    ASSERT_TRUE(row && row->step());
    reversal = row->text_at(0);
    reversed = row->text_at(1);
    row->reset();
    // As a folder from before: the dictionary without the new types, reversals unnamed.
    ASSERT_TRUE((*db)->exec(
        "DELETE FROM dictionary_items WHERE code = 'SERVICE_PROVIDER_GROWTH_EVENT_TYPE' AND "
        "value IN ('MANUAL_ADJUSTMENT', 'REBUILD', 'ORDER_COMPLETED_ON_TIME'); UPDATE "
        "service_provider_growth_events SET reverses_id = NULL WHERE review_id IS NOT NULL"));
  }
  server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  auto db = Database::open(dir + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  auto scalar = [&](const std::string& sql) {
    auto row = (*db)->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  };
  // Three types were deleted, so 18 shows that they were added again and that the remaining ones
  // were not doubled.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM dictionary_items WHERE code = "
                   "'SERVICE_PROVIDER_GROWTH_EVENT_TYPE'"),
            "18");
  // The link is worked out again from the review, the ids and the wording of the reason, and must
  // name the same entry as before.
  EXPECT_EQ(scalar("SELECT reverses_id FROM service_provider_growth_events WHERE id = " + reversal),
            reversed);
  // The server and the connection are released before the folder with their files is removed.
  server.reset();
  db->reset();
  remove_tree(dir);
}

// A fixture provider whose orders, invitations, after-sales and settlements fall around day T,
// in two games.
class ProviderStatisticsApiTest : public ProviderGrowthApiTest {
 protected:
  // Day 0 of the fixture. It is fixed and long past, so an expiry on day 2 or 3 has passed for the
  // server's clock whenever the test runs.
  static constexpr int64_t kT = 1'700'000'000'000;
  void SetUp() override {
    ProviderGrowthApiTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only; without this check the
    // inserts would run without a database.
    if (HasFatalFailure())
      return;
    game_a_ = scalar("SELECT id FROM games ORDER BY id LIMIT 1");
    game_b_ = scalar("SELECT id FROM games ORDER BY id LIMIT 1 OFFSET 1");
    ASSERT_FALSE(game_b_.empty());
    std::string other = scalar("SELECT id FROM service_providers ORDER BY id LIMIT 1");
    exec(
        "INSERT INTO service_providers(id, document_id, provider_no, username, display_name, "
        "level, work_status, display_status, created_at) VALUES(9001, 'stats-fixture', "
        "'D990001', 'statsfixture', '统计打手', 'BRONZE', 'AVAILABLE', 'VISIBLE', 0)");
    // lead and number are pasted into the SQL as they stand, which is why a number brings its own
    // quotes and an absent one is the word NULL.
    struct Order {
      int id;
      const std::string& game;
      const char* status;
      const char* lead;  // assigned provider id, or NULL
      const char* number;
    };
    const std::string lead = "9001";
    const Order orders[] = {
        {9101, game_a_, "COMPLETED", "9001", "'D990001'"},
        {9102, game_b_, "COMPLETED", "9001", "'D990001'"},
        {9103, game_a_, "PARTIALLY_REFUNDED", "9001", "'D990001'"},
        {9104, game_a_, "IN_PROGRESS", "NULL", "'D990001'"},  // under his number only
        {9105, game_b_, "WAITING_START", "9001", "NULL"},
        {9106, game_b_, "COMPLETED", other.c_str(), "NULL"},  // a collaboration, not counted
        {9107, game_b_, "COMPLETED", other.c_str(), "NULL"},  // a collaboration, counted
    };
    for (const auto& o : orders) {
      // The orders are created on day -5, before each tested range, so a count that went by
      // creation time instead of the event's time would come out differently.
      exec(
          "INSERT INTO orders(id, order_no, document_id, status, owner_no, service_provider_no, "
          "assigned_provider_id, game_id, game_name, title, amount_minor, created_at, "
          "updated_at) VALUES(" +
          std::to_string(o.id) + ", 'QS" + std::to_string(o.id) + "', 'stats-" +
          std::to_string(o.id) + "', '" + o.status + "', 'V100000', " + o.number + ", " + o.lead +
          ", " + o.game + ", '游戏', '统计订单', '1000', " + at(-5) + ", " + at(-5) + ")");
    }
    // When each order reached COMPLETED (9103 twice: it returned from an after-sale).
    timeline(9101, 1, "COMPLETED", 1);
    timeline(9102, 1, "COMPLETED", 20);
    timeline(9103, 1, "COMPLETED", 2);
    timeline(9103, 2, "AFTER_SALE_PROCESSING", 3);
    timeline(9103, 3, "COMPLETED", 4);
    timeline(9106, 1, "COMPLETED", 1);
    timeline(9107, 1, "COMPLETED", 1);
    // He joins two orders led by another provider. They differ in after_sale_count_enabled alone:
    // off for 9106, on for 9107, so of their two after-sales only that of 9107 counts for him.
    exec(
        "INSERT INTO order_participants(order_id, provider_id, is_lead, participation_type, "
        "status, rate_bps, after_sale_count_enabled, joined_at) VALUES(9106, 9001, 0, "
        "'COLLABORATOR', 'ACTIVE', 1000, 0, 0), (9107, 9001, 0, 'COLLABORATOR', 'ACTIVE', 1000, "
        "1, 0)");
    // Two cases of one order count once, at the first.
    after_sale(9103, 3);
    after_sale(9103, 15);
    after_sale(9106, 5);
    after_sale(9107, 6);
    invitation("i1", 9101, "DECLINED", 1, 1);
    // Decided on day 30, so it drops out of days 0 to 10 and is the one rejection from day 25 on.
    invitation("i2", 9102, "DECLINED", 30, 30);
    invitation("i3", 9105, "EXPIRED", 2, 40);  // timed out at its expiry, closed later
    invitation("i4", 9104, "PENDING", 3, -1);  // past its expiry, not yet closed
    // Expires some 270 years after day 0, so it is still open and must not count as timed out.
    invitation("i5", 9107, "PENDING", 100'000, -1);
    invitation("i6", 9103, "ACCEPTED", 1, 1);
    // One settlement for each status, with different amounts, so a sum placed under the wrong
    // status shows.
    settlement(9101, "SETTLED", 1000);
    settlement(9103, "PENDING", 250);
    settlement(9107, "FROZEN", 300);
  }
  // Milliseconds as text for the SQL inserts; iso() gives the same moment in the form the query
  // string takes.
  static std::string at(int64_t days) { return std::to_string(kT + days * kDay); }
  static std::string iso(int64_t days) { return iso_time(kT + days * kDay); }
  void timeline(int order, int sequence, const char* status, int64_t days) {
    exec(
        "INSERT INTO order_timeline(order_id, sequence, to_status, actor_name, created_at) "
        "VALUES(" +
        std::to_string(order) + ", " + std::to_string(sequence) + ", '" + status + "', '系统', " +
        at(days) + ")");
  }
  void after_sale(int order, int64_t days) {
    exec("INSERT INTO after_sales_cases(order_id, status, created_at) VALUES(" +
         std::to_string(order) + ", 'INVESTIGATING', " + at(days) + ")");
  }
  // The last two arguments are days counted from day 0: the expiry and the decision. A negative
  // decision day stores NULL, for an invitation nobody has closed.
  void invitation(const char* id, int order, const char* status, int64_t expires, int64_t decided) {
    exec(
        "INSERT INTO service_provider_invitations(document_id, order_id, target_provider_id, "
        "invitation_type, status, plan_json, reason, requested_at, expires_at, decided_at) "
        "VALUES('stats-" +
        std::string(id) + "', " + std::to_string(order) + ", 9001, 'COLLABORATOR', '" + status +
        "', '{}', '统计邀请', " + at(0) + ", " + at(expires) + ", " +
        (decided < 0 ? "NULL" : at(decided)) + ")");
  }
  void settlement(int order, const char* status, int64_t cents) {
    exec(
        "INSERT INTO service_provider_settlements(document_id, settlement_no, order_id, "
        "provider_id, order_base_amount_minor, cost_rate_bps, collaboration_rate_bps, "
        "onboarding_rate_bps, base_amount_minor, final_amount_minor, status, generated_at) "
        "VALUES('stats-s" +
        std::to_string(order) + "', 'SS" + std::to_string(order) + "', " + std::to_string(order) +
        ", 9001, 1000, 0, 0, 0, " + std::to_string(cents) + ", " + std::to_string(cents) + ", '" +
        status + "', " + at(1) + ")");
  }
  // Orders refer to a game by row id, while the statistics filter takes the document id.
  std::string game_document(const std::string& id) {
    return scalar("SELECT document_id FROM games WHERE id = " + id);
  }

  std::string game_a_, game_b_;
};

TEST_F(ProviderStatisticsApiTest, FiguresCountByRangeAndGameAndTheRestOverAllTime) {
  const std::string path = kProviders + "stats-fixture/statistics";
  // Expected figures for one query, in the order completed, rejected, timed out, after-sales.
  struct Case {
    std::string name;
    std::string query;
    int completed, rejected, timed_out, after_sales;
  };
  // Without filters the 3 completions are 9101, 9102 and 9103, the rejections i1 and i2, the
  // timeouts i3 and i4, and the after-sales 9103 and 9107. Game B in days 0 to 10 keeps only i3,
  // by its expiry on day 2, and the case of 9107 on day 6. From day 25 on, i3 is absent although
  // it was closed on day 40, because a timeout counts at its expiry.
  const Case cases[] = {
      {"everything", "", 3, 2, 2, 2},
      {"days 0 to 10", "?from=" + iso(0) + "&to=" + iso(10), 2, 1, 2, 2},
      // Both ends count; the returning order counts at its first completion, the order with
      // two cases at the first case.
      {"day 3 alone", "?from=" + iso(3) + "&to=" + iso(3), 0, 0, 1, 1},
      {"game A", "?gameId=" + game_document(game_a_), 2, 1, 1, 1},
      {"game B, days 0 to 10",
       "?from=" + iso(0) + "&to=" + iso(10) + "&gameId=" + game_document(game_b_), 0, 0, 1, 1},
      {"from day 25 on", "?from=" + iso(25), 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    json figures = ok("GET", path + c.query);
    EXPECT_EQ(figures["completedOrderCount"], c.completed) << c.name;
    EXPECT_EQ(figures["assignmentRejectionCount"], c.rejected) << c.name;
    EXPECT_EQ(figures["assignmentAcceptanceTimeoutCount"], c.timed_out) << c.name;
    EXPECT_EQ(figures["afterSaleCount"], c.after_sales) << c.name;
    // These never follow the range or the game.
    EXPECT_EQ(figures["activeOrderCount"], 2) << c.name;
    EXPECT_EQ(figures["reviewCount"], 0) << c.name;
    // Without reviews the average is null and not 0, which would read as a bad rating.
    EXPECT_TRUE(figures["averageRating"].is_null()) << c.name;
    EXPECT_EQ(figures["settlementSummary"],
              (json{{"FROZEN", "300"}, {"PENDING", "250"}, {"SETTLED", "1000"}}))
        << c.name;
  }

  // Unreadable times, a range that ends before it begins and an unknown game are errors of the
  // query and give 422. An unknown provider, tested after the loop, is a missing resource and
  // gives 404.
  const std::pair<std::string, int> refused[] = {
      {"?from=yesterday", 422},
      {"?to=2023-13-40T00:00:00Z", 422},
      {"?from=" + iso(5) + "&to=" + iso(4), 422},
      {"?gameId=no-such-game", 422},
  };
  for (const auto& [query, status] : refused) {
    auto reply = call("GET", path + query);
    EXPECT_EQ(reply.status, status) << query << ": " << reply.body;
  }
  EXPECT_EQ(call("GET", kProviders + "no-such-provider/statistics").status, 404);
}

// Dispatch names the lead only by his id, so the card, the options and the blocking must count
// those orders as the statistics do: 9105 is led by him without his number on it. After a D-number
// change his orders keep the retired number and still count, each once.
TEST_F(ProviderStatisticsApiTest, TheCardTheOptionsAndTheBlockingCountTheOrdersHeLeads) {
  // Run once under the first number and again after the change, with the same expectations, so an
  // order lost or counted twice through the retired number shows up.
  auto counts_every_order_once = [&](const std::string& number, const std::string& when) {
    json figures = ok("GET", kProviders + "stats-fixture/statistics");
    json card = detail("stats-fixture");
    EXPECT_EQ(card["serviceProviderNo"], number) << when;
    EXPECT_EQ(card["activeOrderCount"], figures["activeOrderCount"]) << when;
    EXPECT_EQ(card["activeOrderCount"], 2) << when;
    // 9101 and 9102; 9103 left COMPLETED for an after-sale, 9106 and 9107 are led by another.
    EXPECT_EQ(card["completedOrderCount"], 2) << when;
    EXPECT_EQ(figures["completedOrderCount"], 3) << when;
    json options = ok("GET", "/esports/v1/service-providers/options?keyword=" + number);
    ASSERT_EQ(options.size(), 1u) << when;
    EXPECT_EQ(options[0]["completedOrderCount"], 2) << when;

    // Sends the current profile version, so the 409 can only come from his running orders. The
    // refusal must name both: 9105, which he leads by id, and 9104, which carries only his number.
    auto refused = call("POST", kProviders + "stats-fixture/account-status",
                        {{"blocked", true},
                         {"expectedProfileVersion", card["profileVersion"]},
                         {"reason", "核查打手账号风险"}});
    EXPECT_EQ(refused.status, 409) << when << ": " << refused.body;
    EXPECT_EQ(code_of(refused), "SERVICE_PROVIDER_HAS_ACTIVE_ORDERS") << when;
    EXPECT_EQ(refused.json()["error"]["details"]["orderNos"], (json{"QS9105", "QS9104"})) << when;
    // The refused request must not have blocked him halfway.
    EXPECT_FALSE(detail("stats-fixture")["blocked"]) << when;
  };
  counts_every_order_once("D990001", "under his number");

  // The number change is an encrypted call.
  EncryptingClient client(server_->port());
  Headers headers = bearer(token_);
  headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
  json body = {{"expectedProfileVersion", detail("stats-fixture")["profileVersion"]},
               {"reason", "打手申请靓号"},
               {"businessNo", "D66666"},
               {"adminPassword", "Demo-Passw0rd"}};
  auto changed =
      client.send({"POST", kProviders + "stats-fixture/business-no",
                   "admin_post_admin_esports_v1_service_providers_service_providerId_business_no",
                   headers, body.dump()});
  ASSERT_EQ(changed.status, 200) << changed.body;
  counts_every_order_once("D66666", "under his retired number");
}

}  // namespace
}  // namespace quvo::server::testing
