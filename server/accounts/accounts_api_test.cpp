// Administrator accounts, roles and owner accounts over HTTP against the real server.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "crypto.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// A file that cannot be opened yields an empty string, not an error, so a caller searching the
// bytes for a secret must first make sure there are some.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// One server, one client and two signed-in sessions serve the whole suite, since starting a server
// for each test would be slow. Tests therefore see what earlier ones wrote: a new test should use
// its own e-mail addresses and owners, and should not rely on untouched demo rows that another
// test changes.
class AccountsApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The raw pointer takes over ownership, and TearDownTestSuite deletes it. When the start
    // fails, both pointers stay null and SetUp fails each test before it can use them.
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    client_ = new EncryptingClient(server_->port());
    admin_ = login(*client_, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    // The service account's password is looked up through this server's data directory, whereas
    // the administrator's is a fixed demo value.
    std::string service = demo_account_password(server_->data_dir(), "service@quvo.local");
    service_ = login(*client_, "service@quvo.local", service).json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    // The client goes before the server it talks to. Both deletes do nothing when the server did
    // not start.
    delete client_;
    delete server_;
    client_ = nullptr;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Sends one encrypted request. The operation id must belong to the method and target given with
  // it. The default token is read at the time of each call, so it is the one SetUpTestSuite
  // obtained and not the empty string admin_ starts with.
  static OpenedReply call(const std::string& method, const std::string& target,
                          const std::string& operation_id, const nlohmann::json& body,
                          const std::string& token = admin_) {
    Headers headers = bearer(token);
    // A fresh key for each write makes two equal calls two separate commands, not a repeat of the
    // first.
    if (method != "GET")
      headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    // A null body is sent as no body at all, not as the JSON text "null".
    EncryptedCall request{method, target, operation_id, headers,
                          body.is_null() ? std::nullopt : std::optional(body.dump())};
    return client_->send(request);
  }
  // Sends the request unencrypted and without an idempotency key: for reads, for writes that may
  // travel this way, and for showing that others may not.
  static TestResponse plain(const std::string& method, const std::string& target,
                            const nlohmann::json& body = nullptr,
                            const std::string& token = admin_) {
    return http_request(server_->port(), method, target, bearer(token),
                        body.is_null() ? "" : body.dump());
  }
  // Reads the account afresh, which is how the tests get the updatedAt that the next write must
  // quote.
  static nlohmann::json account(int64_t id) {
    return plain("GET", "/esports/v1/rbac/admin-users/" + std::to_string(id)).json()["data"];
  }
  // Looks the id up by code, because ids are given out by the server. 0 means that no role has
  // this code.
  static int64_t role_id(const std::string& code) {
    auto roles = plain("GET", "/esports/v1/rbac/roles").json()["data"]["roles"];
    for (const auto& role : roles) {
      if (role["code"] == code)
        return role["id"];
    }
    return 0;
  }
  // Returns the parsed reply without its status, so callers tell success from refusal by looking
  // for "data" or "error".
  static nlohmann::json invite(const std::string& email, int64_t role) {
    return call("POST", "/esports/v1/rbac/admin-users",
                "admin_post_admin_esports_v1_rbac_admin_users",
                {{"email", email},
                 {"firstname", "测试"},
                 {"lastname", nullptr},
                 {"roleIds", {role}},
                 {"reason", "新同事入职开通"}})
        .json();
  }
  // Carries no bearer token: the registration token in the body is the sole credential of someone
  // who has no session yet.
  static OpenedReply redeem(const std::string& token, const std::string& password) {
    EncryptedCall request{
        "POST",
        "/admin/register",
        "admin_post_admin_register",
        {},
        nlohmann::json{{"registrationToken", token},
                       {"userInfo", {{"firstname", "测试"}, {"password", password}}}}
            .dump()};
    return client_->send(request);
  }
  // The query is appended as it stands, so it must bring its own "?" and be percent-encoded
  // already.
  static nlohmann::json owner_page(const std::string& query, const std::string& token = admin_) {
    return plain("GET", "/esports/v1/owners" + query, nullptr, token).json();
  }

  static ServerProcess* server_;
  static EncryptingClient* client_;
  static std::string admin_;
  static std::string service_;
};
ServerProcess* AccountsApiTest::server_ = nullptr;
EncryptingClient* AccountsApiTest::client_ = nullptr;
std::string AccountsApiTest::admin_;
std::string AccountsApiTest::service_;

