// Reviews and appeals over HTTP against the real server and its demo world.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "request_reader.h"
#include "reviews/reviews.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using nlohmann::json;

// Commands append the review's documentId and then /visibility or /deletion; list filters go on as
// a query string.
const std::string kReviews = "/esports/v1/reviews";
const std::string kAppeals = "/esports/v1/review-appeals";

// The tests work on one state from two sides: commands and lists go over HTTP to the server
// process, while db_ is a second connection to the SQLite file in its data directory. That lets a
// test compare a reply with the stored rows, and set up what it does not send over HTTP, such as
// moving orders to another provider. SetUp must have run first, because the helpers use server_,
// token_ and db_ without checking them.
class ReviewsApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerProcess::start();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
    // dereference a null server_ or db_.
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  // Sends one request with the login's token. A request other than GET gets a fresh
  // Idempotency-Key unless the caller passes one, so two calls with equal bodies count as two
  // commands; pass the same key twice to test a replay. A null body is sent as an empty one.
  TestResponse call(const std::string& method, const std::string& target,
                    const json& body = nullptr, const std::string& key = "") {
    Headers headers = bearer(token_);
    if (method != "GET") {
      headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
      headers.emplace_back("Content-Type", "application/json");
    }
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // Returns whatever the reply holds under data, so it also serves the single provider account and
  // order detail. A status other than 200 is recorded as a failure but does not stop the test.
  json list(const std::string& target) {
    auto reply = call("GET", target);
    EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
    return reply.json()["data"];
  }
  // Gives the first column of the first row as text, so counts are compared as "0" or "3". A
  // statement that fails to prepare and a query without rows both give "", which is why tests
  // assert that a looked-up id is not empty before using it.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  // A reply without an error object gives "", so a command that unexpectedly succeeds fails the
  // comparison with the expected code.
  std::string code_of(const TestResponse& reply) {
    auto body = reply.json();
    return body.contains("error") ? body["error"].value("code", "") : "";
  }
  // The points the ledger holds for one review.
  std::string growth_of(const std::string& review) {
    // This is a net sum: entries that cancel out read as "0", and so does a review without
    // entries, because COALESCE replaces the NULL that SUM gives over no rows.
    return scalar(
        "SELECT COALESCE(SUM(points), 0) FROM service_provider_growth_events WHERE review_id = "
        "(SELECT id FROM reviews WHERE document_id = '" +
        review + "')");
  }
  // Every review holds in the ledger what its column says, and only a visible one holds any;
  // every provider's rating is his visible reviews' count and sum.
  void expect_books_agree() {
    // Counts the rows that break the rule, so "0" means the books agree. Without COALESCE a review
    // with no ledger entries would compare with NULL, and the WHERE would silently pass over it.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM reviews r WHERE r.growth_points <> COALESCE((SELECT "
                     "SUM(points) FROM service_provider_growth_events e WHERE e.review_id = "
                     "r.id), 0) OR (r.status <> 'VISIBLE' AND r.growth_points <> 0)"),
              "0");
    // The LEFT JOIN keeps providers who have no ratings row; they count as 0 reviews with sum 0,
    // which is right only while they have no visible review. Visible ratings of 5, 4 and 4 must be
    // stored as count 3 and sum 13.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_providers sp LEFT JOIN "
                     "service_provider_ratings g ON g.provider_id = sp.id WHERE "
                     "COALESCE(g.review_count, 0) <> (SELECT COUNT(*) FROM reviews WHERE "
                     "provider_id = sp.id AND status = 'VISIBLE') OR COALESCE(g.rating_sum, 0) <> "
                     "(SELECT COALESCE(SUM(rating), 0) FROM reviews WHERE provider_id = sp.id AND "
                     "status = 'VISIBLE')"),
              "0");
  }

  // Members are destroyed in reverse order, so db_ closes its connection to the file in the data
  // directory before server_ is released. Keep db_ declared after server_.
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::unique_ptr<Database> db_;
};

