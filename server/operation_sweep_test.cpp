// Bad input, once over every operation that has a handler: broken JSON, wrong types, missing
// fields, oversized strings, unknown enum values and path ids that do not exist always get a
// 4xx with the envelope, a validation refusal names each bad field's path and message, and no
// refused write leaves an audit entry.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "crypto.h"
#include "database.h"
#include "operation_table.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Fills every parameter segment, one that starts with ":", with an id that matches no record:
// "admin" and ":id" become /admin/no-such-id-404. It reads each segment's first character, so
// segments must not be empty.
std::string concrete_path(const Operation& op) {
  std::string path;
  for (const auto& segment : op.segments)
    path += "/" + (segment.front() == ':' ? std::string("no-such-id-404") : segment);
  return path;
}

// The same bodies go to every operation, so they mix fields of many requests; each handler trips
// over the ones it reads or over the required ones it misses. A new kind of field is covered once
// a bad value for it is added here.
std::vector<std::string> bad_bodies() {
  std::string huge(60'000, 'x');
  return {
      "{\"email\": tru",  // broken JSON
      "[1, 2, 3]",
      "\"text\"",
      "{}",  // every required field missing
      nlohmann::json{{"email", 1},
                     {"password", nlohmann::json::array()},
                     {"reason", nlohmann::json::object()},
                     {"expectedVersion", "three"},
                     {"encryptionRequired", "yes"},
                     {"amountMinor", 1.5},
                     {"rateBps", "50%"},
                     {"status", 7},
                     {"userInfo", "none"}}
          .dump(),
      nlohmann::json{{"email", huge + "@quvo.local"},
                     {"password", huge},
                     {"reason", huge},
                     {"firstname", huge},
                     {"registrationToken", huge},
                     {"resetPasswordToken", huge},
                     {"deviceId", huge}}
          .dump(),
      nlohmann::json{{"status", "NOT_A_STATUS"},
                     {"encryptionRequired", true},
                     {"expectedVersion", -1},
                     {"reason", "未知状态的请求"},
                     {"amountMinor", "+100"}}
          .dump(),
  };
}

// The empty string keeps the plain path as one of the inputs. The others hold a page number out of
// range, a sort by a column that must not be sortable, a very long list, broken percent escapes
// and unknown names.
std::vector<std::string> bad_queries() {
  return {"", "?page=-1&pageSize=abc&sort=password:asc", "?codes=" + std::string(20'000, 'A'),
          "?codes=%ZZ&page=%", "?codes=NOT_A_DICTIONARY&status=NOT_A_STATUS"};
}

// Works against a real server process: sign in, probe each operation, send the bad queries and,
// for writes, the bad bodies, then look in the server's database for audit entries of the refused
// writes. The request ids gathered on the way link the two halves.
TEST(OperationSweepTest, BadInputToEveryHandledOperationGetsA4xxEnvelope) {
  // Handed to the server as its default bound, so the body of 262,145 bytes sent below is exactly
  // one byte too long.
  constexpr size_t kBodyLimit = 256 * 1024;
  ServerOptions options;
  options.extra_args = {"--body-limit", std::to_string(kBodyLimit)};
  auto server = ServerProcess::start(options);
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  ASSERT_TRUE(client.ready());
  // The server's own bootstrap reply says which operations must be sent encrypted; `send` picks
  // the transport from this set, so the sweep follows the server's policy without a list of its
  // own.
  std::set<std::string> encrypted;
  for (const auto& id : client.bootstrap()["requiredOperationIds"])
    encrypted.insert(id);
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];

  // Pointers, so the sweep can be reordered while the operation table keeps its order.
  std::vector<const Operation*> ops;
  for (const auto& op : OperationTable::builtin().operations())
    ops.push_back(&op);
  // Signing out last, so the sweep keeps its session.
  std::stable_partition(ops.begin(), ops.end(),
                        [](const Operation* op) { return op->id != "admin_post_admin_logout"; });

  std::vector<std::string> refused_writes;
  int handled = 0;
  for (const Operation* op : ops) {
    std::string path = concrete_path(*op);
    // Sends one request in the form its operation needs and reduces both transports to status and
    // JSON, so the checks below are the same for either.
    auto send = [&](const std::string& target, const std::optional<std::string>& body) {
      Headers headers = bearer(token);
      // Every write gets a fresh key. With a shared one, a later input could be answered with the
      // stored reply to an earlier one and never reach the handler.
      if (op->method != "GET")
        headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
      if (encrypted.contains(op->id)) {
        EncryptedCall call{op->method, target, op->id, headers, body};
        auto reply = client.send(call);
        return std::make_pair(reply.status, reply.json());
      }
      auto reply = http_request(server->port(), op->method, target, headers, body.value_or(""));
      auto json = reply.json();
      return std::make_pair(reply.status, json);
    };
    // A bare request finds out whether the operation has a handler: 501 means none, and the
    // operation is left out of the count. Any other status is accepted here, as the inputs below
    // do the checking.
    auto probe = send(path, std::nullopt);
    if (probe.first == 501)
      continue;
    ++handled;
    std::vector<std::pair<std::string, std::optional<std::string>>> inputs;
    // Queries go without a body, to writes as well, so each write is also tried with its body
    // missing altogether.
    for (const auto& query : bad_queries())
      inputs.emplace_back(path + query, std::nullopt);
    if (op->method != "GET") {
      for (const auto& body : bad_bodies())
        inputs.emplace_back(path, body);
      // The body bound holds for every route: the server's default, or the route's own, whose
      // refusal comes from the head alone.
      TestResponse over;
      // Both requests go out in plain, even to operations that require encryption, and without an
      // idempotency key, so the size has to be refused ahead of those checks. The second announces
      // one byte more than the route allows and sends no body at all; a server that waited for the
      // body would never give the 413.
      if (op->max_body_bytes == 0) {
        over = http_request(server->port(), op->method, path, bearer(token),
                            std::string(kBodyLimit + 1, ' '));
      } else {
        over = parse_response(raw_exchange(
            server->port(),
            op->method + " " + path + " HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer " + token +
                "\r\nContent-Length: " + std::to_string(op->max_body_bytes + 1) + "\r\n\r\n",
            10'000));
        EXPECT_EQ(over.json()["error"]["details"]["maxBytes"], op->max_body_bytes) << op->id;
      }
      EXPECT_EQ(over.status, 413) << op->id;
      EXPECT_EQ(over.json()["error"]["code"], "PAYLOAD_TOO_LARGE") << op->id;
    }
    for (const auto& [target, body] : inputs) {
      // The input is cut short in the trace because some queries and bodies run to tens of
      // thousands of characters.
      SCOPED_TRACE(op->id + " " + target.substr(0, 80) + " " + body.value_or("").substr(0, 60));
      auto [status, json] = send(target, body);
      // A fatal assertion leaves the whole test, so the first 5xx or lost connection ends the
      // sweep, and the trace names the operation and input that caused it.
      ASSERT_LT(status, 500) << json.dump().substr(0, 300);
      ASSERT_GT(status, 0) << "the server must answer";
      if (status >= 400) {
        // A body that is not JSON parses to a discarded value, which has to be ruled out before
        // any field is looked up.
        ASSERT_FALSE(json.is_discarded());
        EXPECT_TRUE(json["error"]["code"].is_string()) << json.dump().substr(0, 300);
        EXPECT_TRUE(json["requestId"].is_string());
        // A refused field is named, whichever handler read it: the console shows each
        // message beside its field.
        if (json["error"]["code"] == "VALIDATION_ERROR") {
          const auto& errors = json["error"]["details"]["errors"];
          // The list must not be empty, or the loop below would pass without checking a single
          // field.
          ASSERT_TRUE(errors.is_array() && !errors.empty()) << json.dump().substr(0, 300);
          for (const auto& e : errors) {
            EXPECT_TRUE(e["path"].is_array()) << e.dump();
            EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty())
                << e.dump();
          }
        }
        if (op->method != "GET")
          refused_writes.push_back(json["requestId"]);
      } else if (op->method != "GET" && !op->audit_exempt) {
        // A read may well succeed in spite of an odd query, and so may a write exempt from
        // auditing. For the remaining writes an answer below 400 means that the input was taken.
        ADD_FAILURE() << "a bad body was accepted by " << op->id;
      }
    }
  }
  // Guards the sweep itself: if every operation answered 501, all the checks above would be
  // skipped and the test would pass having tried nothing.
  EXPECT_GT(handled, 15);
  // The server must still be up after all of it.
  EXPECT_EQ(http_request(server->port(), "GET", "/_health").status, 200);

  auto db = Database::open(server->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  // The ids travel as one JSON array that json_each unfolds into rows, so a single bound parameter
  // serves however many writes were refused.
  auto audited = (*db)->prepare(
      "SELECT COUNT(*) FROM audit_logs WHERE request_id IN (SELECT value FROM json_each(?1))");
  ASSERT_TRUE(audited);
  audited->bind(1, nlohmann::json(refused_writes).dump());
  ASSERT_TRUE(audited->step());
  EXPECT_EQ(audited->int_at(0), 0) << "a refused write left an audit entry";
}

// Every write that is not exempt and succeeds leaves one audit entry with its request id.
TEST(OperationSweepTest, ASuccessfulWriteLeavesOneAuditEntryWithItsRequestId) {
  // Sends one policy change twice under the same idempotency key, then reads the audit table
  // directly: one row, carrying the request id of the first reply.
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  EncryptingClient client(server->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  Headers headers = bearer(token);
  // The key is fixed and the call object reused on purpose: the second send must count as a
  // replay, not as a new change.
  headers.emplace_back("Idempotency-Key", "audit-sweep-1");
  EncryptedCall patch{"PATCH", "/admin/api-encryption/v1/policies/admin_get_admin_users_me",
                      "api_encryption_admin_patch_policy", headers,
                      R"({"encryptionRequired":true,"expectedVersion":1,"reason":"审计记录检查"})"};
  auto first = client.send(patch);
  ASSERT_EQ(first.status, 200) << first.body;
  auto replay = client.send(patch);
  ASSERT_EQ(replay.status, 200);
  // Taken from the first reply, so an entry written under the replay's id would not match.
  std::string request_id = first.raw.header("x-request-id").value_or("");
  auto db = Database::open(server->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(db);
  auto rows = (*db)->prepare(
      "SELECT request_id, module, actor_name, account, reason, before_json, after_json "
      "FROM audit_logs WHERE request_id IS NOT NULL");  // the demo world's history has none
  // Without the demo rows, which have no request id, the first row found has to be this write's.
  ASSERT_TRUE(rows && rows->step());
  EXPECT_EQ(rows->text_at(0), request_id);
  EXPECT_EQ(rows->text_at(1), "API_ENCRYPTION");
  EXPECT_EQ(rows->text_at(3), "admin@quvo.local");
  EXPECT_EQ(rows->text_at(4), "审计记录检查");
  EXPECT_EQ(nlohmann::json::parse(rows->text_at(6))["encryptionRequired"], true);
  EXPECT_FALSE(rows->step()) << "the replay must not record a second entry";
}

// A write that succeeded, and the secrets it carried, which its audit entry must not hold.
struct SentWrite {
  int status = 0;
  std::string request_id;
  std::vector<std::string> secrets;
};

// Takes the id from the header of the raw reply, around the opened body, and keeps the secrets
// beside it for the search in the stored entry.
SentWrite sent(const OpenedReply& reply, std::vector<std::string> secrets = {}) {
  return {reply.status, reply.raw.header("x-request-id").value_or(""), std::move(secrets)};
}

// Writes that carry secrets or run before anyone signs in: each leaves exactly one audit entry
// with its request id and none of its secrets. That every other audited write leaves its entry
// is held by --verify-audit, which every test server runs with.
TEST(OperationSweepTest, EveryHandledAuditedWriteLeavesOneMaskedEntry) {
  // Two servers, because registering the first administrator only makes sense where none exists
  // yet; the other cases need the demo accounts.
  auto server = ServerProcess::start();
  ASSERT_NE(server, nullptr);
  ServerOptions bare_options;
  bare_options.seed_demo = false;
  auto bare = ServerProcess::start(bare_options);  // no administrator yet
  ASSERT_NE(bare, nullptr);
  EncryptingClient client(server->port()), bare_client(bare->port());
  std::string token = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  // Headers of a signed-in write with a new key at each call, so no case replays another.
  auto keyed = [&] {
    Headers headers = bearer(token);
    headers.emplace_back("Idempotency-Key", quvo::server::crypto::uuid_v4());
    return headers;
  };
  // Without the last argument no bearer token is sent, which is how the registrations and the
  // password reset are made.
  auto post = [](EncryptingClient& to, const char* path, const char* id, const nlohmann::json& body,
                 Headers headers = {}) {
    return to.send({"POST", path, id, std::move(headers), body.dump()});
  };
  // Read before any case runs: the registration spends this token, and the reset case needs it to
  // tell the invitation from the newer mail to the same address.
  std::string invitation = token_from_mail(server->data_dir(), "ops@quvo.local");

  struct Case {
    const char* operation_id;
    bool on_bare_server;
    std::function<SentWrite()> send;
  };
  const Case cases[] = {
      {"api_encryption_admin_patch_policy", false,
       [&] {
         return sent(client.send(
             {"PATCH", "/admin/api-encryption/v1/policies/admin_get_admin_users_me",
              "api_encryption_admin_patch_policy", keyed(),
              R"({"encryptionRequired":true,"expectedVersion":1,"reason":"审计覆盖检查"})"}));
       }},
      {"admin_post_admin_esports_v1_files_media", false,
       [&] {
         Headers headers = keyed();
         headers.emplace_back("Content-Type", "multipart/form-data; boundary=B0undary");
         // The upload is a multipart body sent in plain, so the id is read from the HTTP reply
         // directly. Its file is just the eight bytes of the PNG signature, given with a length,
         // and it carries no secret to look for.
         auto reply = http_request(
             server->port(), "POST", "/esports/v1/files/media", headers,
             "--B0undary\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nORDER_PROGRESS"
             "\r\n--B0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\""
             "\r\nContent-Type: image/png\r\n\r\n" +
                 std::string("\x89PNG\r\n\x1A\n", 8) + "\r\n--B0undary--\r\n");
         return SentWrite{reply.status, reply.header("x-request-id").value_or(""), {}};
       }},
      {"admin_post_admin_register_admin", true,
       [&] {
         return sent(post(bare_client, "/admin/register-admin", "admin_post_admin_register_admin",
                          {{"email", "first@quvo.local"},
                           {"firstname", "岚"},
                           {"password", "First-Passw0rd"}}),
                     {"First-Passw0rd"});
       }},
      {"admin_post_admin_register", false,
       [&] {
         // Both the chosen password and the one-time token count as secrets: neither may appear in
         // the entry.
         return sent(post(client, "/admin/register", "admin_post_admin_register",
                          {{"registrationToken", invitation},
                           {"userInfo", {{"firstname", "晓雨"}, {"password", "Ops-Passw0rd"}}}}),
                     {"Ops-Passw0rd", invitation});
       }},
      {"admin_post_admin_reset_password", false,
       [&] {
         EXPECT_EQ(post(client, "/admin/forgot-password", "admin_post_admin_forgot_password",
                        {{"email", "ops@quvo.local"}})
                       .status,
                   200);
         // Waits for a token other than the invitation, since both mails go to the same address
         // and the old token could otherwise be picked up.
         std::string reset = await_new_token(server->data_dir(), "ops@quvo.local", {invitation});
         return sent(post(client, "/admin/reset-password", "admin_post_admin_reset_password",
                          {{"resetPasswordToken", reset}, {"password", "New-Passw0rd"}}),
                     {"New-Passw0rd", reset});
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation_id);
    SentWrite write = c.send();
    ASSERT_GE(write.status, 200);
    ASSERT_LT(write.status, 300);
    ASSERT_FALSE(write.request_id.empty());
    // The entry is in the database of the server that took the write, opened anew once the reply
    // is in.
    auto db =
        Database::open((c.on_bare_server ? bare : server)->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    // Before and after are joined so that one search covers both. In SQL, joining with NULL gives
    // NULL, so without coalesce a creation with no earlier state would yield no text to search.
    auto rows = (*db)->prepare(
        "SELECT actor_name, coalesce(before_json, '') || coalesce(after_json, '') FROM audit_logs "
        "WHERE request_id = ?1");
    ASSERT_TRUE(rows);
    rows->bind(1, write.request_id);
    ASSERT_TRUE(rows->step()) << "no audit entry";
    // Holds for the writes made without signing in too: they must be credited to a person, not to
    // the system.
    EXPECT_NE(rows->text_at(0), "SYSTEM") << "the entry names who acted";
    std::string stored = rows->text_at(1);
    for (const auto& secret : write.secrets)
      EXPECT_EQ(stored.find(secret), std::string::npos) << "the entry holds a secret";
    // The second step looks for another row with the same request id; finding none proves there is
    // exactly one.
    EXPECT_FALSE(rows->step()) << "more than one audit entry";
  }
}

}  // namespace
}  // namespace quvo::server::testing
