// Request encryption end to end: the bootstrap, sealed round trips, the refusals of forged,
// stale and replayed requests, policies and idempotent replay.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "crypto.h"
#include "database.h"

#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// One server process and one token serve the whole suite, while each test gets its own client.
// Policy versions therefore carry over between tests: the two tests that change a policy use
// different operations, so each can expect to start at version 1.
class EncryptionApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The raw pointer is owned by the suite and deleted in TearDownTestSuite. A failed start
    // leaves it null, which SetUp reports for each test.
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    client_ = std::make_unique<EncryptingClient>(server_->port());
    ASSERT_TRUE(client_->ready());
  }
  // Without a body the request carries a tag header instead of a ciphertext, so this call
  // exercises the bodyless branch of open_request.
  static EncryptedCall me_call() {
    return {"GET", "/admin/users/me", "admin_get_admin_users_me", bearer(token_), std::nullopt};
  }
  // The version is the one the caller believes to be current; the server refuses the change when
  // it has moved on. Each separate command needs its own key, or it counts as a retry of the
  // earlier one.
  static EncryptedCall patch_call(const std::string& operation, bool required, int version,
                                  const std::string& key) {
    Headers headers = bearer(token_);
    headers.emplace_back("Idempotency-Key", key);
    return {"PATCH", "/admin/api-encryption/v1/policies/" + operation,
            "api_encryption_admin_patch_policy", headers,
            nlohmann::json{{"encryptionRequired", required},
                           {"expectedVersion", version},
                           {"reason", "测试策略切换原因"}}
                .dump()};
  }

  static ServerProcess* server_;
  static std::string token_;
  std::unique_ptr<EncryptingClient> client_;
};
ServerProcess* EncryptionApiTest::server_ = nullptr;
std::string EncryptionApiTest::token_;

TEST_F(EncryptionApiTest, BootstrapPublishesTheKeyAndTheSecretOperations) {
  const auto& bootstrap = client_->bootstrap();
  EXPECT_EQ(bootstrap["version"], "1");
  EXPECT_FALSE(client_->kid().empty());
  std::set<std::string> required;
  for (const auto& id : bootstrap["requiredOperationIds"])
    required.insert(id);
  for (const char* id : {"api_encryption_admin_patch_policy", "admin_post_admin_login",
                         "admin_post_admin_register", "admin_post_admin_reset_password"}) {
    EXPECT_TRUE(required.contains(id)) << id;
  }
  EXPECT_FALSE(required.contains("strapi_get_health"));
}

TEST_F(EncryptionApiTest, BodylessRequestRoundTripsWithTheRequestTag) {
  auto reply = client_->send(me_call());
  ASSERT_EQ(reply.status, 200) << reply.body;
  ASSERT_TRUE(reply.sealed);
  ASSERT_TRUE(reply.error.empty()) << reply.error;
  EXPECT_EQ(reply.json()["data"]["email"], "admin@quvo.local");
  EXPECT_NE(reply.content_type.find("application/json"), std::string::npos);
  // The raw body is what crossed the wire, so the address that the opened reply shows must not be
  // found in it.
  EXPECT_EQ(reply.raw.body.find("admin@quvo.local"), std::string::npos) << "sent in the clear";
}

TEST_F(EncryptionApiTest, ReplyNoncesAreFreshPerReply) {
  auto first = client_->send(me_call());
  auto second = client_->send(me_call());
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(second.status, 200);
  // seal_response draws a new nonce for each reply, so even two identical calls must not share
  // one.
  EXPECT_NE(first.raw.header("x-qv-crypto-nonce"), second.raw.header("x-qv-crypto-nonce"));
}

TEST_F(EncryptionApiTest, PlainRefusalsToEncryptedRequestsAreNotSealed) {
  EncryptedCall call = me_call();
  // The encryption of this request is valid and only the token is wrong, so the 401 comes from the
  // sign-in check and arrives as plain JSON.
  call.headers = bearer("expired-or-forged");
  auto reply = client_->send(call);
  EXPECT_EQ(reply.status, 401);
  EXPECT_FALSE(reply.sealed);
}