TEST_F(ReviewsApiTest, DemoWorldHoldsEveryStateAndItsBooksAgree) {
  // Each query folds its answer into one value: the inner SELECT sorts the distinct values before
  // they are joined into a list, and COUNT(*) > 0 gives 1 in SQLite when at least one row matches.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT group_concat(rating) FROM (SELECT DISTINCT rating FROM reviews ORDER BY 1)",
       "1,2,3,4,5"},
      {"SELECT group_concat(status) FROM (SELECT DISTINCT status FROM reviews ORDER BY 1)",
       "DELETED,HIDDEN,VISIBLE"},
      {"SELECT COUNT(*) > 0 FROM reviews WHERE is_anonymous = 1", "1"},
      {"SELECT group_concat(status) FROM (SELECT DISTINCT status FROM review_appeals ORDER BY 1)",
       "PENDING,REJECTED,UPHELD"},
      // Finished orders without a review are left for the window reset.
      {"SELECT COUNT(*) > 0 FROM orders o WHERE o.status IN ('COMPLETED', 'PARTIALLY_REFUNDED') "
       "AND NOT EXISTS (SELECT 1 FROM reviews r WHERE r.order_id = o.id)",
       "1"},
  };
  for (const auto& [sql, expected] : cases)
    EXPECT_EQ(scalar(sql), expected) << sql;
  expect_books_agree();
}

// Follows one review through hide, restore and delete. Its version goes 1, 2, 3, 4 and its points
// 5, 0, 5, 0, so each expectedVersion below depends on the accepted commands before it.
TEST_F(ReviewsApiTest, ModerationMovesTheReviewAndBooksItsGrowth) {
  // Version 1 is part of the search because the commands below send fixed version numbers.
  std::string review = scalar(
      "SELECT document_id FROM reviews WHERE status = 'VISIBLE' AND rating = 5 AND version = 1 "
      "ORDER BY id LIMIT 1");
  ASSERT_FALSE(review.empty());
  const std::string visibility = kReviews + "/" + review + "/visibility";
  const std::string deletion = kReviews + "/" + review + "/deletion";
  EXPECT_EQ(growth_of(review), "5");

  json hide = {
      {"reason", "评价含联系方式，先行隐藏"}, {"status", "HIDDEN"}, {"expectedVersion", 1}};
  std::string key = crypto::uuid_v4();
  auto hidden = call("POST", visibility, hide, key);
  ASSERT_EQ(hidden.status, 200) << hidden.body;
  EXPECT_EQ(hidden.json()["data"]["status"], "HIDDEN");
  EXPECT_EQ(hidden.json()["data"]["version"], 2);
  EXPECT_EQ(growth_of(review), "0");
  // The same press again is answered from the first, and nothing is booked twice.
  std::string entries = scalar("SELECT COUNT(*) FROM service_provider_growth_events");
  // The body still says expectedVersion 1 although the review is now at 2. As a new command it
  // would be refused as stale, so the 200 shows that the repeated key is what answers it.
  auto again = call("POST", visibility, hide, key);
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.json()["data"]["version"], 2);
  // Compares the number of entries and not their sum, since an extra pair of entries that cancel
  // out would leave the sum unchanged.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM service_provider_growth_events"), entries);

  // A command decided on the old version is refused, whatever it asks.
  for (const json& stale :
       {json{{"reason", "恢复公开展示评价"}, {"status", "VISIBLE"}, {"expectedVersion", 1}}}) {
    // No key is passed, so this is a new command and not a replay. HIDDEN to VISIBLE is an allowed
    // move, which leaves the old version as the only ground for refusal.
    auto refused = call("POST", visibility, stale);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(code_of(refused), "ORDER_VERSION_CONFLICT");
  }
  auto restored =
      call("POST", visibility,
           {{"reason", "核实无误恢复公开"}, {"status", "VISIBLE"}, {"expectedVersion", 2}});
  ASSERT_EQ(restored.status, 200) << restored.body;
  EXPECT_EQ(growth_of(review), "5");

  auto deleted = call("POST", deletion, {{"reason", "核实为刷单评价"}, {"expectedVersion", 3}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.json()["data"]["status"], "DELETED");
  EXPECT_EQ(growth_of(review), "0");
  // Nothing brings a deleted review back, and it cannot be deleted twice.
  struct After {
    std::string target;
    json body;
  };
  // Version 4 is the current one after three accepted commands, so these get past the version
  // check and are refused for the DELETED state itself.
  const After after[] = {
      {visibility, {{"reason", "恢复公开展示评价"}, {"status", "VISIBLE"}, {"expectedVersion", 4}}},
      {visibility, {{"reason", "隐藏这条评价内容"}, {"status", "HIDDEN"}, {"expectedVersion", 4}}},
      {deletion, {{"reason", "再次删除这条评价"}, {"expectedVersion", 4}}},
  };
  for (const auto& a : after) {
    auto refused = call("POST", a.target, a.body);
    EXPECT_EQ(refused.status, 409) << a.body.dump();
    EXPECT_EQ(code_of(refused), "ORDER_STATE_CONFLICT") << a.body.dump();
  }
  // One entry each for the hide, the restore and the delete. The replay and the four refused
  // commands add none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM audit_logs WHERE target_document_id = '" + review + "'"),
            "3");
  expect_books_agree();
}

