// The inbox calls and the delivery function, on a real database with a small fixture.
#include "system/notification_inbox.h"

#include <gtest/gtest.h>

#include <map>

#include "schema.h"
#include "test_support/temp_database.h"

namespace quvo::server::system {
namespace {

using testing::TempDatabase;

class Routes : public RouteRegistry {
 public:
  void add(std::string_view operation_id, RouteSpec route) override {
    handlers.emplace(std::string(operation_id), std::move(route.handler));
  }
  std::map<std::string, Handler, std::less<>> handlers;
};

class InboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database& db = temp_.db();
    ASSERT_TRUE(create_schema(db));
    ASSERT_TRUE(seed_base_records(db));
    ASSERT_TRUE(create_inbox_schema(db));
    for (const char* email : {"a@quvo.local", "b@quvo.local"}) {
      auto insert = db.prepare(
          "INSERT INTO admin_users(email, firstname, created_at, updated_at) VALUES(?1, 'x', 0, "
          "0)");
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind(1, email).run());
    }
    register_inbox_routes(routes_);
  }

  // Stores one notification of admin `admin` at `at` (ms), unread unless `read`.
  std::string add(int64_t admin, int64_t at, const char* category = "ORDER", bool read = false) {
    NotificationDraft draft;
    draft.admin_id = admin;
    draft.category = category;
    draft.event_type = "order.dispatched";
    draft.title = "订单已派单";
    draft.summary = "订单已派给打手";
    std::string id = "doc-" + std::to_string(++counter_);
    auto stored = store_notification(temp_.db(), draft, at, id,
                                     read ? std::optional<int64_t>(at) : std::nullopt);
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
    return "PERSONAL:" + id;
  }

  ApiResult<ApiReply> call(const std::string& operation, int64_t admin, const std::string& target,
                           nlohmann::json body = nullptr, RouteMatch route = {}) {
    HttpRequest http;
    http.method = body.is_null() ? "GET" : "POST";
    http.target = target;
    RequestContext ctx{http, route, temp_.db(), "req-1", "", std::move(body), Actor{admin, 1}};
    return routes_.handlers.at(operation)(ctx);
  }

  std::vector<std::string> ids(const ApiReply& reply) {
    std::vector<std::string> out;
    for (const auto& row : reply.data)
      out.push_back(row["notificationId"]);
    return out;
  }

  TempDatabase temp_;
  Routes routes_;
  int counter_ = 0;
};

TEST_F(InboxTest, ListsOwnNotificationsNewestFirstWithTheUnreadCountOverAllPages) {
  std::string old_unread = add(1, 1000);
  std::string newest = add(1, 3000, "SYSTEM");
  std::string read = add(1, 2000, "ORDER", true);
  add(2, 4000);  // another administrator's

  auto page1 = call("notification_admin_get_notifications", 1, "/n?page=1&pageSize=2");
  ASSERT_TRUE(page1) << page1.error().message;
  EXPECT_EQ(ids(*page1), (std::vector<std::string>{newest, read}));
  EXPECT_EQ(page1->meta["total"], 3);
  EXPECT_EQ(page1->meta["unreadCount"], 2);
  EXPECT_EQ(page1->data[1]["readAt"], iso_time(2000));
  EXPECT_EQ(page1->data[0]["resourceLabel"], nullptr);

  auto unread = call("notification_admin_get_notifications", 1, "/n?unread=true&category=ORDER");
  ASSERT_TRUE(unread);
  EXPECT_EQ(ids(*unread), (std::vector<std::string>{old_unread}));
  EXPECT_EQ(unread->meta["unreadCount"], 2);
}

TEST_F(InboxTest, RefusesBadFilters) {
  for (const char* target : {"/n?category=FINANCE", "/n?unread=maybe", "/n?pageSize=101"}) {
    auto reply = call("notification_admin_get_notifications", 1, target);
    ASSERT_FALSE(reply) << target;
    EXPECT_EQ(reply.error().status, 400) << target;
  }
}

