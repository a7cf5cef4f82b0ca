// The error-message centre over HTTP: the shared override cases, an override in a real error
// reply, its reset and history, and stale versions.
#include <fstream>
#include <sstream>

#include "system/system_api_fixture.h"

namespace quvo::server::testing {
namespace {

// The helpers wrap the centre's endpoints and hand back whole replies, except detail, which
// unwraps the message itself. A test takes the version from detail or from the last write's reply
// and passes it to the next write.
class ErrorMessagesApiTest : public SystemApiTest {
 protected:
  static nlohmann::json detail(const std::string& key) {
    return get("/admin/error-message-center/v1/messages/" + key).json()["data"];
  }
  static TestResponse save(const std::string& key, const std::string& text, int64_t version) {
    return send("PATCH", "/admin/error-message-center/v1/messages/" + key,
                nlohmann::json{{"expectedVersion", version},
                               {"customMessage", text},
                               {"reason", "调整面向用户的提示"}});
  }
  static TestResponse reset(const std::string& key, int64_t version) {
    return send("POST", "/admin/error-message-center/v1/messages/" + key + "/reset",
                nlohmann::json{{"expectedVersion", version}, {"reason", "恢复代码默认文案"}});
  }
  // A write to a code-locked dictionary: always DICTIONARY_LOCKED.
  static TestResponse locked_write() {
    // The version is read just before the write, so the refusal comes from the lock and not from a
    // stale expectedVersion.
    auto version = get("/esports/v1/dictionaries/ORDER_STATUS").json()["data"]["version"];
    return send("POST", "/esports/v1/dictionaries/ORDER_STATUS/items",
                nlohmann::json{{"value", "NEW"},
                               {"label", "新值"},
                               {"sortOrder", 0},
                               {"expectedVersion", version},
                               {"reason", "尝试修改锁定字典"}});
  }
};

TEST_F(ErrorMessagesApiTest, TheSharedOverrideCasesAreRefusedNamingTheField) {
  // The cases are read from a JSON file named at build time. A file that cannot be opened leaves
  // the text empty, and parsing that throws and fails the test.
  std::ifstream in(QUVO_SYSTEM_VALIDATION_CASES);
  std::stringstream text;
  text << in.rdbuf();
  auto fixture = nlohmann::json::parse(text.str());
  for (const auto& c : fixture["override"]) {
    std::string key = c["messageKey"];
    // The version is read anew for each case, because a case that is accepted moves it on and
    // several cases may share a key.
    auto reply = save(key, c["text"], detail(key)["version"]);
    // A null message marks a text that must be accepted; otherwise it is the exact message
    // expected on customMessage.
    if (c["message"].is_null()) {
      EXPECT_EQ(reply.status, 200) << c["case"] << reply.body;
    } else {
      EXPECT_EQ(field_message(reply, "customMessage"), c["message"]) << c["case"] << reply.body;
    }
  }
}

TEST_F(ErrorMessagesApiTest, AnOverrideReachesTheRealReplyUntilItIsReset) {
  const std::string key = "dictionary.locked";
  auto before = detail(key);
  // Other tests of the suite may have left their own override.
  std::string fallback = before["defaultMessage"];

  auto saved = save(key, "这是系统字典，请联系平台管理员调整", before["version"]);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["data"]["customized"], true);
  // The effective text appears twice in an error reply, inside error and at the top level, and
  // both must carry the override.
  auto refused = locked_write().json();
  EXPECT_EQ(refused["error"]["code"], "DICTIONARY_LOCKED");
  EXPECT_EQ(refused["error"]["message"], "这是系统字典，请联系平台管理员调整");
  EXPECT_EQ(refused["message"], "这是系统字典，请联系平台管理员调整");

  // A stale version is refused and changes nothing.
  auto stale = save(key, "另一位管理员的文案", before["version"]);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "CONFIGURATION_VERSION_CONFLICT");

  // The version from the successful save still works here, which also shows that the refused stale
  // save did not advance it.
  auto restored = reset(key, saved.json()["data"]["version"]);
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(restored.json()["data"]["customized"], false);
  EXPECT_EQ(locked_write().json()["error"]["message"], fallback);
  // Resetting a default is refused.
  EXPECT_EQ(reset(key, restored.json()["data"]["version"]).status, 409);

  auto history =
      get("/admin/error-message-center/v1/messages/" + key + "/history?page=1&pageSize=20").json();
  const auto& items = history["data"]["items"];
  // At least two rows, not exactly two, since other tests may have written history for the same
  // key.
  ASSERT_GE(items.size(), 2u) << history;
  // History is newest first. The refused save and the refused second reset must leave no row, or
  // these two positions would shift.
  EXPECT_EQ(items[0]["action"], "RESET");
  EXPECT_EQ(items[1]["action"], "OVERRIDE");
  EXPECT_EQ(items[1]["customMessage"], "这是系统字典，请联系平台管理员调整");
  // The request id ties the history row to the very reply that made the change.
  EXPECT_EQ(items[0]["requestId"], restored.header("x-request-id").value_or(""));
}

TEST_F(ErrorMessagesApiTest, VariablesAreFilledFromTheErrorsDetails) {
  const std::string key = "dictionary.version.conflict";
  ASSERT_EQ(save(key, "字典已更新到第 {{currentVersion}} 版，请刷新后重试", detail(key)["version"])
                .status,
            200);
  auto created = send("POST", "/esports/v1/dictionaries",
                      nlohmann::json{{"code", "VARIABLES"},
                                     {"name", "变量字典"},
                                     {"audiences", {"ADMIN"}},
                                     {"sortOrder", 0},
                                     {"reason", "新建测试字典"}});
  ASSERT_EQ(created.status, 200);
  // The new dictionary is at version 1, so expecting 7 conflicts, and the error's details fill
  // {{currentVersion}} with 1.
  auto stale = send("PATCH", "/esports/v1/dictionaries/VARIABLES",
                    nlohmann::json{{"name", "改名"},
                                   {"audiences", {"ADMIN"}},
                                   {"status", "ENABLED"},
                                   {"sortOrder", 0},
                                   {"expectedVersion", 7},
                                   {"reason", "修改字典定义"}});
  EXPECT_EQ(stale.json()["error"]["message"], "字典已更新到第 1 版，请刷新后重试");
}

TEST_F(ErrorMessagesApiTest, TypesCountTheirMessagesAndListsFilterByOverride) {
  auto types = get("/admin/error-message-center/v1/types").json()["data"]["items"];
  // One row for each type an error can have: VALIDATION, AUTHENTICATION, PERMISSION, BUSINESS and
  // SYSTEM.
  ASSERT_EQ(types.size(), 5u);
  int total = 0;
  for (const auto& type : types)
    total += type["total"].get<int>();
  EXPECT_GT(total, 40);
  auto business =
      get("/admin/error-message-center/v1/types/BUSINESS/messages?keyword=DICTIONARY&page=1"
          "&pageSize=50")
          .json()["data"];
  // Without this check an empty result would let the loop below pass without testing the filter.
  ASSERT_GT(business["total"].get<int>(), 0) << business;
  for (const auto& row : business["items"])
    EXPECT_NE(row["code"].get<std::string>().find("DICTIONARY"), std::string::npos);
  EXPECT_EQ(get("/admin/error-message-center/v1/types/NOPE/messages").status, 404);
}

}  // namespace
}  // namespace quvo::server::testing