TEST_F(ReviewsApiTest, PublicRatingIsRecomputedExactlyFromVisibleReviews) {
  // A provider without reviews takes three finished, unreviewed orders.
  std::string provider = scalar(
      "SELECT id FROM service_providers sp WHERE NOT EXISTS (SELECT 1 FROM reviews r "
      "WHERE r.provider_id = sp.id) ORDER BY id LIMIT 1");
  ASSERT_FALSE(provider.empty());
  std::vector<std::string> orders;
  auto rows = db_->prepare(
      "SELECT document_id FROM orders o WHERE status = 'COMPLETED' AND NOT EXISTS (SELECT 1 FROM "
      "reviews r WHERE r.order_id = o.id) ORDER BY id LIMIT 3");
  ASSERT_TRUE(rows);
  while (rows->step())
    orders.push_back(rows->text_at(0));
  // Ends the read before the same connection starts updating the orders table it was reading.
  rows->reset();
  ASSERT_EQ(orders.size(), 3u);
  // Assigns the orders directly in the database so that the reviews submitted for them count for
  // the chosen provider.
  for (const auto& order : orders)
    ASSERT_TRUE(db_->exec("UPDATE orders SET assigned_provider_id = " + provider +
                          " WHERE document_id = '" + order + "'"));
  std::vector<std::string> reviews;
  for (size_t i = 0; i < 3; ++i) {
    // Runs in the test's own process through db_, with ratings 5, 4 and 4. The account request
    // further down then shows that the server process sees the same rows.
    auto id = reviews::submit_review(*db_, {}, orders[i], {i == 0 ? 5 : 4, "", false});
    ASSERT_TRUE(id) << id.error().message;
    reviews.push_back(*id);
  }
  int64_t id = std::stoll(provider);
  // The sum 13 over 3 reviews is 4.333..., or 433 hundredths. JSON numbers are compared exactly,
  // so an average not rounded to hundredths would fail here.
  EXPECT_EQ(reviews::public_rating(*db_, id), json({{"averageRating", 4.33}, {"reviewCount", 3}}));
  // The provider's account shows the same figures.
  std::string document = scalar("SELECT document_id FROM service_providers WHERE id = " + provider);
  json account = list("/esports/v1/service-providers/" + document);
  EXPECT_EQ(account["averageRating"], 4.33);
  EXPECT_EQ(account["reviewCount"], 3);
  auto hidden =
      call("POST", kReviews + "/" + reviews[0] + "/visibility",
           {{"reason", "隐藏五星评价核实"}, {"status", "HIDDEN"}, {"expectedVersion", 1}});
  ASSERT_EQ(hidden.status, 200) << hidden.body;
  // Hiding the five-star review leaves 4 and 4: sum 8 over 2 reviews.
  EXPECT_EQ(reviews::public_rating(*db_, id), json({{"averageRating", 4.0}, {"reviewCount", 2}}));
  // The provider's number filters the list in either case.
  std::string number =
      scalar("SELECT lower(provider_no) FROM service_providers WHERE id = " + provider);
  // The hidden five-star review is his as well; rating=4 keeps it out, so exactly the two
  // four-star reviews are expected.
  EXPECT_EQ(list(kReviews + "?serviceProviderNo=" + number + "&rating=4").size(), 2u);
  expect_books_agree();
}

