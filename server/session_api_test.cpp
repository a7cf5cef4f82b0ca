// Sign-in, token refresh by cookie, expiry, sign-out, registration and password reset,
// exercised over HTTP against the real server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

constexpr const char* kAdmin = "admin@quvo.local";
constexpr const char* kAdminPassword = "Demo-Passw0rd";

class SessionApiTest : public ::testing::Test {
 protected:
  // One server process serves the whole suite, so what a test leaves behind, such as a throttled
  // account, is still there for the next. release() hands ownership to the raw pointer, which
  // TearDownTestSuite deletes.
  static void SetUpTestSuite() { server_ = ServerProcess::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // If the server did not start, each test stops here instead of dereferencing a null pointer.
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Sends the refresh call through a new client each time, so nothing carries over but the given
  // cookie. An empty cookie sends no Cookie header at all, which differs from sending an empty
  // value.
  static TestResponse refresh(const std::string& cookie, Headers extra = {}) {
    if (!cookie.empty())
      extra.emplace_back("Cookie", std::string(kRefreshCookie) + "=" + cookie);
    EncryptingClient client(server_->port());
    EncryptedCall call{"POST", "/admin/access-token", "admin_post_admin_access_token", extra, {}};
    auto reply = client.send(call);
    // Keeps the raw reply's status and headers, where the new cookie is, and swaps in the body the
    // client has processed so that json() can read it.
    TestResponse out = reply.raw;
    out.body = reply.body;
    return out;
  }

  static ServerProcess* server_;
};
ServerProcess* SessionApiTest::server_ = nullptr;

TEST_F(SessionApiTest, SignInGivesTokenUserAndHttpOnlyRefreshCookie) {
  EncryptingClient client(server_->port());
  ASSERT_TRUE(client.ready());
  // Spaces and capitals are deliberate: the user returned below must still have the plain
  // lower-case address.
  auto reply = login(client, "  ADMIN@quvo.local ", kAdminPassword, true);
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(reply.sealed) << "the sign-in reply carries a token and must be encrypted";
  ASSERT_TRUE(reply.error.empty()) << reply.error;
  auto body = reply.json();
  std::string token = body["data"]["token"];
  EXPECT_GE(token.size(), 40u);
  EXPECT_EQ(body["data"]["user"]["email"], kAdmin);
  // The "?" fallback makes a missing header fail the comparison.
  EXPECT_EQ(body["requestId"], reply.raw.header("x-request-id").value_or("?"));

  auto set_cookie = reply.raw.header("set-cookie").value_or("");
  EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos) << set_cookie;
  EXPECT_NE(set_cookie.find("Max-Age="), std::string::npos)
      << "remembered sign-ins outlive restarts";
  EXPECT_EQ(set_cookie.find("Secure"), std::string::npos) << "plain HTTP cannot carry Secure";

  // Goes out as a plain request, showing that the token from the encrypted sign-in works by itself
  // as a bearer token.
  auto me = http_request(server_->port(), "GET", "/admin/users/me", bearer(token));
  ASSERT_EQ(me.status, 200) << me.body;
  auto user = me.json()["data"];
  EXPECT_EQ(user["email"], kAdmin);
  std::set<std::string> roles;
  for (const auto& role : user["roles"])
    roles.insert(role["code"].get<std::string>());
  EXPECT_TRUE(roles.contains("strapi-super-admin"));
  EXPECT_TRUE(me.header("date").has_value());
  EXPECT_TRUE(me.header("x-request-id").has_value());
}

TEST_F(SessionApiTest, PlainSignInIsRefusedAsRequiringEncryption) {
  // The credentials are the ones that work elsewhere in the suite, so the missing encryption is
  // what gets this refused.
  auto reply =
      http_request(server_->port(), "POST", "/admin/login", {{"Content-Type", "application/json"}},
                   R"({"email":"admin@quvo.local","password":"Demo-Passw0rd"})");
  EXPECT_EQ(reply.status, 426);
  EXPECT_EQ(reply.json()["error"]["code"], "API_ENCRYPTION_REQUIRED");
  EXPECT_FALSE(reply.header("set-cookie").has_value());
}

TEST_F(SessionApiTest, RejectedAccessTokensAre401) {
  // Covers no header, a bearer token that was never issued, and a scheme other than Bearer.
  for (const Headers& headers :
       {Headers{}, bearer("not-a-token"), Headers{{"Authorization", "Basic abc"}}}) {
    auto me = http_request(server_->port(), "GET", "/admin/users/me", headers);
    EXPECT_EQ(me.status, 401);
    EXPECT_EQ(me.json()["error"]["name"], "UnauthorizedError");
  }
}

