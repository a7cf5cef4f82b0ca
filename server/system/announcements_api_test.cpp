// Announcements over HTTP: the state moves and stale versions, expiry and the payload rules;
// and which changes reach the bus.
#include "event_bus.h"
#include "system/announcements.h"
#include "system/system_api_fixture.h"

namespace quvo::server::testing {
namespace {

// Supplies requests that are valid as they stand, so each test can spoil one part and tie the
// refusal to it. create() hands back the stored announcement, whose documentId and version later
// calls need.
class AnnouncementsApiTest : public SystemApiTest {
 protected:
  static constexpr const char* kBase = "/admin/notification-center/v1/announcements";
  // The payload checks below search the dump of this object for the exact text of its empty
  // payload.
  static nlohmann::json content(const std::string& title = "系统维护通知") {
    return {{"audience", "ALL"},
            {"title", title},
            {"summary", "本周六凌晨进行例行维护"},
            {"payload", nlohmann::json::object()},
            {"priority", "NORMAL"},
            {"expiresAt", nullptr}};
  }
  static nlohmann::json create(const nlohmann::json& body = content()) {
    auto reply = send("POST", kBase, body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  }
  // version is separate from a so that a test can send a wrong one. Only a cancel carries a
  // reason, and the default text is long enough to be accepted.
  static TestResponse act(const nlohmann::json& a, const std::string& action, int64_t version,
                          const std::string& reason = "公告内容需要撤回") {
    nlohmann::json body = {{"expectedVersion", version}};
    if (action == "cancel")
      body["reason"] = reason;
    return send("POST",
                std::string(kBase) + "/" + a["documentId"].get<std::string>() + "/" + action, body);
  }
};

TEST_F(AnnouncementsApiTest, MovesFollowTheLifeCycleAndStaleVersionsAreRefused) {
  struct Step {
    const char* action;  // "edit", "publish" or "cancel"
    int status;
    const char* code;
    const char* after;  // status afterwards
  };
  // The steps run in order on one announcement, so each starts from the state the previous one
  // left. A refused step repeats that state in after, which checks that a 409 changes nothing.
  const Step steps[] = {
      {"edit", 200, "", "DRAFT"},
      {"publish", 200, "", "PUBLISHED"},
      {"edit", 409, "ANNOUNCEMENT_STATE_CONFLICT", "PUBLISHED"},
      {"publish", 409, "ANNOUNCEMENT_STATE_CONFLICT", "PUBLISHED"},
      {"cancel", 200, "", "CANCELLED"},
      {"cancel", 409, "ANNOUNCEMENT_STATE_CONFLICT", "CANCELLED"},
  };
  auto a = create();
  EXPECT_EQ(a["status"], "DRAFT");
  for (const auto& step : steps) {
    // Comes from the row reloaded in the previous round, so a 409 here points to the state and not
    // to a stale version.
    int64_t version = a["version"];
    TestResponse reply =
        std::string(step.action) == "edit"
            ? send("PATCH", std::string(kBase) + "/" + a["documentId"].get<std::string>(),
                   [&] {
                     auto body = content("改过的标题");
                     body["expectedVersion"] = version;
                     return body;
                   }())
            : act(a, step.action, version);
    EXPECT_EQ(reply.status, step.status) << step.action << reply.body;
    if (step.status != 200) {
      EXPECT_EQ(reply.json()["error"]["code"], step.code) << step.action;
    }
    // Reloads the announcement through the list to pick up its new status and version. If the row
    // were missing from these 100, a would keep its old values.
    auto list = get(std::string(kBase) + "?pageSize=100").json()["data"];
    for (const auto& row : list) {
      if (row["documentId"] == a["documentId"])
        a = row;
    }
    EXPECT_EQ(a["status"], step.after) << step.action;
  }

  // A draft may be cancelled directly; a stale version is the code the console acts on.
  auto draft = create();
  // One above the stored version, so a number ahead of the server's is refused too.
  auto stale = act(draft, "publish", draft["version"].get<int64_t>() + 1);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
  // Four characters are too short for a reason. The next cancel sends the same version and
  // succeeds, which shows that neither refusal changed it.
  EXPECT_EQ(act(draft, "cancel", draft["version"], "四个字啊").status, 400);
  EXPECT_EQ(act(draft, "cancel", draft["version"]).status, 200);
}

TEST_F(AnnouncementsApiTest, ContentRulesAndExpiry) {
  auto body = content();
  body["expiresAt"] = "2020-01-01T00:00:00Z";
  EXPECT_EQ(field_message(send("POST", kBase, body), "expiresAt"), "失效时间必须晚于当前时间");
  // 9007199254740993 is 2^53 + 1, past the safe limit of 2^53 - 1. The wrapping {"k":""} takes 8
  // bytes, so 8192 - 8 + 1 letters make 8193 bytes, one too many.
  const std::pair<std::string, std::string> payloads[] = {
      {"[]", "扩展数据必须是 JSON 对象"},
      {R"({"n":9007199254740993})", "扩展数据包含超出安全整数范围的数字"},
      {R"({"k":")" + std::string(8192 - 8 + 1, 'a') + "\"}", "扩展数据不能超过 8 KB"},
  };
  for (const auto& [payload, message] : payloads) {
    std::string text = content().dump();
    // Splices the payload in as raw text. 12 is the length of "payload":{} in the compact dump;
    // with another default payload, find would miss and replace would throw.
    text.replace(text.find(R"("payload":{})"), 12, "\"payload\":" + payload);
    EXPECT_EQ(field_message(send("POST", kBase, text), "payload"), message) << payload.size();
  }
  std::string exact = content().dump();
  // The accepted side of the limit: 8184 letters plus 8 bytes of wrapping are exactly 8192.
  exact.replace(exact.find(R"("payload":{})"), 12,
                R"("payload":{"k":")" + std::string(8192 - 8, 'a') + "\"}");
  EXPECT_EQ(send("POST", kBase, exact).status, 200);
  body = content();
  // substr keeps 121 of the 363 letters, one over the limit.
  body["title"] = std::string(121 * 3, 'x').substr(0, 121);
  EXPECT_EQ(field_message(send("POST", kBase, body), "title"), "标题需为 1～120 字");
}

TEST(AnnouncementDeliveryTest, OnlyAudiencesThatIncludeOperatorsReachTheBus) {
  EventBus bus;
  std::vector<DomainEvent> seen;
  // seen is checked right after the calls, so the test relies on the bus running subscribers
  // before delivery returns.
  auto subscription = bus.subscribe([&](const DomainEvent& e) { seen.push_back(e); });
  // Only the audience differs between the first two deliveries, so it alone explains why the first
  // is dropped. There is no status here: the published argument picks the event type.
  nlohmann::json a = {{"documentId", "d1"},  {"announcementNo", "ANN00000001"},
                      {"audience", "OWNER"}, {"title", "标题"},
                      {"summary", "摘要"},   {"payload", nlohmann::json::object()},
                      {"priority", "HIGH"},  {"publishAt", "2026-01-01T00:00:00.000Z"}};
  system::deliver_announcement_change(bus, a, true, "req-1");
  EXPECT_TRUE(seen.empty());
  a["audience"] = "ADMIN";
  system::deliver_announcement_change(bus, a, true, "req-1");
  system::deliver_announcement_change(bus, a, false, "req-2");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, "notification.announcement.published");
  EXPECT_EQ(seen[0].payload["notificationId"], "ANNOUNCEMENT:d1");
  EXPECT_EQ(seen[0].payload["kind"], "ANNOUNCEMENT");
  EXPECT_EQ(seen[0].request_id, "req-1");
  EXPECT_EQ(seen[1].type, "notification.announcement.cancelled");
  // Compares the whole payload: a cancellation carries the two ids and no title, summary or other
  // content.
  EXPECT_EQ(seen[1].payload,
            (nlohmann::json{{"notificationId", "ANNOUNCEMENT:d1"}, {"documentId", "d1"}}));
}

}  // namespace
}  // namespace quvo::server::testing