TEST_F(EncryptionApiTest, ForgedStaleOrMisboundRequestsAreRefusedWithEncryptionCodes) {
  // Each case spoils one thing in an otherwise valid request. with_body picks the login call over
  // the bodyless one, because open_request authenticates the two forms in separate branches.
  struct Case {
    const char* name;
    WrapOptions options;
    bool with_body;
    const char* code;
  };
  std::vector<Case> cases;
  cases.push_back({"tampered body", {}, true, "API_ENCRYPTION_INVALID"});
  cases.back().options.flip_ciphertext_bit = true;
  cases.push_back({"tampered tag", {}, false, "API_ENCRYPTION_INVALID"});
  cases.back().options.flip_ciphertext_bit = true;
  cases.push_back({"stale timestamp", {}, false, "API_ENCRYPTION_EXPIRED"});
  // Ten minutes is 600000 ms, here before and below after the server's clock. Both cases rely on
  // the server's window being narrower than that.
  cases.back().options.timestamp_offset_ms = -10 * 60 * 1000;
  cases.push_back({"future timestamp", {}, false, "API_ENCRYPTION_EXPIRED"});
  cases.back().options.timestamp_offset_ms = 10 * 60 * 1000;
  cases.push_back({"unknown kid", {}, false, "API_ENCRYPTION_KEY_ID_INVALID"});
  cases.back().options.kid_override = "qv1-retired-key";
  cases.push_back({"other operation in the data", {}, false, "API_ENCRYPTION_INVALID"});
  // The client seals for one operation but calls the route of another. The server puts its own
  // operation id into the additional data, so the two texts differ and decryption fails.
  cases.back().options.aad_operation_id_override = "admin_get_admin_esports_v1_dashboard_todos";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncryptedCall call = me_call();
    if (c.with_body) {
      call = {"POST",
              "/admin/login",
              "admin_post_admin_login",
              {},
              R"({"email":"admin@quvo.local","password":"Demo-Passw0rd"})"};
    }
    auto reply = client_->send(call, c.options);
    // These refusals happen before open_request returns a context, so there is nothing to seal the
    // reply with and it stays plain.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json()["error"]["code"], c.code);
    EXPECT_FALSE(reply.sealed);
  }
}

TEST_F(EncryptionApiTest, HeadersChangedAfterWrappingBreakTheBinding) {
  EncryptedCall call = me_call();
  auto wrapped = client_->wrap(call);
  EncryptedCall altered = call;
  // The server binds the target it received, so a query added after wrapping no longer matches
  // what was sealed. This refusal does not claim the request id, which lets the same wrapped
  // request be sent again below without counting as a replay.
  altered.target = "/admin/users/me?x=1";
  EXPECT_EQ(client_->send_wrapped(altered, wrapped).json()["error"]["code"],
            "API_ENCRYPTION_INVALID");
  for (auto& [name, value] : wrapped.headers) {
    if (name == "Authorization")
      value += "x";
  }
  auto reply = client_->send_wrapped(call, wrapped);
  // The changed header spoils both the token and the binding, so the test leaves open which check
  // refuses first and only rules out success and a permission error.
  EXPECT_NE(reply.status, 200);
  EXPECT_NE(reply.status, 403);
}

TEST_F(EncryptionApiTest, ARequestIdIsAcceptedOnce) {
  EncryptedCall call = me_call();
  auto wrapped = client_->wrap(call);
  EXPECT_EQ(client_->send_wrapped(call, wrapped).status, 200);
  // The very same headers and body go out twice. The first send claimed the request id, so the
  // second is refused although its timestamp and encryption are still valid.
  auto again = client_->send_wrapped(call, wrapped);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["error"]["code"], "API_ENCRYPTION_REPLAYED");
}