TEST_F(ReviewsApiTest, ListFiltersAndRefusals) {
  for (const auto& item : list(kReviews + "?rating=3&pageSize=100"))
    EXPECT_EQ(item["rating"], 3);
  json hidden = list(kReviews + "?status=HIDDEN");
  // Without this check an empty list would let the loop below pass without testing anything.
  ASSERT_FALSE(hidden.empty());
  for (const auto& item : hidden)
    EXPECT_EQ(item["status"], "HIDDEN");
  // Ratings 0 and 6 lie just outside the range 1 to 5, GONE is not a status, and the last window
  // ends before it starts. Each must be refused with 400 rather than answered with an empty list.
  for (const char* bad : {"?rating=6", "?rating=0", "?status=GONE",
                          "?from=2025-12-10T00:00:00Z&to=2025-12-01T00:00:00Z"}) {
    auto reply = call("GET", kReviews + bad);
    EXPECT_EQ(reply.status, 400) << bad;
  }
  auto window = list(kReviews + "?from=2025-12-14T00:00:00Z&to=2025-12-14T12:00:00Z&pageSize=100");
  for (const auto& item : window) {
    // ISO times in UTC sort as text in time order. The lower bound is written without a fraction
    // or Z because "." sorts before "Z": 00:00:00.000Z would compare as less than 00:00:00Z,
    // though both are the same instant.
    std::string at = item["submittedAt"];
    EXPECT_TRUE(at >= "2025-12-14T00:00:00" && at <= "2025-12-14T12:00:00.000Z") << at;
  }
}

