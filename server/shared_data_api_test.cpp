// Permissions, dictionaries, the dashboard counts and routing over HTTP against the real server.
#include <gtest/gtest.h>

#include <set>

#include "database.h"
#include "dictionary_catalog.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// One server process and two logins serve the whole suite, so the tests share one database and see
// each other's changes. A test that edits rows must put them back or keep to rows of its own, as
// the label test and the ended-session test below do.
class SharedDataApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // release() hands the process to a raw static pointer, so TearDownTestSuite has to delete it.
    server_ = ServerProcess::start().release();
    // With no server there is nothing to log in to. The pointer stays null, and SetUp then fails
    // each test before its body runs.
    if (server_ == nullptr)
      return;
    EncryptingClient client(server_->port());
    admin_token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    std::string auditor_password = demo_account_password(server_->data_dir(), "auditor@quvo.local");
    auditor_token_ = login(client, "auditor@quvo.local", auditor_password).json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }
  static TestResponse get(const std::string& target, const std::string& token) {
    return http_request(server_->port(), "GET", target, bearer(token));
  }

  static ServerProcess* server_;
  static std::string admin_token_;
  static std::string auditor_token_;
};
ServerProcess* SharedDataApiTest::server_ = nullptr;
std::string SharedDataApiTest::admin_token_;
std::string SharedDataApiTest::auditor_token_;

TEST_F(SharedDataApiTest, PermissionsComeFromTheOperatorsRoles) {
  auto admin = get("/esports/v1/operators/me/permissions", admin_token_);
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_EQ(admin.json()["data"]["permissions"], nlohmann::json::array({"*"}));

  auto auditor = get("/esports/v1/operators/me/permissions", auditor_token_);
  ASSERT_EQ(auditor.status, 200);
  std::set<std::string> codes;
  // The document needs a name of its own: the loop walks a reference into it, which must not
  // outlive it.
  auto body = auditor.json();
  for (const auto& code : body["data"]["permissions"])
    codes.insert(code);
  EXPECT_TRUE(codes.contains("order.read"));
  EXPECT_FALSE(codes.contains("*"));
  EXPECT_FALSE(codes.contains("order.manage"));
}

