// The inbox calls and the delivery function, on a real database with a small fixture.
#include "system/notification_inbox.h"

#include <gtest/gtest.h>

#include <map>

#include "schema.h"
#include "system/announcements.h"
#include "test_support/temp_database.h"

namespace quvo::server::system {
namespace {

using testing::TempDatabase;

// Stands in for the server's router: it keeps the handlers by operation id, so a test can run one
// directly. The rest of the RouteSpec is dropped, so nothing these tests assert covers what the
// router itself does with a route. A second handler under the same id would be ignored, since
// emplace keeps the first.
class Routes : public RouteRegistry {
 public:
  void add(std::string_view operation_id, RouteSpec route) override {
    handlers.emplace(std::string(operation_id), std::move(route.handler));
  }
  std::map<std::string, Handler, std::less<>> handlers;
};

// Each test gets a new fixture, hence its own database, routes and counter. Tests put rows in with
// add() and announce(), which return ids in the prefixed form the API uses, and then go through
// call() to the registered handlers.
class InboxTest : public ::testing::Test {
 protected:
  // The schemas and base records come first, because the administrators and the routes' queries
  // need the tables. The tests refer to the two administrators inserted here by the literal ids 1
  // and 2.
  void SetUp() override {
    Database& db = temp_.db();
    ASSERT_TRUE(create_schema(db));
    ASSERT_TRUE(seed_base_records(db));
    ASSERT_TRUE(create_inbox_schema(db));
    ASSERT_TRUE(create_announcement_schema(db));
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
    // The counter is shared with announce(), so no two rows of a test get the same number,
    // whichever helper made them.
    std::string id = "doc-" + std::to_string(++counter_);
    auto stored = store_notification(temp_.db(), draft, at, id,
                                     read ? std::optional<int64_t>(at) : std::nullopt);
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns without a value and
    // so cannot be used in a function that returns a string.
    EXPECT_TRUE(stored) << (stored ? "" : stored.error().message);
    return "PERSONAL:" + id;
  }

  // One announcement published at `at` (ms) unless a draft; `expires` 0 means none.
  std::string announce(const char* audience, const char* status, int64_t at, int64_t expires = 0) {
    std::string id = "ann-" + std::to_string(++counter_);
    // The document id is bound once and fills both document_id and announcement_no through the
    // repeated ?1.
    auto insert = temp_.db().prepare(
        "INSERT INTO announcements(document_id, announcement_no, audience, title, summary, "
        "priority, status, publish_at, expires_at, created_at, updated_at) VALUES(?1, ?1, ?2, "
        "'公告', '公告正文', 'HIGH', ?3, ?4, ?5, 0, 0)");
    EXPECT_TRUE(insert);
    insert->bind(1, id).bind(2, audience).bind(3, status);
    // A draft has no publication time, so the given `at` is dropped and NULL is stored.
    if (std::string(status) == "DRAFT")
      insert->bind(4, nullptr);
    else
      insert->bind(4, at);
    if (expires)
      insert->bind(5, expires);
    else
      insert->bind(5, nullptr);
    EXPECT_TRUE(insert->run());
    return "ANNOUNCEMENT:" + id;
  }

  // Gives back either the data object of a successful call or the bare status number of a refused
  // one, so a test can compare the result with 404 or look up "readAt" in it.
  nlohmann::json read_one(int64_t admin, const std::string& id) {
    auto reply = call("notification_admin_post_notification_read", admin, "/r",
                      nlohmann::json::object(), RouteMatch{nullptr, {{"notificationId", id}}});
    if (!reply)
      return reply.error().status;
    return reply->data;
  }

  // Runs a handler in the test's own thread with a hand-built context, with `admin` as the
  // signed-in user. A null body makes the request a GET, which is why POST calls without fields
  // pass an empty object instead. An operation id that was not registered makes at() throw, which
  // fails the test.
  ApiResult<ApiReply> call(const std::string& operation, int64_t admin, const std::string& target,
                           nlohmann::json body = nullptr, RouteMatch route = {}) {
    HttpRequest http;
    http.method = body.is_null() ? "GET" : "POST";
    http.target = target;
    RequestContext ctx{http, route, temp_.db(), "req-1", "", std::move(body), Actor{admin, 1}, {}};
    return routes_.handlers.at(operation)(ctx);
  }

  // Keeps the reply's order, so comparing the result with a list checks the sorting as well as the
  // membership.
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

  // Administrator 1 has rows at 1000, 2000 and 3000, so a page of two holds the last two. The
  // unread row at 1000 falls on the second page, yet the count of 2 includes it.
  auto page1 = call("notification_admin_get_notifications", 1, "/n?page=1&pageSize=2");
  ASSERT_TRUE(page1) << page1.error().message;
  EXPECT_EQ(ids(*page1), (std::vector<std::string>{newest, read}));
  EXPECT_EQ(page1->meta["total"], 3);
  EXPECT_EQ(page1->meta["unreadCount"], 2);
  EXPECT_EQ(page1->data[1]["readAt"], iso_time(2000));
  EXPECT_EQ(page1->data[0]["resourceLabel"], nullptr);

