// Service-provider accounts over HTTP against the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "crypto.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Runs the provider account endpoints against one real server process that the whole suite shares.
// The suite set-up starts the server, logs in an administrator and a service account and keeps
// both tokens in static members, so whatever one test changes stays changed for the tests after
// it. Helpers that write take a provider row read earlier and send back the profileVersion found
// in it; handing them an old row is how the tests provoke a version conflict. Calls go either
// through the encrypting client or as plain HTTP, and the password test also reads the database
// files and the server's log from disk.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class ProviderApiTest : public ::testing::Test {
 protected:
  // The log directory must exist before the options are filled, because the server's stderr is
  // directed into it. If the server does not start, this returns early with server_ still null and
  // leaves it to SetUp to fail the tests.
  static void SetUpTestSuite() {
    log_dir_ = new std::string(make_temp_dir());
    ServerOptions options;
    options.extra_args = {"--access-log"};
    options.stderr_path = *log_dir_ + "/stderr.log";
    // release() hands the process to a raw static pointer, so TearDownTestSuite has to delete it.
    server_ = ServerProcess::start(options).release();
    if (server_ == nullptr)
      return;
    client_ = new EncryptingClient(server_->port());
    admin_ = login(*client_, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // This account's password is read from the data directory of the running server, so the lookup
    // can only come after the start.
    std::string service = demo_account_password(server_->data_dir(), "service@quvo.local");
    service_ = login(*client_, "service@quvo.local", service).json()["data"]["token"];
  }
  // Deletes the client before the server it talks to, and removes the log directory only after the
  // server object that was given a file in it. After a failed start both pointers are null, and
  // deleting null does nothing.
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
    remove_tree(*log_dir_);
    delete log_dir_;
    client_ = nullptr;
    server_ = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so the tests can use server_ and
  // client_ without checking them.
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Each write gets a fresh Idempotency-Key, so two equal calls in a test count as two requests
  // and not as a retry of one. The default token is evaluated at each call, which is why it sees
  // the value that SetUpTestSuite stored. A null body is sent as no body at all.
  static OpenedReply call(const std::string& method, const std::string& target,
                          const std::string& operation_id, const nlohmann::json& body,
                          const std::string& token = admin_) {
    Headers headers = bearer(token);
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    EncryptedCall request{method, target, operation_id, headers,
                          body.is_null() ? std::nullopt : std::optional(body.dump())};
    return client_->send(request);
  }
  // Same headers as call(), but without the encrypting client; a null body becomes an empty
  // string.
  static TestResponse plain(const std::string& method, const std::string& target,
                            const nlohmann::json& body = nullptr,
                            const std::string& token = admin_) {
    Headers headers = bearer(token);
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // Returns the whole reply, not just its data, so that a test can also look at meta or error.
  static nlohmann::json page(const std::string& query) {
    return plain("GET", "/esports/v1/service-providers" + query).json();
  }
  static nlohmann::json provider(const std::string& id) {
    return plain("GET", "/esports/v1/service-providers/" + id).json()["data"];
  }
  // Takes the first hit of a keyword search. With no hit the result is a null value, because
  // indexing an empty non-const JSON array appends one.
  static nlohmann::json by_number(const std::string& number) {
    return page("?keyword=" + number)["data"][0];
  }
  // Every row of a list, page by page.
  static std::map<std::string, nlohmann::json> every_row(const std::string& path) {
    // Keyed by documentId, so a row that turns up on two pages is kept once.
    std::map<std::string, nlohmann::json> rows;
    for (int n = 1;; ++n) {
      auto reply = plain("GET", path + "?pageSize=100&page=" + std::to_string(n)).json();
      for (const auto& row : reply["data"])
        rows[row["documentId"].get<std::string>()] = row;
      // The page count is known only from a reply, so page 1 is read in every case. With 250 rows
      // pageCount is 3 and the loop returns after n = 3; with no rows it is 0 and the loop returns
      // after n = 1.
      if (n >= reply["meta"]["pageCount"].get<int>())
        return rows;
    }
  }
  // A complete profile except for the username, which create() adds. It starts paused and hidden.
  static nlohmann::json profile(const std::string& name) {
    return {{"displayName", name},
            {"bio", "擅长打野与中路，节奏稳定。"},
            {"level", "SILVER"},
            {"workStatus", "PAUSED"},
            {"displayStatus", "HIDDEN"},
            {"featured", false},
            {"historicalRecordSummary", nullptr}};
  }
  // Goes through the encrypting client, since the reply carries the temporary password.
  static OpenedReply create(const std::string& username, const std::string& name) {
    nlohmann::json body = profile(name);
    body["username"] = username;
    return call("POST", "/esports/v1/service-providers",
                "admin_post_admin_esports_v1_service_providers", body);
  }
  // Without an explicit version the one inside p is sent, so passing a row read before some other
  // change makes a stale request.
  static TestResponse set_blocked(const nlohmann::json& p, bool blocked,
                                  std::optional<int64_t> version = std::nullopt) {
    return plain(
        "POST",
        "/esports/v1/service-providers/" + p["documentId"].get<std::string>() + "/account-status",
        {{"blocked", blocked},
         {"expectedProfileVersion", version.value_or(p["profileVersion"].get<int64_t>())},
         {"reason", "风控核查处理"}});
  }
  // Sends the complete profile as found in p and then lays the changes over it, so a field that a
  // test does not name keeps its old value.
  static TestResponse edit(const nlohmann::json& p, nlohmann::json changes) {
    nlohmann::json body = {{"expectedProfileVersion", p["profileVersion"]},
                           {"displayName", p["displayName"]},
                           {"bio", p["bio"]},
                           {"level", p["level"]},
                           {"workStatus", p["workStatus"]},
                           {"displayStatus", p["displayStatus"]},
                           {"featured", p["featured"]},
                           {"historicalRecordSummary", p["historicalRecordSummary"]}};
    body.update(changes);
    return plain("PATCH", "/esports/v1/service-providers/" + p["documentId"].get<std::string>(),
                 body);
  }

  static std::string* log_dir_;
  static ServerProcess* server_;
  static EncryptingClient* client_;
  static std::string admin_;
  static std::string service_;
};
std::string* ProviderApiTest::log_dir_ = nullptr;
ServerProcess* ProviderApiTest::server_ = nullptr;
EncryptingClient* ProviderApiTest::client_ = nullptr;
std::string ProviderApiTest::admin_;
std::string ProviderApiTest::service_;

TEST_F(ProviderApiTest, LoginAndDisplayNamesFollowTheirRules) {
  struct Case {
    std::string username;
    std::string name;
    int status;
  };
  // The order of the last two rows matters: "a.b" must exist before "A.B" can collide with it. The
  // other limits are tried just past the edge: 81 characters of username and 41 of display name
  // are refused, while a name of exactly 40 passes.
  const Case cases[] = {
      {"ab", "短账号", 400},
      {"1ab", "数字开头", 400},
      {"_ab", "下划线开头", 400},
      {"a" + std::string(80, 'b'), "八十一位", 400},
      {"rule.spaces", "   ", 400},
      {"rule.long", std::string(41, 'x'), 400},
      {"a.b", std::string(40, 'x'), 201},
      {"A.B", "同名不分大小写", 409},
  };
  for (const auto& c : cases) {
    auto reply = create(c.username, c.name);
    EXPECT_EQ(reply.status, c.status) << c.username << " " << reply.body;
  }
}

TEST_F(ProviderApiTest, ACreatedProviderGetsAPoolNumberAndOnlyAHashOfHisPassword) {
  std::set<std::string> encrypted;
  for (const auto& id : client_->bootstrap()["requiredOperationIds"])
    encrypted.insert(id);
  // These three carry a password in one direction: creating and resetting return a temporary one,
  // and the number change sends the administrator's own.
  for (const char* id :
       {"admin_post_admin_esports_v1_service_providers",
        "admin_post_admin_esports_v1_service_providers_service_providerId_reset_password",
        "admin_post_admin_esports_v1_service_providers_service_providerId_business_no"})
    EXPECT_TRUE(encrypted.contains(id)) << id;

  // The next two numbers of the pool are held back and named by an order: both are skipped.
  int64_t top = 0;
  {
    // Writes to the server's database directly, inside a block of its own so that this connection
    // is closed before the create request goes out.
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    // The cast makes the maximum numeric. Compared as text, D99999 would rank above D200000.
    auto row = (*db)->prepare(
        "SELECT MAX(CAST(substr(provider_no, 2) AS INTEGER)) FROM service_providers");
    ASSERT_TRUE(row && row->step());
    top = row->int_at(0);
    row->reset();
    // With a top of 200011, D200012 goes into the pool as RESERVED and D200013 appears only in an
    // order. The next provider must therefore get D200014, which is top + 3.
    ASSERT_TRUE((*db)->exec(
        "INSERT INTO business_number_pool(number, kind, state, changed_at) VALUES('D" +
        std::to_string(top + 1) +
        "', 'SERVICE_PROVIDER', 'RESERVED', 0); INSERT INTO orders(order_no, status, owner_no, "
        "service_provider_no, game_name, title, amount_minor, created_at) VALUES('QT1', "
        "'CLOSED', 'V100000', 'D" +
        std::to_string(top + 2) + "', '王者荣耀', '旧订单', '100', 0)"));
  }
  auto created = create("new.player-01", "新人打手");
  ASSERT_EQ(created.status, 201) << created.body;
  auto reply = created.json()["data"];
  EXPECT_EQ(reply["username"], "new.player-01");
  std::string temporary = reply["temporaryPassword"];
  std::string number = reply["serviceProviderNo"];
  EXPECT_EQ(number, "D" + std::to_string(top + 3));
  EXPECT_EQ(page("?keyword=" + number)["data"].size(), 1u);
  auto detail = provider(reply["documentId"]);
  EXPECT_TRUE(detail["mustChangePassword"]);
  EXPECT_EQ(detail["activeOrderCount"], 0);

  auto reset = call(
      "POST",
      "/esports/v1/service-providers/" + reply["documentId"].get<std::string>() + "/reset-password",
      "admin_post_admin_esports_v1_service_providers_service_providerId_reset_password",
      {{"reason", "打手忘记密码"}});
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(reset.json()["data"]["username"], "new.player-01");
  std::string second = reset.json()["data"]["temporaryPassword"];
  EXPECT_NE(second, temporary);

  // SQLite keeps recent writes in the -wal file until a checkpoint moves them, so searching the
  // main file alone could miss a stored password.
  std::string stored = file_bytes(server_->data_dir() + "/quvo-admin.sqlite3") +
                       file_bytes(server_->data_dir() + "/quvo-admin.sqlite3-wal");
  std::string log = file_bytes(*log_dir_ + "/stderr.log");
  // An empty or wrongly located file would make the searches below pass without proving anything,
  // so both files must first show real content.
  ASSERT_FALSE(stored.empty());
  ASSERT_NE(log.find("service-providers"), std::string::npos) << "the access log was written";
  for (const std::string& secret : {temporary, second}) {
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(log.find(secret), std::string::npos);
  }
}

TEST_F(ProviderApiTest, BlockingIsRefusedWithActiveOrdersAndUnblockingStaysPaused) {
  auto busy = by_number("D200000");
  ASSERT_GT(busy["activeOrderCount"].get<int>(), 0);
  auto refused = set_blocked(busy, true);
  EXPECT_EQ(refused.status, 409);
  auto error = refused.json()["error"];
  EXPECT_EQ(error["code"], "SERVICE_PROVIDER_HAS_ACTIVE_ORDERS");
  // The refusal has to list as many order numbers as the provider has active orders, not just the
  // first.
  ASSERT_EQ(error["details"]["orderNos"].size(), busy["activeOrderCount"].get<size_t>());
  EXPECT_FALSE(by_number("D200000")["blocked"]) << "nothing changed";

  // An available provider without work in hand.
  nlohmann::json idle;
  auto available_rows = page("?workStatus=AVAILABLE&blocked=false&pageSize=100")["data"];
  for (const auto& row : available_rows) {
    if (row["activeOrderCount"] == 0 && idle.is_null())
      idle = row;
  }
  ASSERT_FALSE(idle.is_null());
  auto blocked = set_blocked(idle, true);
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  auto after = blocked.json()["data"];
  EXPECT_TRUE(after["blocked"]);
  EXPECT_EQ(after["workStatus"], "PAUSED");
  // Blocking also paused the provider, yet the two changes together raise the version by one.
  EXPECT_EQ(after["profileVersion"], idle["profileVersion"].get<int>() + 1);

  // idle was read before the block and still holds the old version, so this must fail even though
  // unblocking itself would be allowed.
  auto stale = set_blocked(idle, false);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");

  // after holds the current version, so this 409 comes from the blocked state and not from a
  // version conflict. The refusal leaves the version alone, which lets the unblock below use the
  // same row.
  auto available = edit(after, {{"workStatus", "AVAILABLE"}});
  EXPECT_EQ(available.status, 409) << "a blocked provider stays paused";
  auto unblocked = set_blocked(after, false);
  ASSERT_EQ(unblocked.status, 200) << unblocked.body;
  EXPECT_FALSE(unblocked.json()["data"]["blocked"]);
  EXPECT_EQ(unblocked.json()["data"]["workStatus"], "PAUSED");
  // Unblocking does not restore the earlier work status; it takes a separate edit with the version
  // that the unblock returned.
  auto resumed = edit(unblocked.json()["data"], {{"workStatus", "AVAILABLE"}});
  EXPECT_EQ(resumed.status, 200) << resumed.body;
}

TEST_F(ProviderApiTest, ProfileEditsNameTheirVersionAndRefuseContactDetails) {
  auto before = provider(by_number("D200005")["documentId"]);
  // The spaces inside the number must not hide it from the contact check.
  auto phone = edit(before, {{"bio", "接单请联系 138 0013 8000"}});
  EXPECT_EQ(phone.status, 422);
  EXPECT_EQ(phone.json()["error"]["code"], "SERVICE_PROVIDER_PROFILE_CONTACT_FORBIDDEN");
  EXPECT_EQ(phone.json()["error"]["details"]["errors"][0]["path"][0], "bio") << phone.body;
  auto link = edit(before, {{"historicalRecordSummary", "战绩见 https://example.org/rank"}});
  EXPECT_EQ(link.status, 422);

  // Both refusals above left the version unchanged, so before is still current here. The spaces
  // around the name are expected to be trimmed.
  auto saved = edit(before, {{"displayName", "  极速先锋  "},
                             {"featured", true},
                             {"historicalRecordSummary", "S12 国服前 100"}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  auto after = saved.json()["data"];
  EXPECT_EQ(after["displayName"], "极速先锋");
  EXPECT_TRUE(after["featured"]);
  EXPECT_EQ(after["historicalRecordSummary"], "S12 国服前 100");
  EXPECT_EQ(after["profileVersion"], before["profileVersion"].get<int>() + 1);

  // The successful save has moved the version on, which makes before stale from here. The last
  // check confirms that the refused name was not written.
  auto stale = edit(before, {{"displayName", "旧版本"}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.json()["error"]["code"], "ORDER_VERSION_CONFLICT");
  EXPECT_EQ(provider(before["documentId"])["displayName"], "极速先锋");
}

TEST_F(ProviderApiTest, ListFiltersAndOptionsCoverEveryProvider) {
  auto blocked = page("?blocked=true&pageSize=100")["data"];
  ASSERT_FALSE(blocked.empty());
  for (const auto& row : blocked)
    EXPECT_TRUE(row["blocked"]);
  auto hidden_gold = page("?displayStatus=HIDDEN&level=GOLD&pageSize=100")["data"];
  ASSERT_FALSE(hidden_gold.empty());
  for (const auto& row : hidden_gold) {
    EXPECT_EQ(row["displayStatus"], "HIDDEN");
    EXPECT_EQ(row["level"], "GOLD");
  }
  // A lower-case d has to find the upper-case number.
  EXPECT_EQ(page("?keyword=d200003")["data"][0]["serviceProviderNo"], "D200003");
  // An unknown filter value must be refused, not ignored, or the caller would take an unfiltered
  // list for a filtered one.
  EXPECT_EQ(page("?workStatus=BUSY")["error"]["code"], "VALIDATION_ERROR");

  // The options every picker reads carry the card's figures, for every provider.
  auto cards = every_row("/esports/v1/service-providers");
  auto options = every_row("/esports/v1/service-providers/options");
  // Equal sizes together with the lookup by id below show that both lists hold the same providers.
  ASSERT_EQ(options.size(), cards.size());
  // Counts cards with real figures, because comparing only nulls and zeros would also succeed if
  // neither list were filled.
  int rated = 0, with_completed = 0;
  for (const auto& [id, option] : options) {
    // An id without a card gets a null inserted here, and the field reads below then fail the
    // test.
    const auto& card = cards[id];
    EXPECT_EQ(option["serviceProviderNo"], card["serviceProviderNo"]);
    EXPECT_EQ(option["completedOrderCount"], card["completedOrderCount"]) << id;
    EXPECT_EQ(option["averageRating"], card["averageRating"]) << id;
    EXPECT_EQ(option["availableForBooking"], card["availableForBooking"]) << id;
    rated += card["averageRating"].is_null() ? 0 : 1;
    with_completed += card["completedOrderCount"].get<int>() > 0 ? 1 : 0;
  }
  EXPECT_GT(rated, 0);
  EXPECT_GT(with_completed, 0);
}

// The demo world shows every card the page draws, so the page and its screens can be seen.
TEST_F(ProviderApiTest, TheDemoWorldHoldsProvidersInEveryStateTheCardsShow) {
  auto rows = every_row("/esports/v1/service-providers");
  const std::string now = iso_time(now_millis());
  using Row = const nlohmann::json&;
  // Pairs a label for the failure message with a test on one row. Every state needs at least one
  // provider, and one provider may stand for several states.
  const std::pair<const char*, std::function<bool(Row)>> states[] = {
      {"bronze", [](Row r) { return r["level"] == "BRONZE"; }},
      {"silver", [](Row r) { return r["level"] == "SILVER"; }},
      {"gold", [](Row r) { return r["level"] == "GOLD"; }},
      {"platinum", [](Row r) { return r["level"] == "PLATINUM"; }},
      {"diamond", [](Row r) { return r["level"] == "DIAMOND"; }},
      {"blocked", [](Row r) { return r["blocked"] == true; }},
      {"paused", [](Row r) { return r["blocked"] == false && r["workStatus"] == "PAUSED"; }},
      {"hidden", [](Row r) { return r["displayStatus"] == "HIDDEN"; }},
      {"featured", [](Row r) { return r["featured"] == true && r["blocked"] == false; }},
      {"bookable",
       [](Row r) { return r["availableForBooking"] == true && r["displayStatus"] == "VISIBLE"; }},
      {"unrated", [](Row r) { return r["averageRating"].is_null(); }},
      {"rated", [](Row r) { return !r["averageRating"].is_null(); }},
      {"protected",
       [&](Row r) {
         // The type check passes over providers without protection. Timestamps of one ISO format
         // sort as text in time order, so a plain string comparison finds those still in the
         // future.
         return r["levelProtectedUntil"].is_string() && r["levelProtectedUntil"] > now;
       }},
      {"taking orders with orders in hand",
       [](Row r) { return r["workStatus"] == "AVAILABLE" && r["activeOrderCount"] > 0; }},
  };
  for (const auto& [name, holds] : states) {
    EXPECT_TRUE(std::ranges::any_of(rows, [&](const auto& row) { return holds(row.second); }))
        << name;
  }
}

TEST_F(ProviderApiTest, TheDNumberChangesOnlyForSuperAdministratorsToAReservedNumber) {
  auto p = by_number("D200011");
  std::string id = p["documentId"];
  // Reads the provider again for each attempt, so the version sent is the current one and a
  // refusal must come from the role or the number.
  auto change = [&](const std::string& number, const std::string& token = admin_) {
    return call("POST", "/esports/v1/service-providers/" + id + "/business-no",
                "admin_post_admin_esports_v1_service_providers_service_providerId_business_no",
                {{"expectedProfileVersion", provider(id)["profileVersion"]},
                 {"reason", "打手申请靓号"},
                 {"businessNo", number},
                 {"adminPassword", "Demo-Passw0rd"}},
                token);
  };
  EXPECT_EQ(change("D66666", service_).status, 403);
  EXPECT_EQ(change("D1234").status, 400);
  // Well formed, unlike D1234, but not reserved in the pool, hence a different error.
  EXPECT_EQ(change("D77777").json()["error"]["code"], "BUSINESS_NO_NOT_RESERVED");
  EXPECT_EQ(change("V88888").status, 400) << "an owner's number is no provider's";
  auto changed = change("D66666");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json()["data"]["serviceProviderNo"], "D66666");
  // p was read before all the refused attempts, so a rise of exactly one also shows that none of
  // them touched the version.
  EXPECT_EQ(changed.json()["data"]["profileVersion"], p["profileVersion"].get<int>() + 1);
  // D200011 was this provider's own number until the change above.
  EXPECT_EQ(change("D200011").json()["error"]["code"], "BUSINESS_NO_NOT_RESERVED")
      << "a retired number never comes back";
}

}  // namespace
}  // namespace quvo::server::testing