TEST_F(SharedDataApiTest, AMissingPermissionIs403NotA401) {
  // The same path is asked with both tokens. The 200 for the administrator shows that the route
  // exists and that the 403 depends on who is asking.
  auto reply = get("/admin/api-encryption/v1/policies", auditor_token_);
  EXPECT_EQ(reply.status, 403);
  EXPECT_EQ(reply.json()["error"]["code"], "FORBIDDEN");
  EXPECT_EQ(get("/admin/api-encryption/v1/policies", admin_token_).status, 200);
  // The refusal comes before the body is read: only the head is sent, and it is answered.
  auto early = parse_response(raw_exchange(
      server_->port(),
      "PATCH /admin/api-encryption/v1/policies/strapi_get_health HTTP/1.1\r\nHost: a\r\n"
      "Authorization: Bearer " +
          auditor_token_ + "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
      5'000));
  EXPECT_EQ(early.status, 403);
  // The array must match exactly, so the reply names the one permission this route requires and no
  // other.
  EXPECT_EQ(early.json()["error"]["details"]["requiredPermissions"],
            nlohmann::json::array({"api-encryption.manage"}));
}

TEST_F(SharedDataApiTest, AllSeededDictionariesLoadInOneCall) {
  std::string codes;
  // The comma goes in front of every code but the first: A gives "A", then B gives "A,B".
  for (const auto& d : dictionary_catalog())
    codes += (codes.empty() ? "" : ",") + d.code;
  auto reply = get("/admin/business-semantics/v1/dictionaries?codes=" + codes, admin_token_);
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 400);
  auto body = reply.json();
  const auto& list = body["data"]["dictionaries"];
  // A fixed number rather than the size of dictionary_catalog(), so adding or removing a
  // dictionary has to be confirmed here.
  ASSERT_EQ(list.size(), 112u);
  for (const auto& dictionary : list) {
    for (const auto& item : dictionary["items"]) {
      ASSERT_TRUE(item["value"].is_string() && item["label"].is_string() &&
                  item["selectable"].is_boolean())
          << dictionary["code"];
    }
  }
}

// The batch reply is cached, but a changed dictionary is never answered from the cache.
TEST_F(SharedDataApiTest, AChangedDictionaryIsReadAnew) {
  const std::string target = "/admin/business-semantics/v1/dictionaries?codes=CATALOG_STATUS";
  // Reads the first item of the one dictionary asked for, so the test relies on ENABLED being the
  // first item of CATALOG_STATUS. EXPECT is used for the status because ASSERT returns without a
  // value and would not compile in a lambda that returns a string.
  auto label = [&] {
    auto reply = get(target, admin_token_);
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto body = reply.json();
    return body["data"]["dictionaries"][0]["items"][0]["label"].get<std::string>();
  };
  std::string before = label();
  EXPECT_EQ(label(), before);
  {
    // Writes to the database file directly, so the server gets no request that tells it of the
    // change. The block ends the life of this handle before the next read.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->exec(
        "UPDATE dictionary_items SET label = '上架中' WHERE code = 'CATALOG_STATUS' AND "
        "value = 'ENABLED'"));
  }
  EXPECT_EQ(label(), "上架中");
  // Puts the old label back for the other tests on this server. The check above is an EXPECT, so
  // this also runs when the label was wrong.
  auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->exec("UPDATE dictionary_items SET label = '" + before +
                          "' WHERE code = 'CATALOG_STATUS' AND value = 'ENABLED'"));
}