TEST_F(AccountsApiTest, AnInvitationIsRedeemedOnceAndAReissueKillsTheOldToken) {
  // Mixed case on purpose: the reply must show the address in lower case, and the second
  // invitation below differs from it in case alone.
  auto issued = invite("New.Hire@Quvo.local", role_id("dispatcher"));
  ASSERT_TRUE(issued["data"]["registrationToken"].is_string()) << issued.dump();
  EXPECT_EQ(issued["data"]["account"]["status"], "PENDING");
  EXPECT_EQ(issued["data"]["account"]["email"], "new.hire@quvo.local");
  int64_t id = issued["data"]["account"]["id"];
  std::string first = issued["data"]["registrationToken"];

  auto again = invite("NEW.HIRE@quvo.local", role_id("dispatcher"));
  EXPECT_EQ(again["error"]["code"], "ADMIN_EMAIL_TAKEN") << "e-mails are unique ignoring case";

  // A reissue quotes the account's current updatedAt, read just before the call, so it is not
  // refused as out of date.
  auto reissued =
      call("POST", "/esports/v1/rbac/admin-users/" + std::to_string(id) + "/invitation",
           "admin_post_admin_esports_v1_rbac_admin_users_adminUserId_invitation",
           {{"expectedUpdatedAt", account(id)["updatedAt"]}, {"reason", "令牌误发需重发"}});
  ASSERT_EQ(reissued.status, 200) << reissued.body;
  std::string second = reissued.json()["data"]["registrationToken"];
  // Without this, the refusal of the first token below would prove nothing.
  ASSERT_NE(first, second);

  // The old token is tried before the new one is redeemed, so the refusal comes from the reissue
  // and not from the account being registered already.
  EXPECT_EQ(redeem(first, "Welcome-Passw0rd").json()["error"]["code"], "INVITATION_INVALID");
  auto registered = redeem(second, "Welcome-Passw0rd");
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_EQ(account(id)["status"], "ACTIVE");
  EXPECT_EQ(redeem(second, "Welcome-Passw0rd").status, 400) << "a token registers once";

  // Only hashes are kept: neither token nor password is anywhere in the database files.
  std::string stored = file_bytes(server_->data_dir() + "/quvo-admin.sqlite3") +
                       file_bytes(server_->data_dir() + "/quvo-admin.sqlite3-wal");
  // Both files are read because SQLite in WAL mode may hold recent writes in the -wal file alone.
  // An empty result would let the searches below pass without having looked at anything.
  ASSERT_FALSE(stored.empty());
  for (const std::string& secret : {first, second, std::string("Welcome-Passw0rd")})
    EXPECT_EQ(stored.find(secret), std::string::npos);
}

// Two sides of one rule: the bootstrap list tells clients which operations must be encrypted, and
// the server refuses such an operation when it arrives in the clear.
TEST_F(AccountsApiTest, SecretsNeverTravelInTheClear) {
  std::set<std::string> encrypted;
  for (const auto& id : client_->bootstrap()["requiredOperationIds"])
    encrypted.insert(id);
  // The operations whose request or reply carries an invitation token, a password or a temporary
  // password. The list may hold more; these must be among them.
  for (const char* id : {"admin_post_admin_esports_v1_rbac_admin_users",
                         "admin_post_admin_esports_v1_rbac_admin_users_adminUserId_invitation",
                         "admin_post_admin_esports_v1_rbac_admin_users_adminUserId_reset_password",
                         "admin_post_admin_esports_v1_owners_ownerId_reset_password",
                         "admin_post_admin_esports_v1_owners_ownerId_business_no"})
    EXPECT_TRUE(encrypted.contains(id)) << id;
  // The fields are those invite() sends, apart from lastname, so what differs is the missing
  // encryption. 426 is HTTP's "Upgrade Required".
  auto clear = plain("POST", "/esports/v1/rbac/admin-users",
                     {{"email", "clear@quvo.local"},
                      {"firstname", "明文"},
                      {"roleIds", {1}},
                      {"reason", "明文请求应被拒绝"}});
  EXPECT_EQ(clear.status, 426);
}