  // The category filter drops the SYSTEM row from the list, but unreadCount stays 2: it covers the
  // whole inbox and not the filtered rows.
  auto unread = call("notification_admin_get_notifications", 1, "/n?unread=true&category=ORDER");
  ASSERT_TRUE(unread);
  EXPECT_EQ(ids(*unread), (std::vector<std::string>{old_unread}));
  EXPECT_EQ(unread->meta["unreadCount"], 2);
}

TEST_F(InboxTest, RefusesBadFilters) {
  // One bad value for each of three parameters: a category outside the four known ones, an
  // `unread` that is not a boolean, and a page size of 101.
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
  // Marking twice succeeds and keeps the first time, so a repeated request does no harm.
  EXPECT_EQ(again->data["readAt"], first->data["readAt"]);

  // Another administrator's notification gets the same 404 as an announcement that does not exist
  // and an id without a known prefix, so the answer does not reveal that the row exists.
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
  // The limit of 45 seconds ago takes in the row from 60 seconds ago and leaves the one from 30
  // seconds ago. The row of administrator 2 is just as old but is not counted.
  auto first =
      call("notification_admin_post_read_all", 1, "/all", {{"before", iso_time(now - 45'000)}});
  ASSERT_TRUE(first) << first.error().message;
  // The second call asks for two hours ahead, but the limit is capped at the server's now. It
  // therefore marks the row from 30 seconds ago and leaves the one dated an hour ahead, giving 1
  // and not 2.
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
  // 119 + 2 units would make 121, so the last character is dropped whole and 119 units remain;
  // half a surrogate pair would not be valid text.
  EXPECT_EQ((*stored)["title"], std::string(119, 'a'));
  // The event waits in after_reply. Nothing may be heard until the test runs that callback itself,
  // as the server does after the commit.
  EXPECT_TRUE(heard.empty());
  ASSERT_TRUE(reply.after_reply);
  reply.after_reply();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].type, "notification.created");
  EXPECT_EQ(heard[0].audience, std::vector<int64_t>{2});
  EXPECT_EQ(heard[0].request_id, "req-9");
  EXPECT_EQ(heard[0].payload["notificationId"], (*stored)["notificationId"]);

  // A refused draft must leave after_reply unset, or an event would go out for a notification that
  // was not stored.
  NotificationDraft empty = draft;
  empty.summary = "";
  ApiReply unused;
  EXPECT_FALSE(notify(temp_.db(), bus, "req-10", empty, unused));
  EXPECT_FALSE(unused.after_reply);
}

TEST_F(InboxTest, ReplacesTheOldNotificationDictionariesOfAnExistingDataFolder) {
  Database& db = temp_.db();
  // Puts the dictionary into an older state with a value that is no longer used. SetUp has already
  // run create_inbox_schema once, so the second run also shows that it can be repeated on existing
  // tables.
  ASSERT_TRUE(
      db.exec("DELETE FROM dictionary_items WHERE code = 'NOTIFICATION_KIND';"
              "INSERT INTO dictionary_items(code, value, label, selectable, sort_order) "
              "VALUES('NOTIFICATION_KIND', 'ALERT', '提醒', 1, 0);"));
  ASSERT_TRUE(create_inbox_schema(db));
  // The inner query sorts first so that the joined string follows sort_order, which lets one
  // comparison check both the values and their order.
  auto values = db.prepare(
      "SELECT group_concat(value, ',') FROM (SELECT value FROM dictionary_items WHERE code = "
      "?1 ORDER BY sort_order)");
  ASSERT_TRUE(values);
  values->bind(1, "NOTIFICATION_KIND");
  ASSERT_TRUE(values->step());
  EXPECT_EQ(values->text_at(0), "PERSONAL,ANNOUNCEMENT");
  // SQLite refuses new bindings on a statement that is still in the middle of its rows, so it is
  // reset before the second code is bound.
  values->reset();
  values->bind(1, "NOTIFICATION_CATEGORY");
  ASSERT_TRUE(values->step());
  EXPECT_EQ(values->text_at(0), "ORDER,BALANCE,MESSAGE,SYSTEM");
}

TEST_F(InboxTest, MergesTheAnnouncementsInForceWithPerAdministratorReadMarks) {
  int64_t now = now_millis();
  std::string personal = add(1, now - 3000);
  std::string for_all = announce("ALL", "PUBLISHED", now - 2000);
  std::string for_admins = announce("ADMIN", "PUBLISHED", now - 4000, now + 3'600'000);
  // Not in force, or not for administrators: never in the inbox.
  std::string draft = announce("ADMIN", "DRAFT", now - 1000);
  // The draft, the cancelled one and the owners' one are dated later than all valid rows, so any
  // of them let in by mistake would come first on page one. The expired one is older and would
  // show up in the total instead.
  std::string cancelled = announce("ALL", "CANCELLED", now - 1000);
  std::string expired = announce("ALL", "PUBLISHED", now - 9000, now - 1000);
  std::string owners = announce("OWNER", "PUBLISHED", now - 1000);

  auto page = call("notification_admin_get_notifications", 1, "/n?page=1&pageSize=2");
  ASSERT_TRUE(page) << page.error().message;
  // Both kinds are sorted together by time: the announcement from 2 seconds ago, then the personal
  // one from 3 seconds ago. The announcement from 4 seconds ago is left for page two but counts in
  // both totals.
  EXPECT_EQ(ids(*page), (std::vector<std::string>{for_all, personal}));
  EXPECT_EQ(page->meta["total"], 3);
  EXPECT_EQ(page->meta["unreadCount"], 3);
  const auto& row = page->data[0];
  EXPECT_EQ(row["kind"], "ANNOUNCEMENT");
  EXPECT_EQ(row["category"], "SYSTEM");
  EXPECT_EQ(row["occurredAt"], iso_time(now - 2000));
  EXPECT_EQ(row["read"], false);

  // One administrator's mark leaves the other's inbox unread.
  auto marked = read_one(1, for_all);
  EXPECT_EQ(marked["read"], true) << marked;
  EXPECT_EQ(read_one(1, for_all)["readAt"], marked["readAt"]);
  for (const std::string& gone : {draft, cancelled, expired, owners})
    EXPECT_EQ(read_one(1, gone), 404) << gone;
  auto mine = call("notification_admin_get_notifications", 1, "/n?unread=true");
  ASSERT_TRUE(mine);
  EXPECT_EQ(ids(*mine), (std::vector<std::string>{personal, for_admins}));
  EXPECT_EQ(mine->meta["unreadCount"], 2);
  // Announcements answer to the SYSTEM category. Administrator 2 still has both unread although
  // administrator 1 has read one, and does not see administrator 1's personal row.
  auto theirs = call("notification_admin_get_notifications", 2, "/n?category=SYSTEM");
  ASSERT_TRUE(theirs);
  EXPECT_EQ(ids(*theirs), (std::vector<std::string>{for_all, for_admins}));
  EXPECT_EQ(theirs->meta["unreadCount"], 2);
}

TEST_F(InboxTest, ReadAllMarksTheAnnouncementsPublishedBeforeTheGivenTime) {
  int64_t now = now_millis();
  std::string early = announce("ALL", "PUBLISHED", now - 60'000);
  std::string late = announce("ADMIN", "PUBLISHED", now - 10'000);
  add(1, now - 20'000);
  auto first =
      call("notification_admin_post_read_all", 1, "/all", {{"before", iso_time(now - 30'000)}});
  ASSERT_TRUE(first) << first.error().message;
  // Of the rows from 60, 20 and 10 seconds ago, the limit of 30 seconds takes in the oldest alone.
  // The second call then marks one personal row and one announcement, and its count of 2 adds the
  // two kinds together.
  EXPECT_EQ(first->data["updatedCount"], 1);
  auto unread = call("notification_admin_get_notifications", 1, "/n?unread=true");
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->meta["unreadCount"], 2);
  EXPECT_EQ(ids(*unread)[0], late);
  auto second = call("notification_admin_post_read_all", 1, "/all", {{"before", iso_time(now)}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->data["updatedCount"], 2);
  // Administrator 2 has no personal rows here, so the 2 unread are the two announcements.
  auto others = call("notification_admin_get_notifications", 2, "/n?unread=true");
  ASSERT_TRUE(others);
  EXPECT_EQ(others->meta["unreadCount"], 2) << "the marks are per administrator";
}

TEST_F(InboxTest, PublishedAnnouncementEventsReachReadersAndPublishersOfAdministratorAudiences) {
  EventBus bus;
  std::vector<DomainEvent> heard;
  auto listening = bus.subscribe([&](const DomainEvent& e) { heard.push_back(e); });
  nlohmann::json announcement = {{"documentId", "d1"},    {"announcementNo", "ANN1"},
                                 {"audience", "ADMIN"},   {"title", "维护"},
                                 {"summary", "今晚维护"}, {"payload", nlohmann::json::object()},
                                 {"priority", "HIGH"},    {"publishAt", iso_time(5000)}};
  deliver_announcement_change(bus, announcement, true, "req-7");
  announcement["audience"] = "OWNER";
  // The same announcement for owners must add no event, so one event is expected from the two
  // deliveries.
  deliver_announcement_change(bus, announcement, true, "req-7");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].permission, "notification-center.read");
  EXPECT_EQ(heard[0].alternative_permission, "notification-center.publish");
  EXPECT_EQ(heard[0].payload["notificationId"], "ANNOUNCEMENT:d1");
  // The event carries the announcement's publication time, not the moment of delivery.
  EXPECT_EQ(heard[0].occurred_at, iso_time(5000));
  EXPECT_EQ(heard[0].request_id, "req-7");
}

}  // namespace
}  // namespace quvo::server::system
