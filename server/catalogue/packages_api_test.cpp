// Packages and their order-form fields over HTTP against the real server.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "crypto.h"
#include "database.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using nlohmann::json;

// One server process and one admin token serve the whole suite, so packages made by one test stay
// visible to the next. Each test therefore uses package codes of its own; reusing one would end in
// a code conflict.
class PackagesApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The raw pointer owns the process from here until TearDownTestSuite deletes it. If the start
    // fails it stays null, and SetUp then fails each test.
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    EncryptingClient client(server_->port());
    admin_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test dereferences a null
  // server.
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Sends one request as the admin. A null body goes out as an empty string, which is what the GET
  // calls rely on.
  static TestResponse call(const std::string& method, const std::string& target,
                           const json& body = nullptr) {
    Headers headers = bearer(admin_);
    // A fresh key for each write makes two posts with the same body two separate requests. The
    // tests for duplicates need this, since they expect the second post to be judged anew and
    // answered 409.
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  static json data(const TestResponse& reply) { return reply.json()["data"]; }

  // A complete, valid package body that tests alter one member at a time. The price is a string of
  // minor units while the cost rate is a number in basis points, 1205 being 12.05 %. The three
  // binding lists start empty.
  static json input(const std::string& code) {
    return {{"packageCode", code},
            {"name", "测试套餐 " + code},
            {"summary", nullptr},
            {"priceMinor", "19900"},
            {"estimatedDurationMinutes", 90},
            {"costDeductionRateBps", 1205},
            {"allowDesignatedServiceProvider", true},
            {"sortOrder", 3},
            {"serviceContent", "陪练三局"},
            {"deliveryStandard", "三局结束"},
            {"restrictionNote", nullptr},
            {"ownerPreparation", nullptr},
            {"gameIds", json::array()},
            {"attributeIds", json::array()},
            {"serviceTypeIds", json::array()}};
  }
  static json create(const json& body) {
    auto reply = call("POST", "/esports/v1/packages", body);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns json. The reply text is printed to explain the failure.
    EXPECT_EQ(reply.status, 201) << reply.body;
    return data(reply);
  }
  // Builds a valid field body. The sensitive flag follows the type because a PASSWORD field that
  // is not marked sensitive is refused.
  static json field(const std::string& key, const std::string& type,
                    const json& options = json::array()) {
    return {{"fieldKey", key},
            {"label", "字段 " + key},
            {"fieldType", type},
            {"required", true},
            {"sensitive", type == "PASSWORD"},
            {"placeholder", nullptr},
            {"helpText", nullptr},
            {"options", options},
            {"validationRules", json::object()}};
  }
  static json add_field(const std::string& package, const json& body) {
    auto reply = call("POST", "/esports/v1/packages/" + package + "/fields", body);
    EXPECT_EQ(reply.status, 201) << reply.body;
    return data(reply);
  }
  // Gives the id of the first listed item, or null json when the list is empty.
  static json first_id(const std::string& list_target) {
    auto items = data(call("GET", list_target));
    return items.empty() ? json() : items[0]["documentId"];
  }

  static inline ServerProcess* server_ = nullptr;
  static inline std::string admin_;
};