TEST_F(AccountsApiTest, AccountStatesAndTheirFilters) {
  auto expired = plain("GET", "/esports/v1/rbac/admin-users?status=EXPIRED").json();
  // The demo world has to supply an expired invitation, or the loop would check nothing.
  ASSERT_FALSE(expired["data"].empty()) << expired.dump();
  for (const auto& row : expired["data"]) {
    EXPECT_EQ(row["status"], "EXPIRED");
    EXPECT_TRUE(row["invitationExpiresAt"].is_string());
  }
  // A withdrawn invitation shows as DISABLED, not as PENDING or EXPIRED.
  auto found = plain("GET", "/esports/v1/rbac/admin-users?search=revoked-invite").json();
  ASSERT_EQ(found["data"].size(), 1u) << found.dump();
  EXPECT_EQ(found["data"][0]["status"], "DISABLED");
  // %25 decodes to a single %. Taken as an SQL LIKE wildcard it would match every account; taken
  // literally it matches none.
  EXPECT_EQ(plain("GET", "/esports/v1/rbac/admin-users?search=%25").json()["data"].size(), 0u)
      << "a % in the search is literal";
}

TEST_F(AccountsApiTest, DisablingEndsSessionsAndNobodyDisablesThemselves) {
  auto issued = invite("to-disable@quvo.local", role_id("dispatcher"));
  int64_t id = issued["data"]["account"]["id"];
  // Registration signs the new account in as well: the reply carries an access token and sets the
  // refresh cookie. Both have to stop working once the account is disabled.
  auto session = redeem(issued["data"]["registrationToken"], "Disable-Passw0rd");
  ASSERT_EQ(session.status, 200);
  std::string token = session.json()["data"]["token"];
  std::string cookie = session.raw.cookie(kRefreshCookie).value_or("");
  // Shows that the token works beforehand, so the 401 further down is the effect of disabling.
  ASSERT_EQ(plain("GET", "/admin/users/me", nullptr, token).status, 200);

  // Kept for later: the same updatedAt is sent again below, when it is out of date.
  auto before = account(id);
  auto disabled = plain("PATCH", "/esports/v1/rbac/admin-users/" + std::to_string(id),
                        {{"isActive", false},
                         {"expectedUpdatedAt", before["updatedAt"]},
                         {"reason", "离职停用账号"}});
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(disabled.json()["data"]["status"], "DISABLED");
  EXPECT_EQ(plain("GET", "/admin/users/me", nullptr, token).status, 401);
  ASSERT_FALSE(cookie.empty());
  // Sent with the cookie and no bearer token. If the refresh still worked, a disabled
  // administrator could fetch a new access token and carry on.
  EncryptedCall refresh{"POST",
                        "/admin/access-token",
                        "admin_post_admin_access_token",
                        {{"Cookie", std::string(kRefreshCookie) + "=" + cookie}},
                        "{}"};
  EXPECT_EQ(client_->send(refresh).status, 401);

  // The same stale time again: the first write moved it, even within one millisecond.
  auto stale = plain(
      "PATCH", "/esports/v1/rbac/admin-users/" + std::to_string(id),
      {{"isActive", true}, {"expectedUpdatedAt", before["updatedAt"]}, {"reason", "重新启用账号"}});
  EXPECT_EQ(stale.status, 409);

  // Read once for both attempts. The first is refused and must leave the account unchanged, so its
  // updatedAt still holds for the second.
  auto me = plain("GET", "/admin/users/me").json()["data"];
  auto self = plain(
      "PATCH", "/esports/v1/rbac/admin-users/" + std::to_string(me["id"].get<int64_t>()),
      {{"isActive", false}, {"expectedUpdatedAt", me["updatedAt"]}, {"reason", "尝试停用自己"}});
  EXPECT_EQ(self.json()["error"]["code"], "ADMIN_SELF_DISABLE");
  // The new list replaces the old one, so naming just the auditor role would take the
  // administrator's own role away. That is refused under a code of its own.
  auto strip = plain(
      "PUT", "/esports/v1/rbac/admin-users/" + std::to_string(me["id"].get<int64_t>()) + "/roles",
      {{"roleIds", {role_id("readonly-auditor")}},
       {"expectedUpdatedAt", me["updatedAt"]},
       {"reason", "尝试移除自己的岗位"}});
  EXPECT_EQ(strip.json()["error"]["code"], "ADMIN_SELF_ROLE_REMOVAL");
}