TEST_F(SessionApiTest, WrongPasswordsAre400ThenThrottledWith429) {
  EncryptingClient client(server_->port());
  // Five failures still get the ordinary answer; the sixth attempt is the blocked one. The auditor
  // account takes them because the server is shared and the other tests sign in as kAdmin.
  for (int i = 0; i < 5; ++i) {
    auto reply = login(client, "auditor@quvo.local", "Wrong-Passw0rd");
    ASSERT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.json()["error"]["code"], "INVALID_CREDENTIALS");
  }
  // Once throttled, even the right password waits.
  auto blocked = login(client, "auditor@quvo.local",
                       demo_account_password(server_->data_dir(), "auditor@quvo.local"));
  ASSERT_EQ(blocked.status, 429) << blocked.body;
  EXPECT_EQ(blocked.json()["error"]["code"], "LOGIN_RATE_LIMITED");
  // A missing header falls back to "0" and fails, so the reply must name a positive wait.
  EXPECT_GT(std::atoi(blocked.raw.header("retry-after").value_or("0").c_str()), 0);
  // Other accounts are not affected.
  EXPECT_EQ(login(client, kAdmin, kAdminPassword).status, 200);
}

TEST_F(SessionApiTest, RefreshByCookieRotatesAndToleratesTwoWindowsAtOnce) {
  EncryptingClient client(server_->port());
  auto signed_in = login(client, kAdmin, kAdminPassword);
  ASSERT_EQ(signed_in.status, 200);
  std::string first_cookie = signed_in.raw.cookie(kRefreshCookie).value_or("");
  ASSERT_FALSE(first_cookie.empty());

  auto first = refresh(first_cookie);
  ASSERT_EQ(first.status, 200) << first.body;
  std::string rotated = first.cookie(kRefreshCookie).value_or("");
  EXPECT_FALSE(rotated.empty());
  EXPECT_NE(rotated, first_cookie);
  // The second window sent the same cookie at the same moment.
  auto second = refresh(first_cookie);
  // The old cookie is presented again after it was already exchanged. The two calls run one after
  // the other, so the result does not depend on timing.
  ASSERT_EQ(second.status, 200) << second.body;

  // Both windows must end up with a usable access token, not merely a 200.
  for (const auto* reply : {&first, &second}) {
    std::string token = reply->json()["data"]["token"];
    EXPECT_EQ(http_request(server_->port(), "GET", "/admin/users/me", bearer(token)).status, 200);
  }
  // The cookie from the first exchange still works, so the second use of the old one did not end
  // the session.
  EXPECT_EQ(refresh(rotated).status, 200);
}

TEST_F(SessionApiTest, RefreshNeedsTheCookieNotAnAccessToken) {
  EncryptingClient client(server_->port());
  auto signed_in = login(client, kAdmin, kAdminPassword);
  std::string token = signed_in.json()["data"]["token"];
  EXPECT_EQ(refresh("").status, 401);
  // A valid access token must not stand in for the cookie, or it could be used to extend itself.
  EXPECT_EQ(refresh("", bearer(token)).status, 401);
  EXPECT_EQ(refresh("forged-cookie-value").status, 401);
}

TEST_F(SessionApiTest, LogoutEndsTheAccessTokenAndTheCookie) {
  EncryptingClient client(server_->port());
  auto signed_in = login(client, kAdmin, kAdminPassword);
  std::string token = signed_in.json()["data"]["token"];
  std::string cookie = signed_in.raw.cookie(kRefreshCookie).value_or("");
  // Both credentials are sent together, so the checks below can show that one logout ends the two
  // of them.
  Headers headers = bearer(token);
  headers.emplace_back("Cookie", std::string(kRefreshCookie) + "=" + cookie);
  headers.emplace_back("Content-Type", "application/json");
  auto out = http_request(server_->port(), "POST", "/admin/logout", headers,
                          R"({"deviceId":"5a8f0d4e-9a55-4a77-9d7c-0d8f39b1c2aa"})");
  ASSERT_EQ(out.status, 200) << out.body;
  EXPECT_NE(out.header("set-cookie").value_or("").find("Max-Age=0"), std::string::npos);
  // The token was accepted until now and is refused through the logout, not through expiry.
  EXPECT_EQ(http_request(server_->port(), "GET", "/admin/users/me", bearer(token)).status, 401);
  // Replays the value saved before logout: clearing the browser's cookie is not enough, the server
  // must refuse it too.
  EXPECT_EQ(refresh(cookie).status, 401);
}

