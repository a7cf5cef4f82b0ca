// Games, attribute trees and service types over HTTP against the real server.
#include <functional>

#include <gtest/gtest.h>

#include "crypto.h"
#include "database.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using nlohmann::json;

// Drives the catalogue's HTTP API against one server process that the whole suite shares.
// SetUpTestSuite starts it and logs in twice, and the tests then send requests with the admin's or
// the auditor's token. They all write to the same seeded database, so each creates games and types
// under codes of its own, and what one test leaves behind is visible to the next. The demo listing
// test reads games by position, so it has to run before the tests that add or delete games, which
// the declaration order gives.
class CatalogueApiTest : public ::testing::Test {
 protected:
  // Runs once before the first test. If the server does not start, server_ stays null and the
  // logins, which need its port, are skipped; SetUp then fails each test before it can use the
  // null pointer.
  static void SetUpTestSuite() {
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    EncryptingClient client(server_->port());
    admin_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // The auditor's password is looked up in the server's data directory, so this has to follow
    // the start.
    std::string auditor_password = demo_account_password(server_->data_dir(), "auditor@quvo.local");
    auditor_ = login(client, "auditor@quvo.local", auditor_password).json()["data"]["token"];
  }
  // release() gave up the smart pointer's ownership, so the process is deleted by hand here.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // The default token is read at each call, not when the class is defined, so it is the one
  // SetUpTestSuite stored. A null body is sent as an empty string, while json::object() goes out
  // as "{}".
  static TestResponse call(const std::string& method, const std::string& target,
                           const json& body = nullptr, const std::string& token = admin_) {
    Headers headers = bearer(token);
    // A fresh key for each write keeps two equal bodies two separate requests. The stale-save
    // check sends the same batch twice, and under one key the repeat could be answered as a replay
    // of the first.
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  static json data(const TestResponse& reply) { return reply.json()["data"]; }

  // Creates a game through the API with the admin token and returns its record. The game starts
  // disabled with an empty tree at version 1, so the first save() on it passes 1. The sortOrder of
  // 5 equals that of game-006, and a code such as "enable-check" sorts before it, which moves
  // game-007 away from index 6 of the list.
  static json create_game(const std::string& code) {
    auto reply = call("POST", "/esports/v1/games",
                      {{"code", code},
                       {"name", "测试游戏 " + code},
                       {"intro", nullptr},
                       {"featured", false},
                       {"sortOrder", 5}});
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(reply.status, 201) << reply.body;
    return data(reply);
  }
  // Creates a service type, which starts enabled. game_ids attaches it to whole games and
  // attribute_ids binds it to single tree nodes; a binding also moves the version of that node's
  // tree on by one.
  static json create_type(const std::string& code, const json& game_ids = json::array(),
                          const json& attribute_ids = json::array()) {
    auto reply = call("POST", "/esports/v1/service-types",
                      {{"code", code},
                       {"name", "类型 " + code},
                       {"intro", nullptr},
                       {"sortOrder", 0},
                       {"gameIds", game_ids},
                       {"attributeIds", attribute_ids}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    return data(reply);
  }
  // Builds one node of a batch. minSelections, maxSelections and metadata are left out on purpose:
  // the tree test relies on that to show that absent fields keep their stored values.
  static json node(const std::string& key, const std::string& code,
                   std::initializer_list<json> children = {}) {
    json n = {{"code", code},
              {"name", "属性 " + code},
              {"description", nullptr},
              {"iconFileId", nullptr},
              {"assetFileIds", json::array()},
              {"selectionMode", "SINGLE"},
              {"requiredOnCustomOrder", false},
              {"matchingBehavior", "INFORMATIONAL"},
              {"status", "ENABLED"},
              {"sortOrder", 0},
              {"serviceTypeIds", json::array()},
              {"options", json::array()},
              {"children", list(children)}};
    // The key's prefix decides whether the node is new or stored: new_key() gives "attribute-..."
    // and is sent as clientKey, anything else as documentId. A stored id is a UUID of hex digits,
    // so it cannot start with that prefix.
    n[key.starts_with("attribute-") ? "clientKey" : "documentId"] = key;
    return n;
  }
  static std::string new_key() { return "attribute-" + crypto::uuid_v4(); }
  static std::string tree_path(const json& game) {
    return "/esports/v1/games/" + game["documentId"].get<std::string>() + "/attribute-tree";
  }
  // A list, even of one (a braced json of one element would be that element).
  static json list(std::initializer_list<json> items) {
    json out = json::array();
    for (const auto& item : items)
      out.push_back(item);
    return out;
  }
  // Sends the whole tree, not a difference: a stored node left out of `nodes` gets the batch
  // refused. `version` is the configVersion the caller last saw, and each accepted save raises it
  // by one.
  static TestResponse save(const json& game, int64_t version, std::initializer_list<json> nodes) {
    return call(
        "POST", tree_path(game) + "/batch",
        {{"expectedVersion", version}, {"nodes", list(nodes)}, {"optionLinks", json::array()}});
  }

  static ServerProcess* server_;
  static std::string admin_;
  static std::string auditor_;
};
ServerProcess* CatalogueApiTest::server_ = nullptr;
std::string CatalogueApiTest::admin_;
std::string CatalogueApiTest::auditor_;

// Needs the untouched demo data: index 6 is game-007 only while game-002 still exists and no other
// test has added a game that sorts before it.
TEST_F(CatalogueApiTest, TheDemoCatalogueListsPastOneHundredGamesWithTheirSummaries) {
  auto first = call("GET", "/esports/v1/games?page=1&pageSize=100");
  ASSERT_EQ(first.status, 200) << first.body;
  auto meta = first.json()["meta"];
  EXPECT_GT(meta["total"].get<int>(), 100);
  // The seed makes 36 names in 3 editions, 108 games, so pages of 100 give two; games added by
  // other tests do not change that until the total passes 200.
  EXPECT_EQ(meta["pageCount"], 2);
  json games = data(first);
  ASSERT_EQ(games.size(), 100u);
  // Sorted by sortOrder, then code: the six games the orders name come first.
  EXPECT_EQ(games[0]["code"], "game-001");
  EXPECT_EQ(games[0]["name"], "王者荣耀");
  // The 500-node tree is summarised in pre-order: a root, then its first child.
  const json& big = games[6];
  ASSERT_EQ(big["extraAttributes"].size(), 500u);
  auto tree = data(call("GET", tree_path(big)));
  // Index 1 tells pre-order from level order: level by level it would be the second root, not the
  // first root's child.
  EXPECT_EQ(big["extraAttributes"][1]["documentId"], tree["nodes"][0]["children"][0]["documentId"]);
  EXPECT_EQ(big["extraAttributes"][2]["documentId"],
            tree["nodes"][0]["children"][0]["children"][0]["documentId"]);
  EXPECT_EQ(big["extraAttributes"][50]["documentId"], tree["nodes"][1]["documentId"])
      << "a root, its 7 children and their 42, then the next root";

  // The seed draws icons for every game but every seventh, and pictures for some nodes.
  std::string icon = games[0]["iconUrl"];
  // The icon link is absolute, so it is cut from "/esports" on and asked of the test's own port.
  // No token is sent, so the picture has to load without one.
  auto picture = http_request(server_->port(), "GET", icon.substr(icon.find("/esports")));
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("content-type"), "image/png");
  EXPECT_TRUE(big["iconUrl"].is_null()) << "game-007 shows the placeholder";
  int with_icon = 0, with_assets = 0;
  // A std::function, because the lambda has to call itself for the children.
  std::function<void(const json&)> walk = [&](const json& nodes) {
    for (const auto& n : nodes) {
      // A node without an icon lacks the key altogether, so contains() is the test; the bool adds
      // 0 or 1. By the seed's rules every fourth of the 500 nodes has an icon and every ninth has
      // two assets.
      with_icon += n.contains("icon");
      with_assets += n["assets"].size() == 2;
      walk(n["children"]);
    }
  };
  walk(tree["nodes"]);
  EXPECT_GT(with_icon, 0);
  EXPECT_GT(with_assets, 0);

  // The keyword matches the code ignoring case; the status filter applies.
  auto found = call("GET", "/esports/v1/games?keyword=GAME-007&status=ENABLED");
  ASSERT_EQ(found.status, 200);
  ASSERT_EQ(data(found).size(), 1u);
  EXPECT_EQ(data(found)[0]["code"], "game-007");
  // An unknown status is refused, not treated as a filter that matches nothing.
  EXPECT_EQ(call("GET", "/esports/v1/games?status=ON").status, 400);
}

TEST_F(CatalogueApiTest, AGameStartsDisabledAndIsEnabledOnlyWithAnEnabledType) {
  // The mixed case is deliberate: the code comes back in lower case, and the second create below
  // uses that form to hit the duplicate check.
  json game = create_game("Enable-Check");
  EXPECT_EQ(game["code"], "enable-check");
  EXPECT_EQ(game["status"], "DISABLED");
  std::string path = "/esports/v1/games/" + game["documentId"].get<std::string>();
  EXPECT_EQ(call("POST", "/esports/v1/games",
                 {{"code", "enable-check"}, {"name", "重复"}, {"sortOrder", 0}})
                .json()["error"]["code"],
            "CATALOG_GAME_CODE_EXISTS");
  // A game's code cannot be changed by PATCH; the icon test below sends the unchanged code and is
  // accepted.
  auto recoded = call("PATCH", path, {{"code", "other-code"}, {"name", "改名"}, {"sortOrder", 0}});
  EXPECT_EQ(recoded.status, 400);

  auto refused = call("POST", path + "/status", {{"status", "ENABLED"}, {"reason", "上线"}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json()["error"]["code"], "CATALOG_GAME_NO_ENABLED_SERVICE_TYPE");

  // A type bound to one of the game's nodes is enough.
  auto saved = save(game, 1, {node(new_key(), "zone")});
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::string zone = data(saved)["nodes"][0]["documentId"];
  // The type is bound to the node alone, with no gameIds, so the game can only count it through
  // its tree.
  json type = create_type("enable-type", json::array(), list({zone}));
  EXPECT_EQ(type["status"], "ENABLED");
  auto enabled = call("POST", path + "/status", {{"status", "ENABLED"}, {"reason", "上线"}});
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  EXPECT_EQ(data(enabled)["status"], "ENABLED");
  EXPECT_EQ(data(enabled)["extraAttributes"].size(), 1u);

  // The type's attributeIds and the workbench edit the same pair, so binding through the
  // type moves the tree on: a workbench still holding version 2 would write the old pair back.
  auto tree = data(call("GET", tree_path(game)));
  EXPECT_EQ(tree["nodes"][0]["serviceTypes"][0]["code"], "enable-type");
  EXPECT_EQ(tree["configVersion"], 3);
  // node() sends an empty serviceTypeIds, so if this save got through it would drop the binding;
  // the last check shows that it is still there.
  auto stale = save(game, 2, {node(zone, "zone")});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(data(call("GET", tree_path(game)))["nodes"][0]["serviceTypes"].size(), 1u);
}

// The version goes from 1 to 2 with the first save and to 3 with the second; all the refused
// batches after that have to leave it at 3.
TEST_F(CatalogueApiTest, TreeSavesAreWholeVersionedAndRefusedWhenStaleOrIncomplete) {
  json game = create_game("tree-check");
  auto empty = call("GET", tree_path(game));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(data(empty),
            json({{"configVersion", 1}, {"nodes", json::array()}, {"optionLinks", json::array()}}));

  json root = node(new_key(), "zone_beacon", {node(new_key(), "map_aerospace")});
  // These three fields are not set by node(), so they are stored here once and then left out of
  // the second save.
  root["minSelections"] = 1;
  root["maxSelections"] = 2;
  root["metadata"] = {{"badge", "hot"}};
  auto first = save(game, 1, {root});
  ASSERT_EQ(first.status, 200) << first.body;
  json tree = data(first);
  EXPECT_EQ(tree["configVersion"], 2);
  std::string root_id = tree["nodes"][0]["documentId"];
  std::string child_id = tree["nodes"][0]["children"][0]["documentId"];

  // The console's edited node comes without min/max/metadata: the stored values stay.
  json edited = node(root_id, "zone_beacon", {node(child_id, "map_aerospace")});
  edited["name"] = "烽火地带";
  auto second = save(game, 2, {edited});
  ASSERT_EQ(second.status, 200) << second.body;
  json kept = data(second)["nodes"][0];
  EXPECT_EQ(kept["name"], "烽火地带");
  EXPECT_EQ(kept["minSelections"], 1);
  EXPECT_EQ(kept["maxSelections"], 2);
  EXPECT_EQ(kept["metadata"], json({{"badge", "hot"}}));

  // Stale, incomplete and duplicate-code batches change nothing.
  auto stale = save(game, 2, {edited});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["message"], "属性树已被其他管理员修改，请刷新属性树后重试");
  // Version 3 is current, so what gets this refused is the missing child and not the version.
  auto missing = save(game, 3, {node(root_id, "zone_beacon")});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.json()["error"]["details"]["errors"][0]["path"][0], "nodes");
  // The stored map_aerospace is a child and the new one a root, so codes have to be unique in the
  // whole tree and not just among siblings.
  auto duplicate = save(game, 3, {edited, node(new_key(), "map_aerospace")});
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.json()["error"]["message"], "属性编码已存在");
  auto unknown_type = edited;
  // A well-formed id that belongs to no service type.
  unknown_type["serviceTypeIds"] = list({"00000000-0000-4000-8000-000000000000"});
  EXPECT_EQ(save(game, 3, {unknown_type}).status, 400);
  auto after = data(call("GET", tree_path(game)));
  EXPECT_EQ(after["configVersion"], 3);
  EXPECT_EQ(after["nodes"].size(), 1u);
  EXPECT_EQ(after["nodes"][0]["children"].size(), 1u);
}