// A batch answered from its kept reply is the reply the worker built, and it checks the caller
// as every request does: a session ended in the database behind the server's back, a token
// never issued, or none, is refused.
TEST_F(SharedDataApiTest, AKeptBatchIsTheBuiltOneAndStillChecksTheCaller) {
  const std::string target =
      "/admin/business-semantics/v1/dictionaries?codes=ORDER_STATUS,CATALOG_STATUS,ORDER_TYPE";
  EncryptingClient client(server_->port());
  // A login of its own, since this session is ended below and admin_token_ must go on working for
  // the other tests.
  const std::string ending =
      login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  // Each request gets its own requestId, so it is taken out before two replies are compared.
  auto without_id = [](const TestResponse& reply) {
    auto body = reply.json();
    body.erase("requestId");
    return body;
  };
  auto built = get(target, ending);
  ASSERT_EQ(built.status, 200) << built.body.substr(0, 300);
  for (const auto& token : {ending, admin_token_}) {
    auto kept = get(target, token);
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(without_id(kept), without_id(built));
    for (const char* header : {"content-type", "cache-control", "x-content-type-options"})
      EXPECT_EQ(kept.header(header), built.header(header)) << header;
    EXPECT_NE(kept.header("x-request-id"), built.header("x-request-id"));
  }
  {
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    // The highest id is the login made at the top of this test, as no other login follows it.
    // Setting revoked_at to created_at puts the end of the session in the past.
    ASSERT_TRUE((*db)->exec(
        "UPDATE auth_sessions SET revoked_at = created_at WHERE id = (SELECT MAX(id) FROM "
        "auth_sessions)"));
  }
  struct Case {
    const char* name;
    Headers headers;
  };
  const Case cases[] = {
      {"an ended session", bearer(ending)},
      {"a token never issued", bearer("not-a-token")},
      {"no token", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = http_request(server_->port(), "GET", target, c.headers);
    EXPECT_EQ(refused.status, 401) << refused.body.substr(0, 300);
    EXPECT_TRUE(refused.json()["error"].is_object());
  }
  EXPECT_EQ(get(target, admin_token_).status, 200);
}

TEST_F(SharedDataApiTest, UnknownDictionaryCodesAreNamedInTheError) {
  // Codes are trimmed and upper-cased before the lookup: order_status and ORDER_STATUS are both
  // found and left out of the error, while Another_Missing is reported as ANOTHER_MISSING. The
  // missing ones keep the order of the request.
  auto reply =
      get("/admin/business-semantics/v1/dictionaries?codes=order_status,%20NO_SUCH_CODE,"
          "ORDER_STATUS,Another_Missing",
          admin_token_);
  ASSERT_EQ(reply.status, 404);
  auto error = reply.json()["error"];
  EXPECT_EQ(error["code"], "DICTIONARY_NOT_FOUND");
  EXPECT_EQ(error["details"]["codes"], nlohmann::json::array({"NO_SUCH_CODE", "ANOTHER_MISSING"}));

  auto known = get("/admin/business-semantics/v1/dictionaries?codes=order_status,%20ORDER_STATUS",
                   admin_token_);
  ASSERT_EQ(known.status, 200);
  ASSERT_EQ(known.json()["data"]["dictionaries"].size(), 1u)
      << "codes are normalised and deduplicated";
  // An empty list is a bad request, not a dictionary that could not be found.
  EXPECT_EQ(get("/admin/business-semantics/v1/dictionaries?codes=", admin_token_).status, 400);
}

TEST_F(SharedDataApiTest, DashboardShowsOnlyTheCardsTheOperatorMaySee) {
  auto admin = get("/esports/v1/dashboard/todos", admin_token_);
  ASSERT_EQ(admin.status, 200);
  auto todos = admin.json()["data"]["todos"];
  EXPECT_EQ(todos.size(), 8u);
  EXPECT_GT(todos["pendingDispatch"].get<int>(), 0) << "the demo data has orders waiting";
  EXPECT_TRUE(admin.json()["data"]["generatedAt"].is_string());

  auto auditor = get("/esports/v1/dashboard/todos", auditor_token_);
  ASSERT_EQ(auditor.status, 200);
  // A card the operator may not see has no key at all. A count of zero would still be contained
  // and fail these checks.
  auto limited = auditor.json()["data"]["todos"];
  // Quotes are counted for those who price them, dispatch for those who dispatch, completions
  // for those who review them.
  EXPECT_FALSE(limited.contains("pendingCompletions"));
  EXPECT_FALSE(limited.contains("pendingQuotes"));
  EXPECT_FALSE(limited.contains("pendingDispatch"));
  EXPECT_FALSE(limited.contains("deadOutboxEvents"));
  EXPECT_FALSE(limited.contains("frozenServiceProviderSettlements"));
}

TEST_F(SharedDataApiTest, RoutingAnswersEveryPathWithTheEnvelope) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    // Null for a success, where there is no error part to check.
    const char* code;
  };
  const Case cases[] = {
      {"GET", "/_health", 200, nullptr},
      {"GET", "/esports/v1/nothing-here", 404, "ROUTE_NOT_FOUND"},
      {"DELETE", "/admin/users/me", 405, "METHOD_NOT_ALLOWED"},
  };
  for (const auto& c : cases) {
    auto reply = http_request(server_->port(), c.method, c.target, bearer(admin_token_));
    SCOPED_TRACE(c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.header("date").has_value());
    auto request_id = reply.header("x-request-id");
    // Must stop here when the header is missing, because the value is dereferenced below.
    ASSERT_TRUE(request_id.has_value());
    auto body = reply.json();
    EXPECT_EQ(body["requestId"], *request_id);
    if (c.code != nullptr) {
      EXPECT_EQ(body["error"]["code"], c.code);
      EXPECT_TRUE(body["error"]["message"].is_string());
      EXPECT_TRUE(body["message"].is_string());
    }
  }
}

}  // namespace
}  // namespace quvo::server::testing