// Follows one custom role from creation to deletion. The steps depend on their order, as each one
// uses the role's updatedAt from before or after the single successful update.
TEST_F(AccountsApiTest, CustomRolesAreVersionedCheckedAndKeptWhileAssigned) {
  auto created = plain("POST", "/esports/v1/rbac/roles",
                       {{"name", "测试岗位"},
                        {"description", nullptr},
                        {"recommendedRoleCodes", {"order-operator"}},
                        {"permissionKeys", {"catalog.manage", "order.read"}},
                        {"reason", "管理端创建自定义岗位"}});
  ASSERT_EQ(created.status, 201) << created.body;
  auto role = created.json()["data"];
  // Two keys were sent and three come back: catalog.manage brings catalog.read with it. JSON
  // arrays compare in order, so this also fixes the order of the reply, which is not the order
  // sent.
  EXPECT_EQ(role["permissionKeys"],
            nlohmann::json({"order.read", "catalog.read", "catalog.manage"}));
  EXPECT_EQ(role["recommendedRoleCodes"], nlohmann::json({"order-operator"}));
  std::string path = "/esports/v1/rbac/roles/" + std::to_string(role["id"].get<int64_t>());

  // One unknown key refuses the whole update and is named in the details; order.read beside it is
  // not reported.
  auto unknown = plain("PATCH", path,
                       {{"name", "测试岗位"},
                        {"permissionKeys", {"order.read", "dispatch.read"}},
                        {"expectedUpdatedAt", role["updatedAt"]},
                        {"reason", "管理端更新自定义岗位"}});
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["error"]["details"]["unknownPermissionKeys"],
            nlohmann::json({"dispatch.read"}));

  // Quotes the updatedAt from creation, which works only because the refused update above did not
  // move it.
  auto updated = plain("PATCH", path,
                       {{"name", "测试岗位二"},
                        {"permissionKeys", {"order.read"}},
                        {"expectedUpdatedAt", role["updatedAt"]},
                        {"reason", "管理端更新自定义岗位"}});
  ASSERT_EQ(updated.status, 200) << updated.body;
  // Same updatedAt once more, now out of date since the update before it succeeded. The new name
  // must not be stored.
  auto stale = plain("PATCH", path,
                     {{"name", "测试岗位三"},
                      {"permissionKeys", {"order.read"}},
                      {"expectedUpdatedAt", role["updatedAt"]},
                      {"reason", "管理端更新自定义岗位"}});
  EXPECT_EQ(stale.json()["error"]["code"], "ADMIN_ROLE_VERSION_CONFLICT");
  // The name belongs to a role that exists already, and the check applies to creation too.
  auto duplicate = plain("POST", "/esports/v1/rbac/roles",
                         {{"name", "派单调度"},
                          {"permissionKeys", {"order.read"}},
                          {"reason", "管理端创建自定义岗位"}});
  EXPECT_EQ(duplicate.json()["error"]["code"], "ADMIN_ROLE_NAME_TAKEN");

  auto in_use = plain("GET", "/esports/v1/rbac/roles/" + std::to_string(role_id("dispatcher")))
                    .json()["data"];
  // The role must really have users, otherwise the refusal below would have some other cause.
  ASSERT_GT(in_use["usersCount"].get<int>(), 0);
  EXPECT_FALSE(in_use["deletable"]);
  // The current updatedAt is sent, so the refusal is about the role being in use and not about its
  // version. The deletable flag read above has to agree with it.
  auto refused = plain("DELETE", "/esports/v1/rbac/roles/" + std::to_string(role_id("dispatcher")),
                       {{"expectedUpdatedAt", in_use["updatedAt"]}, {"reason", "删除在用的岗位"}});
  EXPECT_EQ(refused.json()["error"]["code"], "ADMIN_ROLE_IN_USE");
  auto system =
      plain("GET", "/esports/v1/rbac/roles/" + std::to_string(role_id("strapi-super-admin")))
          .json()["data"];
  EXPECT_EQ(system["kind"], "SUPER_ADMIN");
  EXPECT_FALSE(system["editable"]);

  // Read again because the successful update moved updatedAt; the value from creation would now be
  // refused as out of date.
  auto current = plain("GET", path).json()["data"];
  auto deleted = plain("DELETE", path,
                       {{"expectedUpdatedAt", current["updatedAt"]}, {"reason", "测试结束删除"}});
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(plain("GET", path).status, 404);
}

