// The configuration centre over HTTP against the real server and its demo world.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "database.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

using Json = nlohmann::ordered_json;

// One server, one client and one set of tokens serve the whole suite, so settings saved by one
// test are still there in the next. Tests therefore read a domain's version when they need it
// instead of assuming a number.
class ConfigurationApiTest : public ::testing::Test {
 protected:
  // Runs once before the first test. If the server does not start, it returns early with server_
  // null and leaves the reporting to SetUp.
  static void SetUpTestSuite() {
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    client_ = new EncryptingClient(server_->port());
    // The main administrator has a fixed demo password; the other accounts' passwords are looked
    // up through the server's data directory, so the server must have started first.
    auto sign_in = [](const char* email) -> std::string {
      std::string password = std::string(email) == "admin@quvo.local"
                                 ? "Demo-Passw0rd"
                                 : demo_account_password(server_->data_dir(), email);
      return login(*client_, email, password).json()["data"]["token"];
    };
    for (const char* email : {"admin@quvo.local", "config@quvo.local", "payconfig@quvo.local",
                              "readiness@quvo.local", "auditor@quvo.local"})
      tokens_[email] = sign_in(email);
  }
  // The client goes before the server it talks to. Both were released to raw pointers, so they are
  // deleted by hand.
  static void TearDownTestSuite() {
    delete client_;
    delete server_;
    server_ = nullptr;
  }
  // A fatal failure here makes GoogleTest skip the test body, which would otherwise use the null
  // server.
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // The caller must be one of the accounts signed in above: for another name, tokens_[who] would
  // insert and send an empty token. The operation has to name the same route as the method and
  // target.
  static OpenedReply call(const std::string& who, const std::string& method,
                          const std::string& target, const std::string& operation,
                          std::optional<Json> body = std::nullopt) {
    EncryptedCall c{method, target, operation, bearer(tokens_[who]), std::nullopt};
    if (body)
      c.body = body->dump();
    return client_->send(c);
  }
  // Gives null when the reply is a JSON object without "data", as an error reply may be.
  static Json data(const OpenedReply& reply) {
    return Json::parse(reply.body, nullptr, false).value("data", Json());
  }
  static OpenedReply get_domain(const std::string& who, const std::string& code) {
    return call(who, "GET", "/admin/configuration-center/v1/domains/" + code,
                "configuration_admin_get_domain");
  }
  // Saves as the given account. Without a version it uses the current one, read as the main
  // administrator, so an account that may not read the domain still gets its answer from the save
  // itself. The reason is padded with spaces on purpose; the audit check looks for it trimmed.
  static OpenedReply patch(const std::string& who, const std::string& code, const Json& changes,
                           std::optional<int64_t> version = std::nullopt) {
    if (!version)
      version = data(get_domain("admin@quvo.local", code))["version"].get<int64_t>();
    return call(
        who, "PATCH", "/admin/configuration-center/v1/domains/" + code,
        "configuration_admin_patch_domain",
        Json{{"expectedVersion", *version}, {"reason", "  调整阈值  "}, {"changes", changes}});
  }
  // Field key to message of a 400.
  static std::map<std::string, std::string> refusals(const OpenedReply& reply) {
    // The key is the last element of each error's path. A reply without error details gives an
    // empty map, and a second message for the same key would replace the first.
    std::map<std::string, std::string> out;
    auto body = Json::parse(reply.body, nullptr, false);
    for (const auto& e : body["error"]["details"]["errors"])
      out[e["path"].back().get<std::string>()] = e["message"];
    return out;
  }

  static ServerProcess* server_;
  static EncryptingClient* client_;
  static std::map<std::string, std::string> tokens_;
};
ServerProcess* ConfigurationApiTest::server_ = nullptr;
EncryptingClient* ConfigurationApiTest::client_ = nullptr;
std::map<std::string, std::string> ConfigurationApiTest::tokens_;