// Runs its own server because a one-second token lifetime would break the tests on the shared one.
TEST(SessionExpiryTest, ExpiredAccessTokenIs401AndTheCookieStillRenewsIt) {
  ServerOptions options;
  options.extra_args = {"--access-token-ttl", "1"};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  auto signed_in = login(client, kAdmin, kAdminPassword);
  ASSERT_EQ(signed_in.status, 200);
  std::string token = signed_in.json()["data"]["token"];
  // Half a second more than the one-second lifetime, so the token has surely expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto expired = http_request(server->port(), "GET", "/admin/users/me", bearer(token));
  EXPECT_EQ(expired.status, 401);

  std::string cookie = signed_in.raw.cookie(kRefreshCookie).value_or("");
  EncryptedCall call{"POST",
                     "/admin/access-token",
                     "admin_post_admin_access_token",
                     {{"Cookie", std::string(kRefreshCookie) + "=" + cookie}},
                     {}};
  auto renewed = client.send(call);
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  std::string fresh = renewed.json()["data"]["token"];
  // The renewed token has the same one-second lifetime, so this request has to follow the renewal
  // at once.
  EXPECT_EQ(http_request(server->port(), "GET", "/admin/users/me", bearer(fresh)).status, 200);
}

TEST(DemoPasswordTest, GeneratedOnceIntoAnOwnerOnlyFile) {
  std::string dir = make_temp_dir();
  std::string password;
  // The first pass generates the passwords and the second starts on the same directory, where it
  // must find them unchanged. The server is destroyed at the end of each pass, so two processes
  // never share the directory.
  for (int run = 0; run < 2; ++run) {
    ServerOptions options;
    options.data_dir = dir;
    options.seed_demo = false;
    options.extra_args = {"--seed", "demo"};
    auto server = ServerProcess::start(options);
    ASSERT_NE(server, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/demo-admin-password").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat((dir + "/api-encryption-key.pem").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE* f = std::fopen((dir + "/demo-admin-password").c_str(), "r");
    char buffer[128] = {};
    ASSERT_NE(std::fgets(buffer, sizeof buffer, f), nullptr);
    std::fclose(f);
    std::string current(buffer);
    // Drops the newline that fgets keeps at the end of the line. The assertion above ensures that
    // a line was read.
    current.pop_back();
    if (run == 0)
      password = current;
    EXPECT_EQ(current, password) << "the password must not change between starts";
    EncryptingClient client(server->port());
    EXPECT_EQ(login(client, kAdmin, password).status, 200);

    // Every other demo account has its own password, in a file beside the administrator's.
    ASSERT_EQ(::stat((dir + "/demo-account-passwords").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string auditor = demo_account_password(dir, "auditor@quvo.local");
    ASSERT_FALSE(auditor.empty());
    EXPECT_NE(auditor, password);
    // One wrong attempt per account and pass makes two over the whole test, below the five
    // failures that the throttling test needs.
    EXPECT_EQ(login(client, "auditor@quvo.local", password).status, 400);
    EXPECT_EQ(login(client, "auditor@quvo.local", auditor).status, 200);
    for (const char* email : {"dispatcher@quvo.local", "service@quvo.local", "finance@quvo.local",
                              "approver@quvo.local"}) {
      SCOPED_TRACE(email);
      std::string own = demo_account_password(dir, email);
      ASSERT_FALSE(own.empty());
      // Compared with the administrator's and the auditor's passwords, which also rules out one
      // password shared by all the other accounts.
      EXPECT_NE(own, password);
      EXPECT_NE(own, auditor);
      EXPECT_EQ(login(client, email, password).status, 400);
      EXPECT_EQ(login(client, email, own).status, 200);
    }
  }
  // Runs after the loop, when the last server has been destroyed and no longer uses the files.
  remove_tree(dir);
}

TEST(FirstAdminTest, OnlyTheFirstSuperAdministratorCanRegisterThisWay) {
  ServerOptions options;
  // Without demo data there is no super administrator yet, which is the state this route needs.
  options.seed_demo = false;
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  auto attempt = [&](const std::string& email, const std::string& password) {
    EncryptedCall call{"POST",
                       "/admin/register-admin",
                       "admin_post_admin_register_admin",
                       {},
                       nlohmann::json{{"email", email},
                                      {"firstname", "岚"},
                                      {"lastname", ""},
                                      {"password", password},
                                      {"deviceId", "d1"},
                                      {"rememberMe", false}}
                           .dump()};
    return client.send(call);
  };
  // A refused password must not use up the one chance: a later attempt has to succeed on this same
  // server.
  auto weak = attempt("first@quvo.local", "alllowercase1");
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(weak.json()["error"]["code"], "PASSWORD_WEAK");

  // Concurrent attempts: exactly one wins, so there is never a second "first" administrator.
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never reallocates.
  std::vector<int> statuses(6);
  for (int i = 0; i < 6; ++i) {
    // i is captured by value because the loop changes it while the threads run. The client is
    // shared, so its send must allow concurrent calls.
    threads.emplace_back([&, i] {
      statuses[i] = attempt("first" + std::to_string(i) + "@quvo.local", "First-Passw0rd").status;
    });
  }
  for (auto& t : threads)
    t.join();
  // One 200 and five 409 account for all six attempts, so no other status can slip through. The
  // addresses differ, so a duplicate email cannot explain the conflicts.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 5);
}

TEST(InvitationAndResetTest, InvitedAdministratorRegistersAndPasswordResetsOnce) {
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());

  // The demo data includes an invitation for this address, and its token is read from the mail
  // kept in the data directory.
  std::string invitation = token_from_mail(server->data_dir(), "ops@quvo.local");
  ASSERT_FALSE(invitation.empty());
  auto info = http_request(server->port(), "GET",
                           "/admin/registration-info?registrationToken=" + invitation);
  ASSERT_EQ(info.status, 200) << info.body;
  EXPECT_EQ(info.json()["data"]["email"], "ops@quvo.local");
  EXPECT_TRUE(info.json()["data"]["invitationExpiresAt"].is_string());

  auto register_with = [&](const std::string& token) {
    EncryptedCall call{
        "POST",
        "/admin/register",
        "admin_post_admin_register",
        {},
        nlohmann::json{
            {"registrationToken", token},
            {"userInfo",
             {{"firstname", "晓雨"}, {"lastname", nullptr}, {"password", "Ops-Passw0rd"}}},
            {"deviceId", "d2"},
            {"rememberMe", true}}
            .dump()};
    return client.send(call);
  };
  auto registered = register_with(invitation);
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_EQ(registered.json()["data"]["user"]["email"], "ops@quvo.local");
  // The body is the same as the one just accepted, so the spent token is the only difference.
  EXPECT_EQ(register_with(invitation).status, 400) << "an invitation works once";
  EXPECT_EQ(login(client, "ops@quvo.local", "Ops-Passw0rd").status, 200);

  // Password reset: the same answer for unknown accounts, one use per token.
  auto forgot = [&](const std::string& email) {
    EncryptedCall call{"POST",
                       "/admin/forgot-password",
                       "admin_post_admin_forgot_password",
                       {},
                       nlohmann::json{{"email", email}}.dump()};
    return client.send(call);
  };
  auto unknown = forgot("nobody@quvo.local");
  auto known = forgot("ops@quvo.local");
  ASSERT_EQ(unknown.status, 200);
  ASSERT_EQ(known.status, 200);
  // Compares "data" and not the whole body, because the request id beside it belongs to the single
  // request.
  EXPECT_EQ(unknown.json()["data"], known.json()["data"]);
  // The mail is sent after the reply, so the token may not be there yet and has to be awaited.
  // Tokens already seen are excluded, or the invitation could be taken for the reset token.
  std::string first_token = await_new_token(server->data_dir(), "ops@quvo.local", {invitation});
  ASSERT_FALSE(first_token.empty());
  // A second request leaves two unused reset tokens for the account, which the check on
  // first_token below depends on.
  ASSERT_EQ(forgot("ops@quvo.local").status, 200);
  std::string reset_token =
      await_new_token(server->data_dir(), "ops@quvo.local", {invitation, first_token});
  ASSERT_FALSE(reset_token.empty());

  // The session opened by the registration, kept to show at the end that the reset closes it.
  std::string old_session = registered.json()["data"]["token"];
  auto reset = [&](const std::string& token, const std::string& password) {
    EncryptedCall call{
        "POST",
        "/admin/reset-password",
        "admin_post_admin_reset_password",
        {},
        nlohmann::json{{"resetPasswordToken", token}, {"password", password}}.dump()};
    return client.send(call);
  };
  // The same token succeeds on the next line, so a refused password does not consume it.
  EXPECT_EQ(reset(reset_token, "weak").json()["error"]["code"], "PASSWORD_WEAK");
  ASSERT_EQ(reset(reset_token, "New-Passw0rd").status, 200);
  EXPECT_EQ(reset(reset_token, "Other-Passw0rd").status, 400) << "a reset token works once";
  EXPECT_EQ(reset(first_token, "Other-Passw0rd").status, 400)
      << "a successful reset ends the account's other reset links";
  // The old password must stop working as well as the new one starting to.
  EXPECT_EQ(login(client, "ops@quvo.local", "Ops-Passw0rd").status, 400);
  EXPECT_EQ(login(client, "ops@quvo.local", "New-Passw0rd").status, 200);
  EXPECT_EQ(http_request(server->port(), "GET", "/admin/users/me", bearer(old_session)).status, 401)
      << "a reset ends the sessions signed in with the old password";
}

}  // namespace
}  // namespace quvo::server::testing