TEST_F(InboxTest, MarksOneReadOnceAndHidesOtherAdministratorsNotifications) {
  std::string mine = add(1, 1000);
  std::string theirs = add(2, 1000);
  RouteMatch route{nullptr, {{"notificationId", mine}}};
  auto first =
      call("notification_admin_post_notification_read", 1, "/r", nlohmann::json::object(), route);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->data["read"], true);
  auto again =
      call("notification_admin_post_notification_read", 1, "/r", nlohmann::json::object(), route);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data["readAt"], first->data["readAt"]);

  for (const std::string& id : {theirs, std::string("ANNOUNCEMENT:x"), std::string("nope")}) {
    auto refused = call("notification_admin_post_notification_read", 1, "/r",
                        nlohmann::json::object(), RouteMatch{nullptr, {{"notificationId", id}}});
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().status, 404) << id;
  }
}

TEST_F(InboxTest, ReadAllMarksUpToTheEarlierOfBeforeAndNow) {
  int64_t now = now_millis();
  add(1, now - 60'000);
  add(1, now - 30'000);
  add(1, now + 3'600'000);  // arrives "later" than the server's now
  add(2, now - 60'000);
  auto first =
      call("notification_admin_post_read_all", 1, "/all", {{"before", iso_time(now - 45'000)}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->data["updatedCount"], 1);
  auto second =
      call("notification_admin_post_read_all", 1, "/all", {{"before", iso_time(now + 7'200'000)}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data["updatedCount"], 1);

  auto bad = call("notification_admin_post_read_all", 1, "/all", {{"before", "yesterday"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 400);
}

TEST_F(InboxTest, NotifyPublishesOnlyAfterTheReplyAndCutsTexts) {
  EventBus bus;
  std::vector<DomainEvent> heard;
  auto listening = bus.subscribe([&](const DomainEvent& e) { heard.push_back(e); });
  NotificationDraft draft;
  draft.admin_id = 2;
  draft.category = "MESSAGE";
  draft.event_type = "message.unread";
  // 119 units and then a character outside the BMP (two units): it does not fit in 120.
  draft.title = std::string(119, 'a') + "\xF0\x9F\x98\x80";
  draft.summary = "新消息";
  ApiReply reply;
  auto stored = notify(temp_.db(), bus, "req-9", draft, reply);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ((*stored)["title"], std::string(119, 'a'));
  EXPECT_TRUE(heard.empty());
  ASSERT_TRUE(reply.after_reply);
  reply.after_reply();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, "notification.created");
  EXPECT_EQ(heard[0].audience, std::vector<int64_t>{2});
  EXPECT_EQ(heard[0].request_id, "req-9");
  EXPECT_EQ(heard[0].payload["notificationId"], (*stored)["notificationId"]);

  NotificationDraft empty = draft;
  empty.summary = "";
  ApiReply unused;
  EXPECT_FALSE(notify(temp_.db(), bus, "req-10", empty, unused));
  EXPECT_FALSE(unused.after_reply);
}

TEST_F(InboxTest, ReplacesTheOldNotificationDictionariesOfAnExistingDataFolder) {
  Database& db = temp_.db();
  ASSERT_TRUE(
      db.exec("DELETE FROM dictionary_items WHERE code = 'NOTIFICATION_KIND';"
              "INSERT INTO dictionary_items(code, value, label, selectable, sort_order) "
              "VALUES('NOTIFICATION_KIND', 'ALERT', '提醒', 1, 0);"));
  ASSERT_TRUE(create_inbox_schema(db));
  auto values = db.prepare(
      "SELECT group_concat(value, ',') FROM (SELECT value FROM dictionary_items WHERE code = "
      "?1 ORDER BY sort_order)");
  ASSERT_TRUE(values);
  values->bind(1, "NOTIFICATION_KIND");
  ASSERT_TRUE(values->step());
  EXPECT_EQ(values->text_at(0), "PERSONAL,ANNOUNCEMENT");
  values->reset();
  values->bind(1, "NOTIFICATION_CATEGORY");
  ASSERT_TRUE(values->step());
  EXPECT_EQ(values->text_at(0), "ORDER,BALANCE,MESSAGE,SYSTEM");
}

}  // namespace
}  // namespace quvo::server::system
