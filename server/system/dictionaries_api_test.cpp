// Dictionary management over HTTP: the shared case fixture, item moves and versions, code-locked
// dictionaries and what the batch reader then offers.
#include <fstream>
#include <sstream>

#include "system/system_api_fixture.h"

namespace quvo::server::testing {
namespace {

// Reads and parses the whole case file on each call. If the file can't be opened the text stays
// empty and parse throws, so a wrong path fails the test instead of passing it with no cases run.
nlohmann::json cases() {
  std::ifstream in(QUVO_SYSTEM_VALIDATION_CASES);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// A JSON object text from members whose values are JSON texts, so a case can send literals
// such as 1e2 or 9007199254740993 exactly as written.
std::string object_text(const std::map<std::string, std::string>& members) {
  // The opening brace alone has size 1, so the comma goes in from the second member on. Names are
  // escaped by dump, but values are pasted unchecked and must already be valid JSON: sortOrder
  // mapped to 1e2 gives {"sortOrder":1e2}. Members come out in name order, as the map holds them.
  std::string out = "{";
  for (const auto& [name, value] : members)
    out += (out.size() > 1 ? "," : "") + nlohmann::json(name).dump() + ":" + value;
  return out + "}";
}

class DictionariesApiTest : public SystemApiTest {
 protected:
  // The dictionary's own counter, separate from the version each item carries. Adding, reordering
  // and editing the definition expect this one; a status move expects the item's.
  static int64_t version_of(const std::string& code) {
    return get("/esports/v1/dictionaries/" + code).json()["data"]["version"];
  }
  // Finds the item by scanning the dictionary's detail reply. An unknown value gives JSON null, so
  // a later comparison on one of its members fails the test instead of crashing it.
  static nlohmann::json item_of(const std::string& code, const std::string& value) {
    auto body = get("/esports/v1/dictionaries/" + code).json();
    for (auto& item : body["data"]["items"]) {
      if (item["value"] == value)
        return item;
    }
    return nullptr;
  }
  // Returns void because ASSERT_EQ needs that. A failed assertion leaves only this helper, so the
  // calling test still runs on without its dictionary.
  static void create_open(const std::string& code) {
    auto created = send("POST", "/esports/v1/dictionaries",
                        nlohmann::json{{"code", code},
                                       {"name", "测试字典"},
                                       {"audiences", {"ADMIN"}},
                                       {"sortOrder", 0},
                                       {"reason", "新建测试字典"}});
    ASSERT_EQ(created.status, 200) << created.body;
  }
  // Fetches the dictionary version just before sending, so several adds in a row don't go stale.
  // Each item gets sortOrder 10, and the reorder test relies on that tie.
  static TestResponse add_item(const std::string& code, const std::string& value,
                               const std::string& label = "测试项") {
    return send("POST", "/esports/v1/dictionaries/" + code + "/items",
                nlohmann::json{{"value", value},
                               {"label", label},
                               {"extra", nlohmann::json::object()},
                               {"sortOrder", 10},
                               {"expectedVersion", version_of(code)},
                               {"reason", "新增测试字典项"}});
  }
  // The caller passes the item's version, not the dictionary's, which lets a test send an outdated
  // one on purpose.
  static TestResponse set_status(const std::string& code, const std::string& value,
                                 const std::string& status, int64_t version) {
    return send(
        "POST", "/esports/v1/dictionaries/" + code + "/items/" + value + "/status",
        nlohmann::json{
            {"status", status}, {"expectedVersion", version}, {"reason", "调整字典项状态"}});
  }
  // Asks for one code, so the first entry is the whole answer. On any status but 200 it returns
  // the full error body, and callers then read its "error" member.
  static nlohmann::json batch(const std::string& code) {
    auto reply = get("/admin/business-semantics/v1/dictionaries?codes=" + code);
    return reply.status == 200 ? reply.json()["data"]["dictionaries"][0] : reply.json();
  }
};

TEST_F(DictionariesApiTest, TheSharedCasesAreRefusedNamingTheirField) {
  auto fixture = cases();
  int n = 0;
  for (const auto& c : fixture["dictionary"]) {
    // A complete, acceptable body that each case then changes, so a refusal comes from the case's
    // own fields. The counter gives CASE_0, CASE_1 and so on, which keeps accepted cases from
    // colliding unless a case sets its own code.
    std::map<std::string, std::string> body = {
        {"code", nlohmann::json("CASE_" + std::to_string(n++)).dump()},
        {"name", R"("案例字典")"},
        {"audiences", R"(["ADMIN"])"},
        {"sortOrder", "0"},
        {"reason", R"("验证字段规则")"}};
    for (const auto& [field, value] : c["draft"].items()) {
      if (field == "sortOrder")
        continue;  // sent only as the case's own literal
      body[field] = value.dump();
    }
    // Server literals are strings that hold JSON text, so they are unwrapped and not dumped;
    // dumping would send "1e2" in quotes, not the number. They are applied last and win over a
    // draft value for the same field.
    if (c.contains("server")) {
      for (const auto& [field, literal] : c["server"].items())
        body[field] = literal.get<std::string>();
    }
    auto reply = send("POST", "/esports/v1/dictionaries", object_text(body));
    // A null field marks a case that must be accepted. Otherwise the reply has to carry the case's
    // exact message under that very field.
    if (c["field"].is_null()) {
      EXPECT_EQ(reply.status, 200) << c["case"] << reply.body;
    } else {
      EXPECT_EQ(field_message(reply, c["field"]), c["message"]) << c["case"] << reply.body;
    }
  }

  create_open("CASE_ITEMS");
  n = 0;
  for (const auto& c : fixture["item"]) {
    // All item cases share one dictionary, so its version is read again for each of them; an
    // accepted item may have changed it.
    std::map<std::string, std::string> body = {
        {"value", nlohmann::json("ITEM_" + std::to_string(n++)).dump()},
        {"label", R"("案例项")"},
        {"sortOrder", "0"},
        {"expectedVersion", std::to_string(version_of("CASE_ITEMS"))},
        {"reason", R"("验证字段规则")"}};
    for (const auto& [field, value] : c["draft"].items()) {
      // The console sends the extra text parsed, so the literal goes in as written.
      body[field] = field == "extra" ? value.get<std::string>() : value.dump();
    }
    if (c.contains("server")) {
      for (const auto& [field, literal] : c["server"].items())
        body[field] = literal.get<std::string>();
    }
    auto reply = send("POST", "/esports/v1/dictionaries/CASE_ITEMS/items", object_text(body));
    if (c["field"].is_null()) {
      EXPECT_EQ(reply.status, 200) << c["case"] << reply.body;
    } else {
      EXPECT_EQ(field_message(reply, c["field"]), c["message"]) << c["case"] << reply.body;
    }
  }
  // Upper-cased on the way in, as the console shows it.
  EXPECT_EQ(item_of("CASE_ITEMS", "LOWER_COLOR")["color"], "#3B82F6");
  EXPECT_EQ(get("/esports/v1/dictionaries/GAME_REGION").status, 200);

  // The lower-case keyword has to match the upper-case code. The same keyword under SYSTEM must
  // then find nothing, which shows that the two filters apply together.
  auto found = get("/esports/v1/dictionaries?keyword=game_reg&source=CUSTOM").json();
  ASSERT_EQ(found["data"].size(), 1u) << found;
  EXPECT_EQ(found["data"][0]["code"], "GAME_REGION");
  EXPECT_EQ(found["meta"]["total"], 1);
  EXPECT_EQ(get("/esports/v1/dictionaries?source=SYSTEM&keyword=game_reg").json()["meta"]["total"],
            0);
}

TEST_F(DictionariesApiTest, ItemsMoveDraftEnabledDisabledAndStaleVersionsAreRefused) {
  create_open("MOVES");
  ASSERT_EQ(add_item("MOVES", "GOLD").status, 200);
  EXPECT_EQ(item_of("MOVES", "GOLD")["status"], "DRAFT");
  struct Step {
    const char* to;
    int status;
    const char* code;
  };
  // Order matters, as each step starts from the state the last one left. The item's version goes
  // from 1 to 2, 3 and 4 over the three accepted moves. DRAFT is refused as input with 400, while
  // a known status that doesn't fit the current one gives 409.
  const Step steps[] = {
      {"DISABLED", 409, "DICTIONARY_ITEM_STATUS_CONFLICT"},  // a draft is never disabled
      {"DRAFT", 400, "VALIDATION_ERROR"},
      {"ENABLED", 200, ""},
      {"ENABLED", 409, "DICTIONARY_ITEM_STATUS_CONFLICT"},
      {"DISABLED", 200, ""},
      {"ENABLED", 200, ""},
  };
  for (const auto& step : steps) {
    // Read anew for each step so the version sent is current, and a refusal can only be about the
    // status.
    auto before = item_of("MOVES", "GOLD");
    auto reply = set_status("MOVES", "GOLD", step.to, before["version"]);
    EXPECT_EQ(reply.status, step.status) << step.to << reply.body;
    auto after = item_of("MOVES", "GOLD");
    if (step.status == 200) {
      EXPECT_EQ(after["status"], step.to);
      EXPECT_EQ(after["version"], before["version"].get<int64_t>() + 1);
    } else {
      EXPECT_EQ(reply.json()["error"]["code"], step.code) << step.to;
      EXPECT_EQ(after, before) << "a refused move changed the item";
    }
  }
  // The item is ENABLED at version 4, so disabling it would be a legal move; only the outdated
  // version 1 can cause this refusal.
  auto stale = set_status("MOVES", "GOLD", "DISABLED", 1);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "DICTIONARY_VERSION_CONFLICT");
  EXPECT_EQ(item_of("MOVES", "GOLD")["status"], "ENABLED");

  auto stale_definition = send("PATCH", "/esports/v1/dictionaries/MOVES",
                               nlohmann::json{{"name", "改名"},
                                              {"audiences", {"ADMIN"}},
                                              {"status", "ENABLED"},
                                              {"sortOrder", 0},
                                              {"expectedVersion", version_of("MOVES") - 1},
                                              {"reason", "修改字典定义"}});
  EXPECT_EQ(stale_definition.json()["error"]["code"], "DICTIONARY_VERSION_CONFLICT");
}

TEST_F(DictionariesApiTest, ReorderNamesEveryItemOnceAndBumpsOnlyMovedItems) {
  create_open("ORDERED");
  for (const char* value : {"A", "B", "C"}) {
    ASSERT_EQ(add_item("ORDERED", value).status, 200);
  }
  // Sends the current dictionary version each time, so the bad lists are refused for their content
  // and not as stale.
  auto reorder = [&](nlohmann::json items) {
    return send("POST", "/esports/v1/dictionaries/ORDERED/items/reorder",
                nlohmann::json{{"items", std::move(items)},
                               {"expectedVersion", version_of("ORDERED")},
                               {"reason", "调整字典项顺序"}});
  };
  // All three start at 10; A stays where it was.
  const nlohmann::json bad[] = {
      {{{"value", "A"}, {"sortOrder", 0}}, {{"value", "B"}, {"sortOrder", 10}}},
      {{{"value", "A"}, {"sortOrder", 0}},
       {{"value", "A"}, {"sortOrder", 10}},
       {{"value", "C"}, {"sortOrder", 20}}},
      {{{"value", "A"}, {"sortOrder", 0}},
       {{"value", "B"}, {"sortOrder", 10}},
       {{"value", "X"}, {"sortOrder", 20}}},
  };
  // The first list leaves out C, the second names A twice and omits B, the third has the unknown X
  // in place of C. The last two hold three entries, so comparing counts alone would let them
  // through.
  for (const auto& items : bad)
    EXPECT_EQ(reorder(items).status, 400) << items;
  auto moved = reorder({{{"value", "C"}, {"sortOrder", 0}},
                        {{"value", "A"}, {"sortOrder", 10}},
                        {{"value", "B"}, {"sortOrder", 20}}});
  ASSERT_EQ(moved.status, 200) << moved.body;
  std::vector<std::string> order;
  auto moved_body = moved.json();
  for (const auto& item : moved_body["data"]["items"])
    order.push_back(item["value"]);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "A", "B"}));
  // A goes from 10 to 10 and keeps version 1, while C (10 to 0) and B (10 to 20) each rise to 2.
  EXPECT_EQ(item_of("ORDERED", "A")["version"], 1);
  EXPECT_EQ(item_of("ORDERED", "B")["version"], 2);
  EXPECT_EQ(item_of("ORDERED", "C")["version"], 2);
}