// The tree as a workbench sends it back: every node with its id and all its fields.
json as_input(const json& node, bool root) {
  json input = {{"documentId", node["documentId"]},
                {"code", node["code"]},
                {"name", node["name"]},
                {"description", node["description"]},
                {"iconFileId", node.contains("icon") ? node["icon"]["documentId"] : json()},
                {"assetFileIds", json::array()},
                {"selectionMode", node["selectionMode"]},
                {"requiredOnCustomOrder", node["requiredOnCustomOrder"]},
                {"matchingBehavior", node["matchingBehavior"]},
                {"minSelections", node["minSelections"]},
                {"maxSelections", node["maxSelections"]},
                {"metadata", node["metadata"]},
                {"status", node["status"]},
                {"sortOrder", node["sortOrder"]},
                {"moveToRoot", root},
                {"serviceTypeIds", json::array()},
                {"options", json::array()},
                {"children", json::array()}};
  for (const auto& asset : node["assets"])
    input["assetFileIds"].push_back(asset["documentId"]);
  for (const auto& type : node["serviceTypes"])
    input["serviceTypeIds"].push_back(type["documentId"]);
  // An option keeps its own id and fields, but its icon and assets are replaced by null and an
  // empty list. The options in this test have no pictures, so nothing is lost.
  for (const auto& option : node["options"]) {
    json copy = option;
    copy.erase("icon");
    copy.erase("assets");
    copy["iconFileId"] = nullptr;
    copy["assetFileIds"] = json::array();
    input["options"].push_back(copy);
  }
  for (const auto& child : node["children"])
    input["children"].push_back(as_input(child, false));
  return input;
}

