/*
 * Exercises the code shapes and read_tree_batch on JSON built in memory. The fixture holds a
 * stored tree of two nodes and builds request bodies around its root "zone", so a test varies only
 * zone's children or a few fields. The refusal table looks at the first error alone, which ties
 * its cases to the order in which the reader checks things.
 */
#include "catalogue/catalogue_rules.h"

#include <gtest/gtest.h>

namespace quvo::server::catalogue {
namespace {

TEST(CatalogueRulesTest, Codes) {
  struct Case {
    std::string code;
    bool catalog;
    bool attribute;
  };
  // Each row gives the expected catalogue result, then the attribute result. They differ for "a",
  // which is too short for a catalogue code, and for "zone_beacon", since only attribute codes
  // allow an underscore.
  const Case cases[] = {
      {"meng-gong", true, true},
      {"delta-force2", true, true},
      {"a", false, true},
      {"zone_beacon", false, true},
      {"1lol", false, false},
      {"Lol", false, false},
      {"two words", false, false},
      {"", false, false},
      {std::string(50, 'a'), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_catalog_code(c.code), c.catalog);
    EXPECT_EQ(is_attribute_code(c.code), c.attribute);
  }
  // Together with the 50-letter row above, these pin both upper bounds: 50 passes and 51 fails, 80
  // passes and 81 fails.
  EXPECT_FALSE(is_catalog_code(std::string(51, 'a')));
  EXPECT_TRUE(is_attribute_code(std::string(80, 'a')));
  EXPECT_FALSE(is_attribute_code(std::string(81, 'a')));
  EXPECT_TRUE(is_client_key("attribute-3f1c2b4a-9d8e-4f7a-b6c5-1a2b3c4d5e6f"));
  // One digit short, then a different prefix, then an underscore at index 8 where a dash must
  // stand.
  EXPECT_FALSE(is_client_key("attribute-3f1c2b4a-9d8e-4f7a-b6c5-1a2b3c4d5e6"));
  EXPECT_FALSE(is_client_key("node-3f1c2b4a-9d8e-4f7a-b6c5-1a2b3c4d5e6f"));
  EXPECT_FALSE(is_client_key("attribute-3f1c2b4a_9d8e-4f7a-b6c5-1a2b3c4d5e6f"));
}

// A stored tree of two nodes: "zone" (with one option) and its child "map".
class TreeBatchTest : public ::testing::Test {
 protected:
  // Only zone gets a range, metadata and an option, so when a batch shows those values without the
  // request sending them, they came from the stored tree.
  void SetUp() override {
    StoredNode zone;
    zone.code = "zone";
    zone.min_selections = 1;
    zone.max_selections = 3;
    zone.metadata = {{"color", "red"}};
    zone.option_ids = {"opt-1"};
    stored_.emplace("n-zone", zone);
    StoredNode map;
    map.code = "map";
    stored_.emplace("n-map", map);
  }

  // Sends no minSelections, maxSelections or metadata, so a stored node built here falls back to
  // its stored values. An id that starts with "attribute-" goes in as clientKey, any other as
  // documentId.
  static nlohmann::json node(const std::string& id, const std::string& code) {
    nlohmann::json n = {{"code", code},
                        {"name", "名称 " + code},
                        {"selectionMode", "SINGLE"},
                        {"matchingBehavior", "INFORMATIONAL"},
                        {"status", "ENABLED"},
                        {"sortOrder", 0},
                        {"children", nlohmann::json::array()}};
    if (id.starts_with("attribute-"))
      n["clientKey"] = id;
    else
      n["documentId"] = id;
    return n;
  }
  // `zone_children` as a list, even of one (a braced json of one element is that element).
  nlohmann::json body(std::initializer_list<nlohmann::json> zone_children) const {
    nlohmann::json zone = node("n-zone", "zone");
    zone["children"] = nlohmann::json::array();
    for (const auto& child : zone_children)
      zone["children"].push_back(child);
    nlohmann::json nodes = nlohmann::json::array();
    nodes.push_back(zone);
    return {{"expectedVersion", 1}, {"nodes", nodes}, {"optionLinks", nlohmann::json::array()}};
  }

  StoredTree stored_;
};

constexpr const char* kKeyA = "attribute-3f1c2b4a-9d8e-4f7a-b6c5-1a2b3c4d5e6f";
constexpr const char* kKeyB = "attribute-00000000-0000-4000-8000-000000000000";

TEST_F(TreeBatchTest, AWholeTreeWithANewChildIsReadAndKeepsWhatTheEditLeftOut) {
  // n-map has to be sent along, or check_complete would refuse the batch for the missing node. The
  // new child's code is in mixed case to cover the lower-casing.
  auto batch = read_tree_batch(body({node("n-map", "map"), node(kKeyA, "Map_2")}), stored_);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->roots.size(), 1u);
  const NodeInput& zone = batch->roots[0];
  // Absent min/max/metadata: the stored values stay.
  EXPECT_EQ(zone.min_selections, 1);
  EXPECT_EQ(zone.max_selections, 3);
  EXPECT_EQ(zone.metadata, nlohmann::json({{"color", "red"}}));
  ASSERT_EQ(zone.children.size(), 2u);
  EXPECT_EQ(zone.children[1].client_key, kKeyA);
  EXPECT_EQ(zone.children[1].code, "map_2");
  // zone, n-map and the new child: nested nodes count as well as roots.
  EXPECT_EQ(batch->node_count, 3u);