TEST_F(PackagesApiTest, AGlobalPackageStartsOffSaleAndAStaleEditIsRefused) {
  auto created = create(input("PK-GLOBAL_1"));
  EXPECT_EQ(created["status"], "DISABLED");
  EXPECT_EQ(created["configVersion"], 1);
  EXPECT_EQ(created["priceMinor"], "19900");
  // The default plan pays the whole remainder: 19900 − ⌊19900 × 12.05 %⌋.
  EXPECT_EQ(created["defaultServiceProviderSettlementMinor"], "17503");
  EXPECT_TRUE(created["gameIds"].empty() && created["serviceTypeIds"].empty());
  std::string id = created["documentId"];

  // A field change leaves the package's version alone.
  add_field(id, field("account", "TEXT"));
  // An edit sends the whole package again, code included, plus the version the editor last saw.
  // Version 1 still matches here although a field was added in between.
  auto edit = input("PK-GLOBAL_1");
  edit["name"] = "改过的名字";
  edit["expectedConfigVersion"] = 1;
  auto updated = call("PATCH", "/esports/v1/packages/" + id, edit);
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(data(updated)["configVersion"], 2);

  // The body still expects version 1, but the edit above raised it to 2, so this one must be
  // refused as a conflict.
  edit["name"] = "又一次";
  auto stale = call("PATCH", "/esports/v1/packages/" + id, edit);
  EXPECT_EQ(stale.status, 409) << stale.body;
  EXPECT_EQ(stale.json()["error"]["code"], "CATALOG_PACKAGE_VERSION_CONFLICT");
  // Reading the package back shows that the refused edit wrote nothing: the name is still the one
  // from the first edit.
  auto listed = data(call("GET", "/esports/v1/packages?keyword=PK-GLOBAL_1"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "改过的名字");

  // The expected version is now the current one, so the 400 comes from the changed package code
  // and not from a stale version.
  edit["expectedConfigVersion"] = 2;
  edit["packageCode"] = "PK-OTHER";
  EXPECT_EQ(call("PATCH", "/esports/v1/packages/" + id, edit).status, 400);

  auto on_sale = call("POST", "/esports/v1/packages/" + id + "/status",
                      {{"status", "ENABLED"}, {"reason", "审核通过"}});
  ASSERT_EQ(on_sale.status, 200) << on_sale.body;
  EXPECT_EQ(data(on_sale)["status"], "ENABLED");
}

TEST_F(PackagesApiTest, MostDemoPackagesHaveACoverThatLoads) {
  auto packages = data(call("GET", "/esports/v1/packages?pageSize=100&keyword=PK1"));
  ASSERT_GT(packages.size(), 12u);
  std::vector<std::string> covers;
  for (const auto& package : packages) {
    if (!package["coverUrl"].is_null())
      covers.push_back(package["coverUrl"]);
  }
  // Both bounds matter: more than half of the packages must have a cover, yet at least one must
  // have none.
  EXPECT_GT(covers.size(), packages.size() / 2);
  EXPECT_LT(covers.size(), packages.size()) << "some show the plain gradient";
  ASSERT_FALSE(covers.empty());
  // The cover address may begin with an origin, so everything before "/esports" is cut off and the
  // rest is requested from the server under test. An address without that part would make substr
  // throw.
  auto cover = http_request(server_->port(), "GET", covers[0].substr(covers[0].find("/esports")));
  EXPECT_EQ(cover.status, 200);
  EXPECT_EQ(cover.header("content-type"), "image/png");
}

TEST_F(PackagesApiTest, BadPackageInputNamesTheField) {
  struct Case {
    const char* member;
    json value;
  };
  // Each row spoils one member. The price must be a string holding a whole number above zero, so
  // 19900 as a JSON number fails as well; the cost rate must be a number, and 10001 is one above
  // the whole. Ids that match no game or service type are refused too.
  const Case cases[] = {
      {"priceMinor", "0"},
      {"priceMinor", "19.90"},
      {"priceMinor", 19900},
      {"priceMinor", "-5"},
      {"costDeductionRateBps", 10001},
      {"costDeductionRateBps", "500"},
      {"estimatedDurationMinutes", 0},
      {"packageCode", "1PK"},
      {"packageCode", "P"},
      {"gameIds", json::array({"no-such-game"})},
      {"serviceTypeIds", json::array({"no-such-type"})},
      {"name", ""},
  };
  for (const auto& c : cases) {
    // Starting from a fresh valid body leaves one fault for each request. PK-BAD can be reused
    // because each of these posts is expected to be refused and so to store no package.
    auto body = input("PK-BAD");
    body[c.member] = c.value;
    auto reply = call("POST", "/esports/v1/packages", body);
    EXPECT_EQ(reply.status, 400) << c.member << " " << c.value.dump() << " " << reply.body;
    // The status alone would not show which member was rejected, so the reply must also contain
    // its name.
    EXPECT_NE(reply.body.find(c.member), std::string::npos) << reply.body;
  }
  // Lower case is upper-cased, then judged.
  auto lowered = create(input("pk-lower"));
  EXPECT_EQ(lowered["packageCode"], "PK-LOWER");
  // The stored code came from "pk-lower", so this conflict shows that uniqueness is judged on the
  // upper-cased form.
  auto again = call("POST", "/esports/v1/packages", input("PK-LOWER"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["error"]["code"], "CATALOG_PACKAGE_CODE_EXISTS");
}

TEST_F(PackagesApiTest, ACopyCarriesFieldsAndBindingsUnderNewIds) {
  // Real ids are needed because unknown ones are refused. The service type is picked among the
  // enabled ones.
  json game = first_id("/esports/v1/games?pageSize=1");
  json type = first_id("/esports/v1/service-types?pageSize=1&status=ENABLED");
  auto body = input("PK-SOURCE");
  body["gameIds"] = json::array({game});
  body["serviceTypeIds"] = json::array({type});
  auto source = create(body);
  std::string id = source["documentId"];
  // In the JSON library a list of pairs that each start with a string becomes an object, so this
  // is an array holding one option with a value and a label.
  auto select = add_field(
      id, field("region", "SINGLE_SELECT", json::array({{{"value", "qq"}, {"label", "QQ=区"}}})));
  add_field(id, field("password", "PASSWORD"));

  auto copied = call("POST", "/esports/v1/packages/" + id + "/copy",
                     {{"newPackageCode", "PK-SOURCE_COPY"}, {"newName", "测试套餐 副本"}});
  ASSERT_EQ(copied.status, 201) << copied.body;
  auto copy = data(copied);
  EXPECT_EQ(copy["status"], "DISABLED");
  EXPECT_EQ(copy["gameIds"], json::array({game}));
  EXPECT_EQ(copy["serviceTypeIds"], json::array({type}));
  EXPECT_NE(copy["documentId"], id);
  auto fields = data(
      call("GET", "/esports/v1/packages/" + copy["documentId"].get<std::string>() + "/fields"));
  // The copied fields must come in the order they were added, region and then password. Options
  // are compared whole with the source's, while the field's own id must differ.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0]["fieldKey"], "region");
  EXPECT_EQ(fields[0]["options"], select["options"]);
  EXPECT_NE(fields[0]["documentId"], select["documentId"]);
  EXPECT_EQ(fields[1]["sensitive"], true);

  // Copying to a code that the first copy has already taken must fail just as creating it twice
  // does.
  auto twice = call("POST", "/esports/v1/packages/" + id + "/copy",
                    {{"newPackageCode", "PK-SOURCE_COPY"}, {"newName", "再一份"}});
  EXPECT_EQ(twice.status, 409);
}

TEST_F(PackagesApiTest, APackageWithOrdersOrBindingsHoldsWhatItUses) {
  // Opens the running server's own database file through a second connection, only to read the id
  // of a package that has at least one order.
  auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  auto used = (*db)->prepare(
      "SELECT p.document_id FROM packages p WHERE EXISTS (SELECT 1 FROM orders o WHERE "
      "o.package_id = p.id) LIMIT 1");
  ASSERT_TRUE(used && used->step()) << "the demo world links orders to packages";
  std::string with_orders = used->text_at(0);
  // This reason is long enough to be accepted, so the 409 comes from the orders that use the
  // package.
  auto refused = call("DELETE", "/esports/v1/packages/" + with_orders, {{"reason", "清理旧套餐"}});
  EXPECT_EQ(refused.status, 409) << refused.body;
  EXPECT_EQ(refused.json()["error"]["code"], "CATALOG_PACKAGE_IN_USE");

  // A fresh service type and attribute bound only by a package: neither may go while it does.
  auto type = call("POST", "/esports/v1/service-types",
                   {{"code", "pk-held"},
                    {"name", "被套餐使用"},
                    {"intro", nullptr},
                    {"sortOrder", 0},
                    {"gameIds", json::array()},
                    {"attributeIds", json::array()}});
  ASSERT_EQ(type.status, 201) << type.body;
  std::string type_id = data(type)["documentId"];
  auto games = data(call("GET", "/esports/v1/games?keyword=game-003"));
  ASSERT_EQ(games.size(), 1u);
  std::string game_id = games[0]["documentId"];
  auto tree = data(call("GET", "/esports/v1/games/" + game_id + "/attribute-tree"));
  ASSERT_FALSE(tree["nodes"].empty()) << tree;
  std::string node_id = tree["nodes"][0]["documentId"];
  // The holder binds the new service type and a node of the game's attribute tree but not the game
  // itself, so each refused delete below points to its own binding.
  auto body = input("PK-HOLDER");
  body["serviceTypeIds"] = json::array({type_id});
  body["attributeIds"] = json::array({node_id});
  std::string holder = create(body)["documentId"];
  EXPECT_EQ(
      call("DELETE", "/esports/v1/service-types/" + type_id, {{"reason", "不再需要了"}}).status,
      409);
  auto attribute = call("DELETE", "/esports/v1/games/" + game_id + "/attributes/" + node_id,
                        {{"reason", "不再需要了"}});
  EXPECT_EQ(attribute.status, 409) << attribute.body;

  // A reason of one character is refused with 400 and must leave the package in place, since the
  // next delete has to find it and answer 200.
  EXPECT_EQ(call("DELETE", "/esports/v1/packages/" + holder, {{"reason", "短"}}).status, 400);
  auto deleted = call("DELETE", "/esports/v1/packages/" + holder, {{"reason", "测试完成删除"}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(data(call("GET", "/esports/v1/packages?keyword=PK-HOLDER")).empty());
  // The same request that was answered 409 above now succeeds, which shows that the package's
  // binding was the only thing holding the service type.
  EXPECT_EQ(
      call("DELETE", "/esports/v1/service-types/" + type_id, {{"reason", "不再需要了"}}).status,
      200);
}

TEST_F(PackagesApiTest, FieldRulesAndTheWholeOrder) {
  std::string id = create(input("PK-FIELDS"))["documentId"];
  struct Case {
    const char* what;
    json body;
  };
  auto unmarked = field("pwd", "PASSWORD");
  unmarked["sensitive"] = false;
  // A pattern of 5000 characters takes the rules past the limit of 4096 bytes.
  auto big_rules = field("big", "TEXT");
  big_rules["validationRules"] = {{"pattern", std::string(5000, 'x')}};
  // Each body has a single fault and is otherwise what field() builds, so a 400 can be traced to
  // the rule named in its label.
  const Case bad[] = {
      {"password not sensitive", unmarked},
      {"select without options", field("pick", "SINGLE_SELECT")},
      {"repeated option values",
       field("pick", "SINGLE_SELECT",
             json::array({{{"value", "a"}, {"label", "甲"}}, {{"value", "a"}, {"label", "乙"}}}))},
      {"options on text", field("note", "TEXT", json::array({{{"value", "a"}, {"label", "甲"}}}))},
      {"key with a digit first", field("1key", "TEXT")},
      {"unknown type", field("x", "NUMBER")},
      {"rules over 4 KiB", big_rules},
  };
  for (const auto& c : bad) {
    EXPECT_EQ(call("POST", "/esports/v1/packages/" + id + "/fields", c.body).status, 400) << c.what;
  }
  auto rules = field("a", "TEXT");
  // A number and a nested array check that the rules come back as the same JSON. The list {1, 2}
  // stays an array because its items are not pairs that start with a string.
  rules["validationRules"] = {{"maxLength", 20}, {"hint", {1, 2}}};
  auto a = add_field(id, rules);
  EXPECT_EQ(a["validationRules"], rules["validationRules"]);
  // Position 0 also shows that none of the refused bodies above left a field behind.
  EXPECT_EQ(a["sortOrder"], 0);
  EXPECT_EQ(call("POST", "/esports/v1/packages/" + id + "/fields", field("a", "TEXT")).status, 409);
  auto b = add_field(id, field("b", "IMAGE"));
  auto c = add_field(id, field("c", "TEXT"));
  // a, b and c take positions 0, 1 and 2; the refused second "a" used up none.
  EXPECT_EQ(c["sortOrder"], 2);

  std::string path = "/esports/v1/packages/" + id + "/fields/reorder";
  auto item = [](const json& f, int order) {
    return json{{"fieldId", f["documentId"]}, {"sortOrder", order}};
  };
  // The first list leaves out b; the second has three items but names a twice. Both must be
  // refused whole, as a partial order would leave b without a decided place.
  EXPECT_EQ(call("POST", path, {{"items", {item(c, 0), item(a, 1)}}}).status, 400);
  EXPECT_EQ(call("POST", path, {{"items", {item(c, 0), item(a, 1), item(a, 2)}}}).status, 400);
  auto moved = call("POST", path, {{"items", {item(c, 0), item(a, 1), item(b, 2)}}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  // The listing itself must follow the new positions, so the keys are read back in the order the
  // server returns them.
  std::vector<std::string> keys;
  for (const auto& f : data(call("GET", "/esports/v1/packages/" + id + "/fields")))
    keys.push_back(f["fieldKey"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "a", "b"}));

  std::string field_path = "/esports/v1/package-fields/" + a["documentId"].get<std::string>();
  // The reason here is only spaces, which counts as no reason.
  EXPECT_EQ(call("POST", field_path + "/status", {{"status", "DISABLED"}, {"reason", "  "}}).status,
            400);
  auto off = call("POST", field_path + "/status", {{"status", "DISABLED"}, {"reason", "暂停收集"}});
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(data(off)["status"], "DISABLED");
  // field() sets no sortOrder, so this edit leaves the position out. The reorder put a at 1, and
  // the edit must keep that and not return it to 0.
  auto renamed = field("a", "TEXT");
  renamed["label"] = "新名称";
  auto edited = call("PATCH", field_path, renamed);
  ASSERT_EQ(edited.status, 200) << edited.body;
  EXPECT_EQ(data(edited)["label"], "新名称");
  EXPECT_EQ(data(edited)["sortOrder"], 1) << "an edit without a position keeps it";
  // The key of a stored field cannot change, although "renamed_key" is well formed.
  EXPECT_EQ(call("PATCH", field_path, field("renamed_key", "TEXT")).status, 400);
}

// A data folder from before packages stood on their own keeps every package, with its one
// game and service type as bindings.
TEST(PackageSchema, APackageOfOneGameAndTypeKeepsThemAsBindings) {
  std::string dir = make_temp_dir();
  auto db = Database::open(dir + "/db.sqlite3");
  ASSERT_TRUE(db);
  // Both current schemas are built first so that games and service_types exist; only the package
  // tables are then replaced by the older shape.
  ASSERT_TRUE(create_schema(**db));
  ASSERT_TRUE(catalogue::create_schema(**db));
  // The older table keeps one game and one service type in the package row itself. Two rows cover
  // both cases: PK1 with game 7 and type 3, and PK2 with no game, which the nullable column
  // allows. PK1's config_version of 4 shows whether versions survive.
  ASSERT_TRUE((*db)->exec(R"sql(
DROP TABLE package_fields; DROP TABLE package_games; DROP TABLE package_attributes;
DROP TABLE package_service_types; DROP TABLE packages;
CREATE TABLE packages (
  id INTEGER PRIMARY KEY, document_id TEXT NOT NULL UNIQUE, code TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, game_id INTEGER REFERENCES games(id) ON DELETE SET NULL,
  service_type_id INTEGER NOT NULL REFERENCES service_types(id), status TEXT NOT NULL,
  base_price_minor TEXT NOT NULL, config_version INTEGER NOT NULL DEFAULT 1,
  version INTEGER NOT NULL DEFAULT 1, sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO games(id, document_id, code, name, status, created_at, updated_at)
  VALUES(7, 'g7', 'game-7', '游戏', 'ENABLED', 0, 0);
INSERT INTO service_types(id, document_id, code, name, status, created_at, updated_at)
  VALUES(3, 't3', 'type-3', '类型', 'ENABLED', 0, 0);
INSERT INTO packages(id, document_id, code, name, game_id, service_type_id, status,
                     base_price_minor, config_version, created_at, updated_at)
  VALUES(1, 'p1', 'PK1', '旧套餐', 7, 3, 'ENABLED', '9900', 4, 0, 0),
        (2, 'p2', 'PK2', '无游戏', NULL, 3, 'DISABLED', '100', 1, 0, 0);
)sql"));
  // The same call that builds a new database must recognise the older table and convert it.
  auto migrated = catalogue::create_schema(**db);
  ASSERT_TRUE(migrated) << migrated.error();
  std::vector<std::string> seen;
  {
    // Joins each package into one text of code, price, version, games and types, so PK1 reads
    // "PK1:9900:4:7:3". In SQL, joining with NULL gives NULL, hence the "-" for a package without
    // games; types need no such fallback because the old column was NOT NULL. The enclosing block
    // ends the statement before the database is closed.
    auto rows = (*db)->prepare(
        "SELECT p.code || ':' || p.base_price_minor || ':' || p.config_version || ':' || "
        "COALESCE((SELECT group_concat(game_id) FROM package_games WHERE package_id = p.id), '-') "
        "|| ':' || (SELECT group_concat(service_type_id) FROM package_service_types WHERE "
        "package_id = p.id) FROM packages p ORDER BY p.id");
    ASSERT_TRUE(rows);
    while (rows->step())
      seen.push_back(rows->text_at(0));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"PK1:9900:4:7:3", "PK2:100:1:-:3"}));
  // A second start finds the new shape and leaves it alone.
  EXPECT_TRUE(catalogue::create_schema(**db));
  // Resets the owned database, closing it before its folder is removed.
  db->reset();
  remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server::testing