TEST_F(AccountsApiTest, TheCatalogueMarksSwitchedOffModulesAndTemplatesListTheirEntries) {
  auto catalogue = plain("GET", "/esports/v1/rbac/permissions").json()["data"]["permissions"];
  ASSERT_GT(catalogue.size(), 60u);
  for (const auto& entry : catalogue) {
    // Availability has to follow the key's prefix in both directions: entries under "referral."
    // are off, and the others are on.
    bool referral = entry["key"].get<std::string>().starts_with("referral.");
    EXPECT_EQ(entry["available"], !referral) << entry["key"];
  }
  auto templates = plain("GET", "/esports/v1/rbac/recommended-roles").json()["data"]["roles"];
  ASSERT_FALSE(templates.empty());
  // Template entries carry a readable name, so a client can list them without looking the keys up
  // in the catalogue.
  EXPECT_TRUE(templates[0]["permissions"][0]["name"].is_string());
}

TEST_F(AccountsApiTest, OnlySuperAdministratorsManageAccountsAndSeePhones) {
  // The service account is signed in and known, so the answer is 403 and not 401.
  EXPECT_EQ(plain("GET", "/esports/v1/rbac/admin-users", nullptr, service_).status, 403);
  EXPECT_EQ(plain("GET", "/esports/v1/rbac/roles", nullptr, service_).status, 403);

  // The same owner is read with both accounts, so any difference in the reply comes from the
  // reader's permissions.
  auto seen_by_admin = owner_page("?keyword=V100000");
  ASSERT_EQ(seen_by_admin["data"].size(), 1u) << seen_by_admin.dump();
  EXPECT_TRUE(seen_by_admin["data"][0]["phone"].is_string());
  auto seen_by_service = owner_page("?keyword=V100000", service_);
  ASSERT_EQ(seen_by_service["data"].size(), 1u) << seen_by_service.dump();
  // The full number must be absent altogether, not null or blanked. The masked form takes its
  // place.
  EXPECT_FALSE(seen_by_service["data"][0].contains("phone"));
  EXPECT_TRUE(seen_by_service["data"][0]["phoneMasked"].is_string());
  std::string id = seen_by_admin["data"][0]["documentId"];
  // The detail is a separate endpoint and has to hold the number back as well, or the list's
  // masking could be bypassed by opening the owner.
  auto detail = plain("GET", "/esports/v1/owners/" + id, nullptr, service_).json()["data"];
  EXPECT_FALSE(detail.contains("phone"));
}