TEST_F(EncryptionApiTest, PolicyChangeIsAlwaysEncryptedAndDecidesTheRequiredList) {
  const std::string op = "admin_get_admin_esports_v1_dashboard_todos";
  // The token is valid and the body lacks the version and reason, yet the answer is 426: the
  // demand for encryption comes before the checks on the body.
  auto plain = http_request(server_->port(), "PATCH", "/admin/api-encryption/v1/policies/" + op,
                            bearer(token_), R"({"encryptionRequired":true})");
  EXPECT_EQ(plain.status, 426);
  EXPECT_EQ(plain.json()["error"]["code"], "API_ENCRYPTION_REQUIRED");

  // A policy starts at version 1, so the first accepted change returns version 2.
  auto changed = client_->send(patch_call(op, true, 1, "policy-on-1"));
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json()["data"]["version"], 2);
  EXPECT_EQ(changed.json()["data"]["encryptionRequired"], true);

  // A client made after the change reads the new list of required operations.
  EncryptingClient fresh(server_->port());
  std::set<std::string> required;
  for (const auto& id : fresh.bootstrap()["requiredOperationIds"])
    required.insert(id);
  EXPECT_TRUE(required.contains(op));
  // The same operation now refuses a plain call with 426 and accepts the encrypted one below.
  EXPECT_EQ(
      http_request(server_->port(), "GET", "/esports/v1/dashboard/todos", bearer(token_)).status,
      426);
  EncryptedCall todos{"GET", "/esports/v1/dashboard/todos", op, bearer(token_), std::nullopt};
  EXPECT_EQ(fresh.send(todos).status, 200);

  // The policy is at version 2, so a command that expects 1 conflicts. Its own idempotency key
  // keeps it from being answered as a repeat of the first change.
  auto stale = client_->send(patch_call(op, false, 1, "policy-off-stale"));
  EXPECT_EQ(stale.json()["error"]["code"], "API_ENCRYPTION_POLICY_VERSION_CONFLICT");
  // The operation that changes policies cannot itself be released from encryption, otherwise the
  // rule could be switched off in the clear.
  auto locked = client_->send(patch_call("api_encryption_admin_patch_policy", false, 1, "lock"));
  EXPECT_EQ(locked.json()["error"]["code"], "API_ENCRYPTION_POLICY_LOCKED");
  // Switching back with the current version 2 reopens the plain route, which also leaves the
  // shared server as the other tests expect it.
  ASSERT_EQ(client_->send(patch_call(op, false, 2, "policy-off-2")).status, 200);
  EXPECT_EQ(
      http_request(server_->port(), "GET", "/esports/v1/dashboard/todos", bearer(token_)).status,
      200);
}

TEST_F(EncryptionApiTest, IdempotencyKeyReplaysTheSameCommandAndRefusesAnotherBody) {
  const std::string op = "admin_get_admin_users_me";
  auto first = client_->send(patch_call(op, false, 1, "same-command"));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json()["data"]["version"], 2);

  // A retry of the same command: the stored reply, sealed for the new request.
  auto replay = client_->send(patch_call(op, false, 1, "same-command"));
  ASSERT_EQ(replay.status, 200) << replay.body;
  ASSERT_TRUE(replay.error.empty()) << replay.error;
  // A second run would meet version 2 while still expecting 1 and end in a conflict, so a reply
  // with version 2 shows that the stored result was used.
  EXPECT_EQ(replay.json()["data"]["version"], 2) << "the command must not run twice";
  EXPECT_EQ(replay.raw.header("idempotent-replayed"), "true");
  // The fallback makes a missing header fail the comparison instead of passing unnoticed.
  EXPECT_EQ(replay.json()["requestId"], replay.raw.header("x-request-id").value_or("?"))
      << "a replay names one request id, in the body and in the header";

  // Only the flag differs from the first command, which is enough to make the key count as reused
  // for another request.
  auto other = client_->send(patch_call(op, true, 1, "same-command"));
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.json()["error"]["code"], "IDEMPOTENCY_KEY_REUSED");
}