  // Sent values win, including an explicit empty metadata object.
  nlohmann::json changed = body({node("n-map", "map")});
  // An explicit 0 is not the same as an absent value, so it replaces the stored 1, while the
  // unsent maximum stays at 3.
  changed["nodes"][0]["minSelections"] = 0;
  changed["nodes"][0]["metadata"] = nlohmann::json::object();
  auto edited = read_tree_batch(changed, stored_);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->roots[0].min_selections, 0);
  EXPECT_EQ(edited->roots[0].max_selections, 3);
  EXPECT_EQ(edited->roots[0].metadata, nlohmann::json::object());
}

TEST_F(TreeBatchTest, RefusalsNameTheNode) {
  struct Case {
    const char* name;
    nlohmann::json body;
    int status;
    std::string path_member;  // the last member of the first error's path
  };
  nlohmann::json group_required = node(kKeyA, "grp");
  group_required["selectionMode"] = "GROUP";
  group_required["requiredOnCustomOrder"] = true;
  // Well-formed as a code, so the objection can only be that it differs from the stored "map".
  nlohmann::json renamed = node("n-map", "map-renamed");
  // The id and the key are each valid alone; the refusal comes from sending both.
  nlohmann::json both = node("n-map", "map");
  both["clientKey"] = kKeyA;
  // The second n-map in "repeated id" also repeats the code "map", yet 400 is expected because
  // field errors are returned before the duplicate code. In the last case a child takes its
  // parent's code, which shows that uniqueness spans levels.
  const Case cases[] = {
      {"missing stored node", body({}), 400, "nodes"},
      {"foreign id", body({node("n-map", "map"), node("n-other", "x")}), 400, "documentId"},
      {"repeated id", body({node("n-map", "map"), node("n-map", "map")}), 400, "documentId"},
      {"bad client key", body({node("n-map", "map"), node("attribute-1", "x")}), 400, "clientKey"},
      {"repeated client key", body({node("n-map", "map"), node(kKeyA, "x"), node(kKeyA, "y")}), 400,
       "clientKey"},
      {"id and client key", body({both}), 400, "clientKey"},
      {"group and required", body({node("n-map", "map"), group_required}), 400,
       "requiredOnCustomOrder"},
      {"code changed", body({renamed}), 400, "code"},
      {"code with a blank", body({node("n-map", "map"), node(kKeyA, "two words")}), 400, "code"},
      {"duplicate code", body({node("n-map", "map"), node(kKeyB, "zone")}), 409, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = read_tree_batch(c.body, stored_);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().status, c.status);
    // This reply carries the code in its details and is not checked for an errors list, so the
    // path check is skipped.
    if (c.status == 409) {
      EXPECT_EQ(batch.error().code, "CATALOG_ATTRIBUTE_CODE_EXISTS");
      EXPECT_EQ(batch.error().message, "属性编码已存在");
      EXPECT_EQ(batch.error().details["code"], "zone");
      continue;
    }
    // The walk adds errors in reading order, so the first one belongs to the problem the case is
    // about.
    const auto& path = batch.error().details["errors"][0]["path"];
    EXPECT_EQ(path.back(), c.path_member) << batch.error().details.dump();
  }
}

TEST_F(TreeBatchTest, OptionLinksMustNameKeptNodesOrOptions) {
  nlohmann::json ok = body({node("n-map", "map")});
  ok["nodes"][0]["options"] = nlohmann::json::array();
  // opt-1 must sit under zone, whose stored option_ids contain it; under n-map it would be
  // refused.
  ok["nodes"][0]["options"].push_back({{"documentId", "opt-1"},
                                       {"code", "o1"},
                                       {"name", "选项"},
                                       {"status", "ENABLED"},
                                       {"sortOrder", 0}});
  ok["optionLinks"] = nlohmann::json::array();
  // One link covers both member forms, a single id and a list of ids.
  ok["optionLinks"].push_back(
      {{"sourceOptionId", "opt-1"}, {"targetAttributeIds", nlohmann::json::array({"n-map"})}});
  auto kept = read_tree_batch(ok, stored_);
  ASSERT_TRUE(kept) << kept.error().details.dump();
  EXPECT_EQ(kept->option_links, ok["optionLinks"]);

  // Leaving an option out is allowed in itself and n-map is still sent, so the refusal can only
  // come from the link's sourceOptionId.
  nlohmann::json dropped = ok;
  dropped["nodes"][0]["options"] = nlohmann::json::array();  // opt-1 is removed by this save
  auto refused = read_tree_batch(dropped, stored_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().details["errors"][0]["path"][0], "optionLinks");
}

}  // namespace
}  // namespace quvo::server::catalogue