TEST_F(AccountsApiTest, OwnerListFiltersByKeywordStatusChannelAndDay) {
  auto blocked = owner_page("?blocked=true&pageSize=100")["data"];
  ASSERT_FALSE(blocked.empty());
  for (const auto& row : blocked)
    EXPECT_TRUE(row["blocked"]);
  auto phone = owner_page("?registrationChannel=PHONE&pageSize=100")["data"];
  for (const auto& row : phone)
    EXPECT_EQ(row["registrationChannel"], "PHONE");
  auto all = owner_page("?pageSize=100")["data"];
  // Newest first, comparing each row with the one before it. The times are ISO text in one format,
  // so comparing the strings compares the times. Equal times are allowed.
  for (size_t i = 1; i < all.size(); ++i)
    EXPECT_GE(all[i - 1]["registeredAt"].get<std::string>(),
              all[i]["registeredAt"].get<std::string>());
  // Day bounds as the page sends them; a range whose end precedes its start is no error.
  EXPECT_EQ(plain("GET",
                  "/esports/v1/owners?registeredFrom=2025-12-01T00:00:00.000%2B08:00&"
                  "registeredTo=2025-11-01T23:59:59.999%2B08:00")
                .status,
            200);
}

TEST_F(AccountsApiTest, OwnerCommandsNeedTheCurrentVersionAndResetsSuitPasswordOwnersOnly) {
  auto rows = owner_page("?pageSize=100")["data"];
  // A default-constructed json is null, which marks "not found yet" here, so the first owner of
  // each channel is kept.
  nlohmann::json by_phone, by_password;
  for (const auto& row : rows) {
    if (row["registrationChannel"] == "PHONE" && by_phone.is_null())
      by_phone = row;
    if (row["registrationChannel"] == "ACCOUNT_PASSWORD" && by_password.is_null())
      by_password = row;
  }
  ASSERT_FALSE(by_phone.is_null() || by_password.is_null());
  // Reads the profile version just before each reset, so a refusal is about the owner's channel or
  // the password and not about an outdated version.
  auto reset = [&](const nlohmann::json& owner, const std::string& password) {
    std::string id = owner["documentId"];
    auto fresh = plain("GET", "/esports/v1/owners/" + id).json()["data"];
    return call("POST", "/esports/v1/owners/" + id + "/reset-password",
                "admin_post_admin_esports_v1_owners_ownerId_reset_password",
                {{"expectedProfileVersion", fresh["profileVersion"]},
                 {"reason", "老板忘记密码"},
                 {"adminPassword", password}});
  };
  // The administrator's password is right here, so the refusal comes from the channel: an owner
  // registered by phone has no password to reset.
  EXPECT_EQ(reset(by_phone, "Demo-Passw0rd").json()["error"]["code"],
            "OWNER_PASSWORD_RESET_UNSUPPORTED");
  auto done = reset(by_password, "Demo-Passw0rd");
  ASSERT_EQ(done.status, 200) << done.body;
  std::string temporary = done.json()["data"]["temporaryPassword"];
  EXPECT_GE(temporary.size(), 8u);
  auto detail = plain("GET", "/esports/v1/owners/" + by_password["documentId"].get<std::string>())
                    .json()["data"];
  // The temporary password is good for signing in once more at most to the point of choosing a new
  // one: the owner is marked as having to change it, and it has an end date.
  EXPECT_TRUE(detail["account"]["mustChangePassword"]);
  EXPECT_TRUE(detail["account"]["temporaryPasswordExpiresAt"].is_string());
  std::string stored = file_bytes(server_->data_dir() + "/quvo-admin.sqlite3") +
                       file_bytes(server_->data_dir() + "/quvo-admin.sqlite3-wal");
  EXPECT_EQ(stored.find(temporary), std::string::npos);

  // A wrong operator password is a 400, never a 401 that would sign the operator out.
  auto wrong = reset(by_password, "not-my-password");
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.json()["error"]["code"], "ADMIN_PASSWORD_INVALID");

  std::string id = by_phone["documentId"];
  // Takes the version as an argument, unlike reset above, so the test can send an outdated one on
  // purpose.
  auto block = [&](int64_t version, bool blocked) {
    return plain(
        "POST", "/esports/v1/owners/" + id + "/account-status",
        {{"expectedProfileVersion", version}, {"blocked", blocked}, {"reason", "风控核查处理"}});
  };
  int64_t version = plain("GET", "/esports/v1/owners/" + id).json()["data"]["profileVersion"];
  auto blocked = block(version, true);
  ASSERT_EQ(blocked.status, 200) << blocked.body;
  EXPECT_TRUE(blocked.json()["data"]["blocked"]);
  // Blocking raises the version by one. If it was 3, the owner is now at 4: unblocking with 3 is a
  // conflict, and with 4 it succeeds and leaves the demo owner unblocked again.
  EXPECT_EQ(block(version, false).status, 409) << "a stale profile version";
  EXPECT_EQ(block(version + 1, false).status, 200);
}