TEST_F(ReviewsApiTest, AppealsQueueOldestFirstAndADecisionAppliesItsAction) {
  json pending = list(kAppeals + "?status=PENDING");
  // Three are needed: the first appeal is upheld with a new rating, the second upheld with a
  // deletion, and the third rejected. The list is read once, so these positions stay fixed while
  // the queue shrinks.
  ASSERT_GE(pending.size(), 3u);
  for (size_t i = 1; i < pending.size(); ++i)
    EXPECT_LE(pending[i - 1]["submittedAt"], pending[i]["submittedAt"]);
  // Without a status filter the pending appeals still come first, so the entry right after the
  // last pending one must be a decided one.
  json all = list(kAppeals);
  EXPECT_EQ(all[0]["documentId"], pending[0]["documentId"]);
  EXPECT_EQ(all[pending.size()]["status"] != "PENDING", true);
  // The provider's number filters the queue in either case; an unknown number finds nothing.
  std::string provider = pending[0]["serviceProvider"]["serviceProviderNo"];
  std::string lower = provider;
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  json own = list(kAppeals + "?pageSize=100&serviceProviderNo=" + lower);
  ASSERT_FALSE(own.empty());
  // The oldest pending appeal of all is also the oldest of its own provider, so it must head his
  // list too.
  EXPECT_EQ(own[0]["documentId"], pending[0]["documentId"]);
  for (const auto& appeal : own)
    EXPECT_EQ(appeal["serviceProvider"]["serviceProviderNo"], provider);
  EXPECT_TRUE(list(kAppeals + "?serviceProviderNo=D999999").empty());
  EXPECT_TRUE(list(kReviews + "?serviceProviderNo=D999999").empty());

  std::string first = pending[0]["documentId"];
  std::string decision = kAppeals + "/" + first + "/decision";
  const char* reason = "聊天记录证实老板误选星级";
  // Bodies that do not fit the action are refused before anything changes.
  const json refused[] = {
      {{"decision", "UPHOLD"},
       {"reason", reason},
       {"expectedVersion", 1},
       {"appliedAction", "MODIFY_RATING"},
       {"resolvedRating", 0}},
      {{"decision", "UPHOLD"},
       {"reason", reason},
       {"expectedVersion", 1},
       {"appliedAction", "MODIFY_RATING"},
       {"resolvedRating", 6}},
      {{"decision", "UPHOLD"},
       {"reason", reason},
       {"expectedVersion", 1},
       {"appliedAction", "MODIFY_RATING"}},
      {{"decision", "UPHOLD"},
       {"reason", reason},
       {"expectedVersion", 1},
       {"appliedAction", "MODIFY_CONTENT"},
       {"resolvedContent", "   "}},
      {{"decision", "UPHOLD"},
       {"reason", reason},
       {"expectedVersion", 1},
       {"appliedAction", "DELETE"},
       {"resolvedRating", 5}},
      {{"decision", "REJECT"}, {"reason", "太短了"}, {"expectedVersion", 1}},
  };
  // Version 1 is accepted for the same appeal further down, which shows that none of these
  // refusals changed it.
  for (const auto& body : refused) {
    auto reply = call("POST", decision, body);
    EXPECT_EQ(reply.status, 400) << body.dump() << " " << reply.body;
  }
  std::string review = pending[0]["review"]["documentId"];
  // The appeal and its review have separate versions. The expectedVersion of a decision is the
  // appeal's, and the review's own may already be above 1, so it is read here to check for a step
  // of exactly one.
  std::string review_version =
      scalar("SELECT version FROM reviews WHERE document_id = '" + review + "'");
  auto upheld = call("POST", decision,
                     {{"decision", "UPHOLD"},
                      {"reason", reason},
                      {"expectedVersion", 1},
                      {"appliedAction", "MODIFY_RATING"},
                      {"resolvedRating", 5}});
  ASSERT_EQ(upheld.status, 200) << upheld.body;
  EXPECT_EQ(upheld.json()["data"]["status"], "UPHELD");
  EXPECT_EQ(upheld.json()["data"]["resolvedRating"], 5);
  EXPECT_EQ(scalar("SELECT rating FROM reviews WHERE document_id = '" + review + "'"), "5");
  EXPECT_EQ(scalar("SELECT version FROM reviews WHERE document_id = '" + review + "'"),
            std::to_string(std::stoll(review_version) + 1));
  // The review stays visible and now holds the five-star points.
  EXPECT_EQ(scalar("SELECT status FROM reviews WHERE document_id = '" + review + "'"), "VISIBLE");
  EXPECT_EQ(growth_of(review), "5");
  // Once decided: the old version is stale, the new one finds nothing pending.
  auto stale =
      call("POST", decision, {{"decision", "REJECT"}, {"reason", reason}, {"expectedVersion", 1}});
  // The appeal is now both decided and past version 1, so this code shows that the version is
  // checked before the state.
  EXPECT_EQ(code_of(stale), "ORDER_VERSION_CONFLICT");
  auto decided =
      call("POST", decision, {{"decision", "REJECT"}, {"reason", reason}, {"expectedVersion", 2}});
  EXPECT_EQ(code_of(decided), "ORDER_STATE_CONFLICT");

  std::string second = pending[1]["documentId"];
  std::string second_review = pending[1]["review"]["documentId"];
  auto deleted = call("POST", kAppeals + "/" + second + "/decision",
                      {{"decision", "UPHOLD"},
                       {"reason", "评价与本单服务无关"},
                       {"expectedVersion", 1},
                       {"appliedAction", "DELETE"}});
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(scalar("SELECT status FROM reviews WHERE document_id = '" + second_review + "'"),
            "DELETED");
  std::string third_review = pending[2]["review"]["documentId"];
  // Joins rating, status and version into one string, for example 2VISIBLE1, so a single
  // comparison shows that the rejection left all three alone.
  std::string before = scalar(
      "SELECT rating || status || version FROM reviews WHERE "
      "document_id = '" +
      third_review + "'");
  auto rejected =
      call("POST", kAppeals + "/" + std::string(pending[2]["documentId"]) + "/decision",
           {{"decision", "REJECT"}, {"reason", "评价属实，维持原评价"}, {"expectedVersion", 1}});
  ASSERT_EQ(rejected.status, 200) << rejected.body;
  EXPECT_EQ(rejected.json()["data"]["appliedAction"], nullptr);
  EXPECT_EQ(scalar("SELECT rating || status || version FROM reviews WHERE document_id = '" +
                   third_review + "'"),
            before);
  expect_books_agree();
}