// Compares accounts with different rights on the same routes: lists and history must leave out
// what the caller cannot read, while asking for such a domain directly is refused with 403.
TEST_F(ConfigurationApiTest, ReadsNeedTheDomainsCodeAndListsHoldOnlyReadableDomains) {
  auto codes_of = [](const Json& items) {
    std::set<std::string> codes;
    for (const auto& item : items)
      codes.insert(item["domainCode"].get<std::string>());
    return codes;
  };
  auto list = call("config@quvo.local", "GET", "/admin/configuration-center/v1/domains",
                   "configuration_admin_get_domains");
  ASSERT_EQ(list.status, 200) << list.body;
  const std::set<std::string> readable = {"CATALOG",
                                          "FILE_NOTIFICATION",
                                          "ORDER_FULFILLMENT",
                                          "SERVICE_PROVIDER_REVIEW",
                                          "COMMUNICATION_SUPPORT",
                                          "OPERATIONS_GOVERNANCE"};
  // Equality checks both directions: a missing domain fails as much as an extra one.
  EXPECT_EQ(codes_of(data(list)["items"]), readable);

  // The demo changed payments more than anything: none of it shows to a non-reader.
  auto history =
      call("config@quvo.local", "GET", "/admin/configuration-center/v1/history?page=1&pageSize=100",
           "configuration_admin_get_history");
  ASSERT_EQ(history.status, 200) << history.body;
  auto seen = codes_of(data(history)["items"]);
  EXPECT_FALSE(seen.contains("PAYMENT_SETTLEMENT"));
  // A subset is enough, since a readable domain need not have a change on this page. std::includes
  // needs sorted ranges, which std::set provides.
  EXPECT_TRUE(std::includes(readable.begin(), readable.end(), seen.begin(), seen.end()));
  // The counterpart of the check above: the payment changes do exist, so their absence there comes
  // from the caller's rights.
  auto everything = call("admin@quvo.local", "GET", "/admin/configuration-center/v1/history",
                         "configuration_admin_get_history");
  EXPECT_TRUE(codes_of(data(everything)["items"]).contains("PAYMENT_SETTLEMENT"));
  EXPECT_GT(data(everything)["totalPages"].get<int>(), 2);

  struct Case {
    const char* who;
    std::string method, target, operation;
    int status;
  };
  const std::string domains = "/admin/configuration-center/v1/domains/";
  // Rows come in contrasting pairs. config@ reads domains but not readiness, and readiness@ the
  // reverse; payconfig@ gets the payment history that config@ is denied. The unknown domain is
  // asked for by the main administrator, who gets 404.
  const Case matrix[] = {
      {"config@quvo.local", "GET", domains + "CATALOG", "configuration_admin_get_domain", 200},
      {"config@quvo.local", "GET", domains + "PAYMENT_SETTLEMENT", "configuration_admin_get_domain",
       403},
      {"config@quvo.local", "GET", domains + "PAYMENT_SETTLEMENT/history",
       "configuration_admin_get_domain_history", 403},
      {"payconfig@quvo.local", "GET", domains + "PAYMENT_SETTLEMENT/history",
       "configuration_admin_get_domain_history", 200},
      {"readiness@quvo.local", "GET", "/admin/configuration-center/v1/domains",
       "configuration_admin_get_domains", 403},
      {"readiness@quvo.local", "GET", "/admin/configuration-center/v1/readiness",
       "configuration_admin_get_readiness", 200},
      {"config@quvo.local", "GET", "/admin/configuration-center/v1/readiness",
       "configuration_admin_get_readiness", 403},
      {"auditor@quvo.local", "GET", "/admin/configuration-center/v1/history",
       "configuration_admin_get_history", 403},
      {"admin@quvo.local", "GET", domains + "NO_SUCH_DOMAIN", "configuration_admin_get_domain",
       404},
  };
  for (const auto& c : matrix)
    EXPECT_EQ(call(c.who, c.method, c.target, c.operation).status, c.status)
        << c.who << " " << c.target;
  // A reader may not save.
  EXPECT_EQ(patch("config@quvo.local", "CATALOG", {{"maximumServiceDurationDays", 30}}).status,
            403);
}