TEST_F(AccountsApiTest, TheVNumberChangesOnlyToAReservedNumberAndTheOldOneRetires) {
  auto owner = owner_page("?keyword=V100001")["data"][0];
  std::string id = owner["documentId"];
  // Takes a fresh version and the right password each time, so the number is what decides the
  // outcome.
  auto change = [&](const std::string& number) {
    auto fresh = plain("GET", "/esports/v1/owners/" + id).json()["data"];
    return call("POST", "/esports/v1/owners/" + id + "/business-no",
                "admin_post_admin_esports_v1_owners_ownerId_business_no",
                {{"expectedProfileVersion", fresh["profileVersion"]},
                 {"reason", "老板申请靓号"},
                 {"businessNo", number},
                 {"adminPassword", "Demo-Passw0rd"}});
  };
  // Two kinds of refusal: V1234 fails as input with 400, while V77777 is acceptable in form but is
  // not reserved in the pool.
  EXPECT_EQ(change("V1234").status, 400);
  EXPECT_EQ(change("V77777").json()["error"]["code"], "BUSINESS_NO_NOT_RESERVED");
  // Taken before the change, to be compared with the figures afterwards.
  auto stats_before = plain("GET", "/esports/v1/owners/" + id + "/order-stats").json()["data"];
  auto changed = change("V88888");
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json()["data"]["ownerNo"], "V88888");
  // The change to V88888 set V100001 to RETIRED in the pool. The check accepts RESERVED alone, so
  // even the owner who gave the number up cannot take it back.
  EXPECT_EQ(change("V100001").json()["error"]["code"], "BUSINESS_NO_NOT_RESERVED")
      << "a retired number never comes back";
  // The orders keep their old number, and still count for him.
  auto stats = plain("GET", "/esports/v1/owners/" + id + "/order-stats").json()["data"];
  // An owner without orders would make the comparison of totals hold for no reason.
  EXPECT_GT(stats["total"].get<int>(), 0);
  EXPECT_EQ(stats["total"], stats_before["total"]);
  EXPECT_EQ(stats["byStage"].size(), 6u);
  EXPECT_EQ(stats["byStatus"].size(), 16u);

  // The version is a guess and the password is wrong, yet the answer is 403: permission is decided
  // before either of them is looked at.
  auto by_service = call("POST", "/esports/v1/owners/" + id + "/business-no",
                         "admin_post_admin_esports_v1_owners_ownerId_business_no",
                         {{"expectedProfileVersion", 1},
                          {"reason", "老板申请靓号"},
                          {"businessNo", "V66666"},
                          {"adminPassword", "x"}},
                         service_);
  EXPECT_EQ(by_service.status, 403);
}