// A save writes only the nodes it changes; whatever a node's change is, it must be kept.
TEST_F(CatalogueApiTest, EveryKindOfChangeToANodeSentBackIsKept) {
  json game = create_game("change-check");
  json root_a = node(new_key(), "zone_a", {node(new_key(), "map_b")});
  // list() is needed because a braced json with a single element would become that element and not
  // an array.
  root_a["options"] = list({{{"code", "day"},
                             {"name", "白天"},
                             {"description", nullptr},
                             {"iconFileId", nullptr},
                             {"assetFileIds", json::array()},
                             {"metadata", nullptr},
                             {"status", "ENABLED"},
                             {"sortOrder", 0}}});
  auto first = save(game, 1, {root_a, node(new_key(), "zone_c")});
  ASSERT_EQ(first.status, 200) << first.body;
  json type = create_type("change-type");
  // Searches depth first and returns a copy of the first node with the code, or null when there is
  // none, so a check finds a node wherever it has moved.
  auto by_code = [](const json& nodes, const std::string& code) {
    std::function<json(const json&)> find = [&](const json& list) -> json {
      for (const auto& n : list) {
        if (n["code"] == code)
          return n;
        if (json hit = find(n["children"]); !hit.is_null())
          return hit;
      }
      return nullptr;
    };
    return find(nodes);
  };
  // `change` edits the batch input before the save; `check` looks at the nodes read back after it.
  struct Case {
    const char* name;
    std::function<void(json& roots)> change;
    std::function<void(const json& tree)> check;
  };
  // The cases build on each other, so their order matters. The first needs map_b still under
  // zone_a; the fourth moves it to zone_c; the fifth then swaps the roots. Both roots have
  // sortOrder 0, so there the order in the array alone decides the result.
  const Case cases[] = {
      {"a type bound to an unchanged child",
       [&](json& roots) { roots[0]["children"][0]["serviceTypeIds"] = list({type["documentId"]}); },
       [&](const json& tree) {
         EXPECT_EQ(by_code(tree, "map_b")["serviceTypes"][0]["code"], "change-type");
       }},
      {"an option renamed", [](json& roots) { roots[0]["options"][0]["name"] = "夜晚"; },
       [&](const json& tree) { EXPECT_EQ(by_code(tree, "zone_a")["options"][0]["name"], "夜晚"); }},
      {"metadata alone",
       [](json& roots) {
         roots[1]["metadata"] = {{"badge", "new"}};
       },
       [&](const json& tree) {
         EXPECT_EQ(by_code(tree, "zone_c")["metadata"], json({{"badge", "new"}}));
       }},
      {"a child moved to another root",
       [](json& roots) {
         // Copied before the old list is emptied, and with its documentId, so the batch names the
         // node once and the server sees a move and not a delete and a create.
         roots[1]["children"].push_back(roots[0]["children"][0]);
         roots[0]["children"] = json::array();
       },
       [&](const json& tree) {
         EXPECT_EQ(tree[0]["children"], json::array());
         EXPECT_EQ(tree[1]["children"][0]["code"], "map_b");
       }},
      {"roots swapped", [](json& roots) { std::swap(roots[0], roots[1]); },
       [&](const json& tree) { EXPECT_EQ(tree[0]["code"], "zone_c"); }},
      {"nothing", [](json&) {}, [&](const json& tree) { EXPECT_EQ(tree.size(), 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json tree = data(call("GET", tree_path(game)));
    json roots = json::array();
    for (const auto& root : tree["nodes"])
      roots.push_back(as_input(root, true));
    c.change(roots);
    auto saved = call("POST", tree_path(game) + "/batch",
                      {{"expectedVersion", tree["configVersion"]},
                       {"nodes", roots},
                       {"optionLinks", json::array()}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    // Holds for the "nothing" case too: an accepted batch raises the version even when it changes
    // no node.
    EXPECT_EQ(data(saved)["configVersion"], tree["configVersion"].get<int>() + 1);
    // Checks a fresh read and not the save's reply, so the change has to have been stored.
    c.check(data(call("GET", tree_path(game)))["nodes"]);
  }
}

// The tree reply is written as text: every character a text may hold comes back as saved.
TEST_F(CatalogueApiTest, TreeTextsComeBackAsTheyWereSaved) {
  json game = create_game("text-check");
  // Quotes, backslashes and characters below 0x20 must be escaped in JSON, while the emoji needs
  // four bytes in UTF-8. The space after \x1f ends the hex escape.
  const std::string tricky = "引号\"反斜杠\\斜杠/换行\n回车\r制表\t控制\x01\x1f 😀 </script>";
  json root = node(new_key(), "zone");
  root["name"] = tricky;
  root["description"] = tricky;
  // The mixed list checks that an integer, a fraction, null and a boolean keep their JSON types
  // and are not turned into text.
  root["metadata"] = {{"note", tricky}, {"list", {1, 2.5, nullptr, true}}};
  root["options"] = list({{{"code", "day"},
                           {"name", tricky},
                           {"description", tricky},
                           {"iconFileId", nullptr},
                           {"assetFileIds", json::array()},
                           {"metadata", {{"k", tricky}}},
                           {"status", "ENABLED"},
                           {"sortOrder", 0}}});
  auto saved = save(game, 1, {root});
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Checks both the save's own reply and a later read, since each has to return the texts
  // unchanged.
  for (const json& tree : {data(saved), data(call("GET", tree_path(game)))}) {
    const json& back = tree["nodes"][0];
    EXPECT_EQ(back["name"], tricky);
    EXPECT_EQ(back["description"], tricky);
    EXPECT_EQ(back["metadata"], root["metadata"]);
    EXPECT_EQ(back["options"][0]["name"], tricky);
    EXPECT_EQ(back["options"][0]["description"], tricky);
    EXPECT_EQ(back["options"][0]["metadata"], json({{"k", tricky}}));
    // `back` is const, and reading an absent key of a const json is not allowed, so this relies on
    // options carrying an explicit null icon, where nodes leave the key out.
    EXPECT_TRUE(back["options"][0]["icon"].is_null());
    EXPECT_EQ(back["children"], json::array());
  }
}

TEST_F(CatalogueApiTest, DeletesAreRefusedWhileSomethingDependsAndCountTheReferences) {
  json game = create_game("delete-check");
  auto saved = save(game, 1, {node(new_key(), "zone", {node(new_key(), "map")})});
  ASSERT_EQ(saved.status, 200) << saved.body;
  std::string zone = data(saved)["nodes"][0]["documentId"];
  std::string map = data(saved)["nodes"][0]["children"][0]["documentId"];
  // Attached to the game and bound to the child, not the root, so that deleting the root has to
  // look through its whole subtree.
  json type = create_type("delete-type", list({game["documentId"]}), list({map}));
  std::string type_path = "/esports/v1/service-types/" + type["documentId"].get<std::string>();

  // A type bound to a node of the subtree keeps the root from going.
  std::string attribute_path =
      "/esports/v1/games/" + game["documentId"].get<std::string>() + "/attributes/" + zone;
  auto blocked = call("DELETE", attribute_path, {{"reason", "清理旧的模式结构"}});
  EXPECT_EQ(blocked.status, 409);
  EXPECT_EQ(blocked.json()["error"]["code"], "CATALOG_ATTRIBUTE_IN_USE");
  auto in_use = call("DELETE", type_path, {{"reason", "不再提供该服务"}});
  EXPECT_EQ(in_use.status, 409);
  EXPECT_EQ(in_use.json()["error"]["details"],
            json({{"games", 1}, {"attributes", 1}, {"packages", 0}}));

  // Unbound, the subtree goes, and the tree's version moves on.
  auto unbound = call("PATCH", type_path,
                      {{"code", "delete-type"},
                       {"name", "类型"},
                       {"sortOrder", 0},
                       {"gameIds", list({game["documentId"]})},
                       {"attributeIds", json::array()}});
  ASSERT_EQ(unbound.status, 200) << unbound.body;
  // The two-character reason is refused before anything is removed, so the same delete with a
  // longer reason still finds the subtree.
  EXPECT_EQ(call("DELETE", attribute_path, {{"reason", "太短"}}).status, 400);
  auto removed = call("DELETE", attribute_path, {{"reason", "清理旧的模式结构"}});
  ASSERT_EQ(removed.status, 200) << removed.body;
  auto tree = data(call("GET", tree_path(game)));
  EXPECT_EQ(tree["nodes"], json::array());
  // Saved (2), bound by the type (3), unbound (4), the subtree deleted (5).
  EXPECT_EQ(tree["configVersion"], 5);

  // Deleting the game takes its tree and attachments and leaves the type.
  std::string game_path = "/esports/v1/games/" + game["documentId"].get<std::string>();
  // The type is still attached to the game here: an attachment does not block the game's deletion,
  // it goes with the game.
  ASSERT_EQ(call("DELETE", game_path, {{"reason", "测试游戏下线"}}).status, 200);
  EXPECT_EQ(call("GET", tree_path(game)).status, 404);
  auto type_after = data(call("GET", "/esports/v1/service-types?keyword=delete-type"));
  ASSERT_EQ(type_after.size(), 1u);
  EXPECT_EQ(type_after[0]["games"], json::array());
  // The delete refused above now passes, since no game or attribute refers to the type any more.
  EXPECT_EQ(call("DELETE", type_path, {{"reason", "不再提供该服务"}}).status, 200);
}

// Removes a seeded game for the rest of the suite, which is why the listing test must come
// earlier. The package list is taken from the reply read before the delete.
TEST_F(CatalogueApiTest, DeletingADemoGameKeepsItsPackages) {
  auto games = data(call("GET", "/esports/v1/games?keyword=game-002"));
  ASSERT_EQ(games.size(), 1u);
  ASSERT_FALSE(games[0]["packages"].empty());
  auto deleted = call("DELETE", "/esports/v1/games/" + games[0]["documentId"].get<std::string>(),
                      {{"reason", "演示数据清理"}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  // Opens the server's own database file to look at the binding rows directly.
  auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  for (const auto& package : games[0]["packages"]) {
    // One query answers two questions: a row comes back only if the package still exists, and its
    // column counts the package's bindings to games that are gone.
    auto kept = (*db)->prepare(
        "SELECT (SELECT COUNT(*) FROM package_games b WHERE b.package_id = p.id AND b.game_id NOT "
        "IN (SELECT id FROM games)) FROM packages p WHERE p.document_id = ?1");
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->bind(1, package["documentId"].get<std::string>()).step()) << package;
    EXPECT_EQ(kept->int_at(0), 0) << "a binding to the deleted game is left behind";
  }
}

TEST_F(CatalogueApiTest, AttributeImagesAreJudgedByTheirBytes) {
  // Both uploads claim image/png and a .png name, so only the bytes can make the difference. The
  // request is built by hand because call() sends its body as JSON.
  auto upload = [&](const std::string& bytes) {
    std::string body =
        "--B0undary\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\n"
        "GAME_ATTRIBUTE_ASSET\r\n--B0undary\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"icon.png\"\r\nContent-Type: image/png\r\n\r\n" +
        bytes + "\r\n--B0undary--\r\n";
    Headers headers = bearer(admin_);
    headers.emplace_back("Content-Type", "multipart/form-data; boundary=B0undary");
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), "POST", "/esports/v1/games/attribute-assets/images",
                        headers, body);
  };
  auto text = upload("just some text, not an image");
  EXPECT_EQ(text.status, 415);
  EXPECT_EQ(text.json()["error"]["code"], "FILE_TYPE_NOT_ALLOWED");
  // The length is given because the bytes contain zeros: without it the string would end after the
  // first 8 of the 16.
  auto png = upload(std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16));
  ASSERT_EQ(png.status, 201) << png.body;
  std::string file_id = data(png)["documentId"];
  EXPECT_TRUE(data(png)["url"].get<std::string>().find(file_id) != std::string::npos);

  // A node may name the stored image; the game's icon link then loads.
  json game = create_game("icon-check");
  json with_icon = node(new_key(), "zone");
  with_icon["iconFileId"] = file_id;
  with_icon["assetFileIds"] = list({file_id});
  auto saved = save(game, 1, {with_icon});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(data(saved)["nodes"][0]["icon"]["documentId"], file_id);
  auto patched =
      call("PATCH", "/esports/v1/games/" + game["documentId"].get<std::string>(),
           {{"code", "icon-check"}, {"name", "图标"}, {"sortOrder", 0}, {"iconFileId", file_id}});
  ASSERT_EQ(patched.status, 200) << patched.body;
  std::string url = data(patched)["iconUrl"];
  std::string origin = "http://127.0.0.1/";
  ASSERT_TRUE(url.starts_with(origin)) << url;
  // The origin's last character is the slash, so cutting one character less keeps the path's
  // leading slash. The request then goes to the test's own port.
  EXPECT_EQ(http_request(server_->port(), "GET", url.substr(origin.size() - 1)).status, 200);
}

TEST_F(CatalogueApiTest, CatalogReadAloneMayReadButNotWrite) {
  EXPECT_EQ(call("GET", "/esports/v1/games", nullptr, auditor_).status, 200);
  EXPECT_EQ(call("GET", "/esports/v1/service-types", nullptr, auditor_).status, 200);
  const std::string game = "/esports/v1/games/00000000-0000-4000-8000-000000000000";
  const std::string type = "/esports/v1/service-types/00000000-0000-4000-8000-000000000000";
  // The ids belong to nothing and the bodies below are empty objects, so a 403 for each write
  // means the permission is checked before the body or the record.
  const std::pair<const char*, std::string> writes[] = {
      {"POST", "/esports/v1/games"},
      {"PATCH", game},
      {"POST", game + "/status"},
      {"DELETE", game},
      {"POST", game + "/attribute-tree/batch"},
      {"DELETE", game + "/attributes/00000000-0000-4000-8000-000000000000"},
      {"POST", "/esports/v1/games/attribute-assets/images"},
      {"POST", "/esports/v1/service-types"},
      {"PATCH", type},
      {"POST", type + "/status"},
      {"DELETE", type},
  };
  for (const auto& [method, target] : writes) {
    SCOPED_TRACE(std::string(method) + " " + target);
    auto reply = call(method, target, json::object(), auditor_);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.json()["error"]["code"], "FORBIDDEN");
  }
}

}  // namespace
}  // namespace quvo::server::testing