// Follows one save through the reply, the domain's history and the audit log, then repeats it with
// the version that save used up.
TEST_F(ConfigurationApiTest, ASaveRaisesTheVersionWritesHistoryAndAuditAndAStaleOneChangesNothing) {
  Json before = data(get_domain("payconfig@quvo.local", "PAYMENT_SETTLEMENT"));
  int64_t version = before["version"];
  auto saved = patch("payconfig@quvo.local", "PAYMENT_SETTLEMENT",
                     {{"dualApprovalThresholdMinor", "123456"}}, version);
  ASSERT_EQ(saved.status, 200) << saved.body;
  Json after = data(saved);
  EXPECT_EQ(after["version"], version + 1);
  EXPECT_EQ(after["settings"]["dualApprovalThresholdMinor"], "123456");
  EXPECT_EQ(after["updatedByNameSnapshot"], "孙可欣");
  // Everything else is as it was, in the order it was.
  Json expected = before["settings"];
  // Assigning to an existing key of an ordered_json keeps its place, so comparing the dumps checks
  // the order of the keys as well as their values.
  expected["dualApprovalThresholdMinor"] = "123456";
  EXPECT_EQ(after["settings"].dump(), expected.dump());

  auto history =
      call("payconfig@quvo.local", "GET",
           "/admin/configuration-center/v1/domains/PAYMENT_SETTLEMENT/history?pageSize=1",
           "configuration_admin_get_domain_history");
  ASSERT_EQ(history.status, 200);
  // With pageSize=1 the single item must be the save just made, which shows that history lists the
  // newest first.
  Json newest = data(history)["items"][0];
  EXPECT_EQ(newest["version"], version + 1);
  EXPECT_EQ(newest["settings"]["dualApprovalThresholdMinor"], "123456");

  // Sends the version from before the first save. The domain is now at version + 1, so this must
  // end in a conflict, and the read below must still show version + 1.
  auto stale = patch("payconfig@quvo.local", "PAYMENT_SETTLEMENT",
                     {{"dualApprovalThresholdMinor", "999999"}}, version);
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(Json::parse(stale.body)["error"]["code"], "CONFIGURATION_VERSION_CONFLICT");
  EXPECT_EQ(data(get_domain("payconfig@quvo.local", "PAYMENT_SETTLEMENT"))["version"], version + 1);

  // Opens the running server's own database file to look at the audit rows directly.
  auto audit = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(audit);
  // The reason is matched without the spaces that patch sent around it, so a row counts only if
  // the server trimmed it.
  auto entry = (*audit)->prepare(
      "SELECT COUNT(*) FROM audit_logs WHERE action = 'CONFIGURATION_DOMAIN_UPDATE' AND "
      "reason = '调整阈值'");
  ASSERT_TRUE(entry && entry->step()) << (entry ? entry->error() : entry.error());
  // At least one rather than exactly one, because other tests in the suite save with the same
  // reason on the same server.
  EXPECT_GE(entry->int_at(0), 1);
}

TEST_F(ConfigurationApiTest, RefusedChangesNameEveryKey) {
  // Four bad keys go in, but the two reported are the fixed rule and the unknown field. The badly
  // typed values are not mentioned while such keys are present.
  auto refused = patch("admin@quvo.local", "SERVICE_PROVIDER_REVIEW",
                       {{"ratingAffectsCommission", true},
                        {"noSuchKey", 1},
                        {"reviewMaximumEdits", "2"},
                        {"lowRatingAlertThreshold", 3.955}});
  ASSERT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refusals(refused), (std::map<std::string, std::string>{
                                   {"ratingAffectsCommission", "核心业务固定约束，不可在线变更"},
                                   {"noSuchKey", "该配置域没有此字段"}}));
  // The same two typed values alone now get their messages: "2" is a string where an integer is
  // wanted, and 3.955 lies within 1-5 but has three decimals.
  auto typed = patch("admin@quvo.local", "SERVICE_PROVIDER_REVIEW",
                     {{"reviewMaximumEdits", "2"}, {"lowRatingAlertThreshold", 3.955}});
  EXPECT_EQ(refusals(typed), (std::map<std::string, std::string>{
                                 {"reviewMaximumEdits", "请输入 0-10 的整数"},
                                 {"lowRatingAlertThreshold", "请输入 1-5，最多 2 位小数"}}));
  // The amount is 2 to the power of 64, one more than an unsigned 64-bit integer can hold. A
  // parser that wrapped around would read it as 0, so it must be refused as out of range.
  auto huge = patch("admin@quvo.local", "PAYMENT_SETTLEMENT",
                    {{"dualApprovalThresholdMinor", "18446744073709551616"}});
  EXPECT_EQ(refusals(huge)["dualApprovalThresholdMinor"], "请输入允许范围内的值：¥0.01 及以上");

  const std::string path = "/admin/configuration-center/v1/domains/CATALOG";
  // Sends the body as given, unlike patch, which fills in the version and the reason; that is how
  // a missing or blank field can be tested.
  auto without = [&](Json body) {
    return refusals(
        call("admin@quvo.local", "PATCH", path, "configuration_admin_patch_domain", body));
  };
  // Read once, before the refusals. A current version keeps a conflict from hiding the error each
  // case is after.
  Json version = data(get_domain("admin@quvo.local", "CATALOG"))["version"];
  EXPECT_TRUE(without({{"expectedVersion", version}, {"reason", " "}, {"changes", {{"a", 1}}}})
                  .contains("reason"));
  EXPECT_TRUE(without({{"expectedVersion", version}, {"reason", "x"}, {"changes", Json::object()}})
                  .contains("changes"));
  EXPECT_TRUE(without({{"reason", "x"}, {"changes", {{"maximumServiceDurationDays", 30}}}})
                  .contains("expectedVersion"));
  // One character is enough of a reason here.
  auto brief = call("admin@quvo.local", "PATCH", path, "configuration_admin_patch_domain",
                    Json{{"expectedVersion", version},
                         {"reason", "调"},
                         {"changes", {{"maximumServiceDurationDays", 30}}}});
  // Still uses the version read before the three refusals, so success also shows that none of them
  // raised it.
  EXPECT_EQ(brief.status, 200) << brief.body;
}