// The demo owners the sheet is shown with: a picture that its link serves, no picture, and a
// lock and a temporary password that still lie ahead on today's clock.
TEST_F(AccountsApiTest, DemoOwnersShowEachStateOfTheSheet) {
  // ASSERT cannot be used in a lambda that returns a value, so a missing owner is reported and an
  // empty object returned instead of reading the first row of an empty list.
  auto owner = [](const std::string& number) {
    auto rows = owner_page("?keyword=" + number)["data"];
    EXPECT_EQ(rows.size(), 1u) << number;
    return rows.empty() ? nlohmann::json::object() : rows[0];
  };
  auto pictured = owner("V100000");
  ASSERT_TRUE(pictured["avatarUrl"].is_string()) << pictured.dump();
  std::string link = pictured["avatarUrl"];
  auto path_at = link.find('/', link.find("://") + 3);
  ASSERT_NE(path_at, std::string::npos) << link;
  // Sent without an authorization header, as an image element in a page would load it.
  auto picture = http_request(server_->port(), "GET", link.substr(path_at), {}, "");
  ASSERT_EQ(picture.status, 200) << link;
  EXPECT_EQ(picture.header("content-type").value_or(""), "image/png");
  // The eight bytes that open a PNG file, so the body is checked and not just its declared type.
  EXPECT_EQ(picture.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(owner("V100002")["avatarUrl"].is_null());

  // Written in the same ISO form as the server's times, so that comparing strings compares
  // moments. It is taken once, before the accounts are read.
  std::string now = iso_time(now_millis());
  auto account = [&](const std::string& number) {
    return plain("GET", "/esports/v1/owners/" + owner(number)["documentId"].get<std::string>())
        .json()["data"]["account"];
  };
  auto locked = account("V100002");
  ASSERT_TRUE(locked["loginLockedUntil"].is_string()) << locked.dump();
  EXPECT_GT(locked["loginLockedUntil"].get<std::string>(), now);
  auto forced = account("V100003");
  ASSERT_TRUE(forced["mustChangePassword"].get<bool>());
  ASSERT_TRUE(forced["temporaryPasswordExpiresAt"].is_string()) << forced.dump();
  EXPECT_GT(forced["temporaryPasswordExpiresAt"].get<std::string>(), now);
}

// A client has to tell "no wallet yet" from "a wallet with nothing in it", so a missing one gives
// a null amount together with its own status.
TEST_F(AccountsApiTest, AMissingWalletIsNotProvisionedNeverZero) {
  int ready = 0, missing = 0;
  auto rows = owner_page("?pageSize=12")["data"];
  for (const auto& row : rows) {
    auto wallet =
        plain("GET", "/esports/v1/owners/" + row["documentId"].get<std::string>() + "/wallet")
            .json()["data"];
    if (wallet["walletStatus"] == "READY") {
      ++ready;
      EXPECT_TRUE(wallet["availableAmount"].is_string());
    } else {
      ++missing;
      EXPECT_EQ(wallet["walletStatus"], "NOT_PROVISIONED");
      EXPECT_TRUE(wallet["availableAmount"].is_null());
    }
  }
  // Both kinds must turn up among the owners read, or one branch of the loop would have gone
  // unchecked.
  EXPECT_GT(ready, 0);
  EXPECT_GT(missing, 0);
}

// Runs on a server of its own: the throttle it sets off would otherwise refuse the administrator's
// password in the suite above.
TEST(AccountsThrottleTest, WrongOperatorPasswordsAreThrottledLikeASignIn) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  auto owners =
      http_request(server->port(), "GET", "/esports/v1/owners?registrationChannel=ACCOUNT_PASSWORD",
                   bearer(token))
          .json()["data"];
  ASSERT_FALSE(owners.empty());
  std::string id = owners[0]["documentId"];
  std::vector<int> statuses;
  // The wrong password differs each time, and the profile version can stay the same because a
  // refused reset does not change the owner.
  for (int i = 0; i < 7; ++i) {
    EncryptedCall request{"POST", "/esports/v1/owners/" + id + "/reset-password",
                          "admin_post_admin_esports_v1_owners_ownerId_reset_password",
                          bearer(token),
                          nlohmann::json{{"expectedProfileVersion", owners[0]["profileVersion"]},
                                         {"reason", "老板忘记密码"},
                                         {"adminPassword", "wrong-" + std::to_string(i)}}
                              .dump()};
    statuses.push_back(client.send(request).status);
  }
  // The first attempt is an ordinary refusal and the seventh is throttled. The exact attempt at
  // which that starts is left open.
  EXPECT_EQ(statuses.front(), 400);
  EXPECT_EQ(statuses.back(), 429);
  // A 401 would make the client treat the operator's session as ended, so none of the seven
  // replies may be one.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401), 0);
}

}  // namespace
}  // namespace quvo::server::testing