// Someone who reads the database cannot test guesses of a short secret in a request body
// against its stored fingerprint, and the keyed fingerprint still replays after a restart.
TEST(IdempotencyFingerprintTest, IsKeyedAndTheKeySurvivesRestarts) {
  std::string dir = make_temp_dir();
  const std::string body = nlohmann::json{
      {"encryptionRequired", true},
      {"expectedVersion", 1},
      {"reason",
       "幂等指纹测试原因"}}.dump();
  const std::string target = "/admin/api-encryption/v1/policies/admin_get_admin_esports_v1_games";
  // Both runs share one data folder and send the same command. The server stops at the end of each
  // pass, so the second pass tests what was kept on disk.
  for (int run = 0; run < 2; ++run) {
    ServerOptions options;
    options.data_dir = dir;
    // Demo data is seeded only once; the second start finds the account already in the folder.
    options.seed_demo = run == 0;
    auto server = ServerProcess::start(options);
    ASSERT_NE(server, nullptr);
    EncryptingClient client(server->port());
    std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    Headers headers = bearer(token);
    headers.emplace_back("Idempotency-Key", "fingerprint-1");
    auto reply = client.send({"PATCH", target, "api_encryption_admin_patch_policy", headers, body});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The first run executes the command and has no replay header; the second must answer from the
    // record.
    EXPECT_EQ(reply.raw.header("idempotent-replayed").has_value(), run == 1);

    auto db = Database::open(dir + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    auto stored = (*db)->prepare("SELECT request_hash FROM idempotency_records");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->step());
    // This is the unkeyed hash of method, target and body, which anyone could compute for a
    // guessed body. The stored value must differ from it.
    EXPECT_NE(stored->text_at(0), crypto::hex(crypto::sha256("PATCH " + target + "\n" + body)));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/idempotency-fingerprint-key").c_str(), &st), 0);
    // The mask drops the file type bits, leaving owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  remove_tree(dir);
}

// The key pair and the accepted request ids outlive the process: a captured request stays
// refused after a restart, for as long as its time is valid.
TEST(EncryptionKeyTest, TheKeyPairAndTheAcceptedRequestIdsSurviveRestarts) {
  std::string dir = make_temp_dir();
  std::string kid;
  EncryptedCall call{"POST",
                     "/admin/login",
                     "admin_post_admin_login",
                     {},
                     R"({"email":"admin@quvo.local","password":"Demo-Passw0rd"})"};
  // Declared outside the loop so that the request sealed for the first process can be sent to the
  // second.
  WrappedRequest captured;
  for (int run = 0; run < 2; ++run) {
    ServerOptions options;
    options.data_dir = dir;
    auto server = ServerProcess::start(options);
    ASSERT_NE(server, nullptr);
    EncryptingClient client(server->port());
    ASSERT_TRUE(client.ready());
    if (run == 0)
      kid = client.kid();
    // Trivially true in the first run; in the second it compares the restarted server's key id
    // with the remembered one.
    EXPECT_EQ(client.kid(), kid);
    EXPECT_EQ(login(client, "admin@quvo.local", "Demo-Passw0rd").status, 200);
    if (run == 0) {
      captured = client.wrap(call);
      EXPECT_EQ(client.send_wrapped(call, captured).status, 200);
    } else {
      auto replay = client.send_wrapped(call, captured);
      // A changed key pair would give a 400 for the key id before any replay check, so the 409
      // shows that both the key and the accepted id were kept.
      EXPECT_EQ(replay.status, 409);
      EXPECT_EQ(replay.json()["error"]["code"], "API_ENCRYPTION_REPLAYED");
    }
  }
  remove_tree(dir);
}

}  // namespace
}  // namespace quvo::server::testing