TEST_F(ReviewsApiTest, WindowResetOnlyForFinishedUnreviewedOrders) {
  // Returns the documentId and version of the first matching order in one string, separated by a
  // space, or "" when none matches.
  auto order_of = [&](const std::string& where) {
    return scalar("SELECT document_id || ' ' || version FROM orders o WHERE " + where +
                  " ORDER BY id LIMIT 1");
  };
  std::string open = order_of(
      "o.status = 'COMPLETED' AND NOT EXISTS (SELECT 1 FROM reviews r WHERE r.order_id = o.id)");
  std::string reviewed = order_of(
      "EXISTS (SELECT 1 FROM reviews r WHERE r.order_id = o.id AND r.status = "
      "'DELETED')");
  std::string running = order_of("o.status = 'IN_PROGRESS'");
  // Must come before split is used: on an empty string std::stoll would throw instead of giving a
  // readable failure.
  ASSERT_FALSE(open.empty() || reviewed.empty() || running.empty());
  auto split = [](const std::string& pair) {
    auto space = pair.find(' ');
    return std::pair{pair.substr(0, space), std::stoll(pair.substr(space + 1))};
  };
  // Sends the version read earlier plus version_delta: 0 is the version as read, 1 is one the
  // order has not reached.
  auto reset = [&](const std::string& pair, int64_t version_delta) {
    auto [id, version] = split(pair);
    return call("POST", "/esports/v1/orders/" + id + "/review-window/reset",
                {{"reason", "老板反馈评价入口异常"}, {"expectedVersion", version + version_delta}});
  };
  struct Case {
    std::string order;
    int64_t version_delta;
    int status;
    std::string code;
  };
  // The first order could be reset, so only its version is wrong; the other two send the right
  // version and fail on their state. The refusals must not raise the version, because the accepted
  // reset below still sends the one read at the start.
  const Case refusals[] = {
      {open, 1, 409, "ORDER_VERSION_CONFLICT"},
      {reviewed, 0, 409, "ORDER_STATE_CONFLICT"},  // even a deleted review is a review
      {running, 0, 409, "ORDER_STATE_CONFLICT"},
  };
  for (const auto& c : refusals) {
    auto reply = reset(c.order, c.version_delta);
    EXPECT_EQ(reply.status, c.status) << c.order << " " << reply.body;
    EXPECT_EQ(code_of(reply), c.code) << c.order;
  }
  auto [id, version] = split(open);
  // Reads the configured number of days instead of assuming one, so the test still holds when the
  // setting changes.
  auto days = configuration::live_integer(*db_, "SERVICE_PROVIDER_REVIEW", "reviewWindowDays");
  ASSERT_TRUE(days);
  // The LL suffix makes the product 64-bit: 25 days are already 2,160,000,000 ms, more than a
  // 32-bit int can hold.
  const int64_t window = *days * 24LL * 3600 * 1000;
  int64_t before = now_millis();
  auto done = reset(open, 0);
  int64_t after = now_millis();
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.json()["data"]["version"], version + 1);
  // The whole configured window, counted from the reset (times travel in whole milliseconds).
  int64_t deadline = *parse_iso_time(std::string(done.json()["data"]["reviewDeadlineAt"]));
  // The reset happens between before and after, so the deadline must lie between those two times
  // plus the window. The lower bound allows one more second; the upper bound allows none.
  EXPECT_GE(deadline, before + window - 1000);
  EXPECT_LE(deadline, after + window);
  EXPECT_EQ(scalar("SELECT version FROM orders WHERE document_id = '" + id + "'"),
            std::to_string(version + 1));
  // Resetting again needs the new version.
  EXPECT_EQ(code_of(reset(open, 0)), "ORDER_VERSION_CONFLICT");
}

TEST_F(ReviewsApiTest, OrderDetailCarriesItsReview) {
  // Picks a hidden review to show that the order's detail still carries it, although it no longer
  // counts in the public rating.
  std::string reviewed = scalar(
      "SELECT o.document_id || ' ' || r.document_id || ' ' || r.rating || ' ' || r.status FROM "
      "orders o JOIN reviews r ON r.order_id = o.id WHERE r.status = 'HIDDEN' LIMIT 1");
  std::string unreviewed = scalar(
      "SELECT document_id FROM orders o WHERE NOT EXISTS (SELECT 1 FROM reviews r WHERE "
      "r.order_id = o.id) LIMIT 1");
  ASSERT_FALSE(reviewed.empty() || unreviewed.empty());
  // The four values were joined with spaces, and since none of them contains one, >> splits them
  // again in the same order.
  std::istringstream parts(reviewed);
  std::string order, review, status;
  int64_t rating = 0;
  parts >> order >> review >> rating >> status;
  // The id here is the review's documentId, not its row number in the table.
  EXPECT_EQ(list("/esports/v1/orders/" + order)["review"],
            json({{"id", review}, {"rating", rating}, {"status", status}}));
  EXPECT_EQ(list("/esports/v1/orders/" + unreviewed)["review"], nullptr);
}

}  // namespace
}  // namespace quvo::server::testing