TEST_F(DictionariesApiTest, CodeLockedDictionariesRefuseEveryWrite) {
  auto locked = get("/esports/v1/dictionaries/ORDER_STATUS").json()["data"];
  EXPECT_EQ(locked["source"], "SYSTEM");
  EXPECT_EQ(locked["mutable"], false);
  // Carries the dictionary's current version, so the lock is the reason for the refusal and not a
  // version conflict. The full comparison at the end proves that nothing, the version included,
  // has changed.
  auto reply = send("POST", "/esports/v1/dictionaries/ORDER_STATUS/items",
                    nlohmann::json{{"value", "HACKED"},
                                   {"label", "篡改"},
                                   {"sortOrder", 0},
                                   {"expectedVersion", locked["version"]},
                                   {"reason", "尝试修改锁定字典"}});
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.json()["error"]["code"], "DICTIONARY_LOCKED");
  EXPECT_EQ(get("/esports/v1/dictionaries/ORDER_STATUS").json()["data"], locked);
}

TEST_F(DictionariesApiTest, TheBatchOffersEnabledItemsOnlyAndOnlyToItsAudience) {
  create_open("BATCH");
  ASSERT_EQ(add_item("BATCH", "LIVE", "在用").status, 200);
  ASSERT_EQ(add_item("BATCH", "DRAFTED", "草拟").status, 200);
  // LIVE moves through versions 1, 2 and 3 in this test, hence the literal versions. DRAFTED stays
  // a draft and must not be listed at all.
  ASSERT_EQ(set_status("BATCH", "LIVE", "ENABLED", 1).status, 200);
  auto items = batch("BATCH")["items"];
  ASSERT_EQ(items.size(), 1u) << items;
  EXPECT_EQ(items[0]["value"], "LIVE");
  EXPECT_EQ(items[0]["selectable"], true);

  // A disabled item stays in the batch with selectable false; it isn't dropped as a draft is. It
  // is enabled again afterwards so that the next check depends on the dictionary's status alone.
  ASSERT_EQ(set_status("BATCH", "LIVE", "DISABLED", 2).status, 200);
  EXPECT_EQ(batch("BATCH")["items"][0]["selectable"], false);
  ASSERT_EQ(set_status("BATCH", "LIVE", "ENABLED", 3).status, 200);

  auto patch = [&](const char* status, nlohmann::json audiences) {
    return send("PATCH", "/esports/v1/dictionaries/BATCH",
                nlohmann::json{{"name", "批量字典"},
                               {"audiences", std::move(audiences)},
                               {"status", status},
                               {"sortOrder", 0},
                               {"expectedVersion", version_of("BATCH")},
                               {"reason", "修改字典定义"}});
  };
  ASSERT_EQ(patch("DISABLED", {"ADMIN"}).status, 200);
  EXPECT_EQ(batch("BATCH")["items"][0]["selectable"], false);
  // The dictionary is enabled again here, so the changed audience alone makes it vanish. The
  // reader gets the same not-found error as for a missing code, with the code listed in the
  // details.
  ASSERT_EQ(patch("ENABLED", {"OWNER"}).status, 200);
  auto missing = batch("BATCH");
  EXPECT_EQ(missing["error"]["code"], "DICTIONARY_NOT_FOUND");
  EXPECT_EQ(missing["error"]["details"]["codes"], nlohmann::json::array({"BATCH"}));
}

TEST_F(DictionariesApiTest, ExtraDataKeepsItsMemberOrderAndLargeIntegers) {
  create_open("EXTRA");
  // Written as text because nlohmann::json sorts object members by name and would send a, m, z.
  // The number is 2^53 - 1, the top of the range in which a double holds every integer exactly.
  std::string body = R"({"value":"ORDERED","label":"有序","sortOrder":0,"expectedVersion":)" +
                     std::to_string(version_of("EXTRA")) +
                     R"(,"reason":"保存扩展数据","extra":{"z":1,"a":9007199254740991,"m":[2,1]}})";
  ASSERT_EQ(send("POST", "/esports/v1/dictionaries/EXTRA/items", body).status, 200);
  // Searched as raw text, since parsing the reply would sort the members and hide a lost order.
  // The match also needs the compact form, without spaces.
  auto raw = get("/esports/v1/dictionaries/EXTRA").body;
  EXPECT_NE(raw.find(R"("extra":{"z":1,"a":9007199254740991,"m":[2,1]})"), std::string::npos)
      << raw;
}

}  // namespace
}  // namespace quvo::server::testing