// The console's validator reads the same file (configuration-parity.test.ts).
TEST_F(ConfigurationApiTest, TheServerRefusesWhatTheConsoleRefuses) {
  std::ifstream file(std::string(QUVO_SOURCE_DIR) + "/api/configuration-parity-cases.json");
  Json cases = Json::parse(file, nullptr, false);
  // Also catches a missing file: parsing an unopened stream without exceptions gives a discarded
  // value, which is not an object.
  ASSERT_TRUE(cases.is_object());
  for (const auto& c : cases["cases"]) {
    // No version is passed, so each case reads the current one; accepted cases raise it as the
    // loop goes on.
    auto reply = patch("admin@quvo.local", c["domain"], c["changes"]);
    std::map<std::string, std::string> expected;
    for (const auto& [key, message] : c["failures"].items())
      expected[key] = message;
    // A case that lists no failures must be saved. Otherwise the map has to match exactly, in both
    // keys and messages.
    if (expected.empty()) {
      EXPECT_EQ(reply.status, 200) << c["name"] << reply.body;
    } else {
      EXPECT_EQ(reply.status, 400) << c["name"];
      EXPECT_EQ(refusals(reply), expected) << c["name"];
    }
  }
}

TEST_F(ConfigurationApiTest, ReadinessReportsAllThirteenAndFollowsTheSettings) {
  // Fetches a fresh report on each call, so the test can compare the state before and after a
  // save.
  auto read = [] {
    return data(call("readiness@quvo.local", "GET", "/admin/configuration-center/v1/readiness",
                     "configuration_admin_get_readiness"));
  };
  Json report = read();
  ASSERT_EQ(report["dependencies"].size(), 13u) << report.dump();
  EXPECT_EQ(report["dependencies"]["database"]["status"], "READY");
  EXPECT_EQ(report["dependencies"]["objectStorage"]["status"], "READY");
  // Required, and nothing here to probe.
  EXPECT_EQ(report["dependencies"]["redis"]["status"], "NOT_READY");
  EXPECT_EQ(report["overallReady"], false);
  EXPECT_EQ(report["dependencies"]["sms"]["status"], "CONFIG_ONLY");
  EXPECT_EQ(report["dependencies"]["https"]["configured"], false);
  std::set<std::string> statuses;
  for (const auto& [key, dep] : report["dependencies"].items())
    statuses.insert(dep["status"].get<std::string>());
  // The thirteen dependencies must show six different statuses between them, so a report that gave
  // them all the same few would fail.
  EXPECT_EQ(statuses.size(), 6u) << report.dump();

  ASSERT_EQ(patch("admin@quvo.local", "INFRASTRUCTURE", {{"httpsEnabled", true}}).status, 200);
  // Before the save https was not configured. The next report must show the new setting without a
  // restart of the server.
  EXPECT_EQ(read()["dependencies"]["https"], (Json{{"status", "READY"}, {"configured", true}}));
}

// Lowers the limit while the server runs and signs in twice. With room for one session, the second
// sign-in ends the first, so the older token gets 401 and the newer one 200.
TEST_F(ConfigurationApiTest, SignInReadsTheSessionLimitAtUse) {
  ASSERT_EQ(patch("admin@quvo.local", "SECURITY_ACCOUNT", {{"maxActiveSessions", 1}}).status, 200);
  // This account is not among those signed in for the suite, so the sessions ended here are not
  // ones that other tests use.
  std::string password = demo_account_password(server_->data_dir(), "service@quvo.local");
  std::string first = login(*client_, "service@quvo.local", password).json()["data"]["token"];
  std::string second = login(*client_, "service@quvo.local", password).json()["data"]["token"];
  EXPECT_EQ(http_request(server_->port(), "GET", "/admin/users/me", bearer(second)).status, 200);
  EXPECT_EQ(http_request(server_->port(), "GET", "/admin/users/me", bearer(first)).status, 401);
  // Raises the limit again, because the server and its settings are shared with the rest of the
  // suite.
  ASSERT_EQ(patch("admin@quvo.local", "SECURITY_ACCOUNT", {{"maxActiveSessions", 5}}).status, 200);
}

}  // namespace
}  // namespace quvo::server::testing
