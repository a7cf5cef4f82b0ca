// The order detail over HTTP against the real server and its demo world: the record's
// sections, the audited reveal of a sealed value, and the file links.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "admin_api.h"
#include "crypto.h"
#include "private_file.h"
#include "schema.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {
namespace {

// Runs a real server for each test and checks it from two sides: through HTTP replies, and through
// a second connection to the server's SQLite file. Plain requests go through call() and reveals
// through reveal(), which sends them encrypted under the operation id below; both act as the admin
// unless another token is given. Tests take an order from order_with_files(), pick one of its
// values with field() and build the address with reveal_path(). The order's version is passed back
// with each reveal, so a test has to read the order first.
const std::string kRevealOperation =
    "admin_post_admin_esports_v1_orders_orderId_service_values_valueId_reveal";

class OrderDetailApiTest : public ::testing::Test {
 protected:
  // The steps depend on each other: the port and the data folder come from the running server. A
  // failed ASSERT in SetUp makes GoogleTest skip the test body, so no test meets a null server_ or
  // db_.
  void SetUp() override {
    server_ = ServerProcess::start();
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  // Methods other than GET get an idempotency key, a fresh UUID unless the test names one, so two
  // calls are taken as the same request only when a test asks for it.
  TestResponse call(const std::string& method, const std::string& target,
                    const nlohmann::json& body = nullptr, const std::string& key = "",
                    const std::string& token = "") {
    Headers headers = bearer(token.empty() ? token_ : token);
    if (method != "GET") {
      headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
      headers.emplace_back("Content-Type", "application/json");
    }
    // A null body goes out as an empty string, because dump() would turn it into the text "null".
    return http_request(server_->port(), method, target, headers,
                        body.is_null() ? "" : body.dump());
  }
  // The reveal travels encrypted by default.
  OpenedReply reveal(const std::string& path, const nlohmann::json& body,
                     const std::string& key = "", const std::string& token = "") {
    // Each reveal has its own client, so a repeated key is the only thing two reveals share
    // besides the token.
    EncryptingClient client(server_->port());
    Headers headers = bearer(token.empty() ? token_ : token);
    headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
    headers.emplace_back("Content-Type", "application/json");
    return client.send({"POST", path, kRevealOperation, headers, body.dump()});
  }
  // Gives the first column of the first row as text, so counts compare with "0" or "1". A failed
  // prepare or an empty result gives "", which no count check can mistake for zero. The statement
  // ends with the call and holds no read open.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  std::string token_of(const std::string& email) {
    EncryptingClient client(server_->port());
    return login(client, email, demo_account_password(server_->data_dir(), email))
        .json()["data"]["token"];
  }
  // An order with a sealed value and a picture field that has a file.
  nlohmann::json order_with_files() {
    // Only orders with a file on an order-form value qualify, and the lowest id makes the choice
    // the same on each run over the same data.
    std::string id = scalar(
        "SELECT o.document_id FROM orders o JOIN order_file_attachments a ON a.order_id = o.id "
        "AND a.owner_kind = 'SERVICE_VALUE' ORDER BY o.id LIMIT 1");
    auto reply = call("GET", "/esports/v1/orders/" + id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"];
  }
  // Returns a reference into `order`, so the caller must keep that object alive; a temporary would
  // leave it dangling. An unknown key gives a shared null, which is static so that it outlives the
  // call.
  static const nlohmann::json& field(const nlohmann::json& order, const std::string& key) {
    for (const auto& value : order["serviceValues"])
      if (value["fieldKey"] == key)
        return value;
    static const nlohmann::json none;
    return none;
  }
  std::string reveal_path(const nlohmann::json& order, const nlohmann::json& value) {
    return "/esports/v1/orders/" + order["documentId"].get<std::string>() + "/service-values/" +
           value["documentId"].get<std::string>() + "/reveal";
  }

  // Members are destroyed in reverse order, so db_ closes its connection before the server object
  // goes.
  std::unique_ptr<ServerProcess> server_;
  std::string token_;
  std::unique_ptr<Database> db_;
};

TEST_F(OrderDetailApiTest, TheRecordHoldsEverySectionAndSensitiveValuesOnlyMasked) {
  nlohmann::json order = order_with_files();
  const nlohmann::json& password = field(order, "gamePassword");
  ASSERT_TRUE(password.is_object());
  EXPECT_TRUE(password["sensitive"].get<bool>());
  EXPECT_TRUE(password["canReveal"].get<bool>());
  EXPECT_TRUE(password["value"].is_null());
  EXPECT_EQ(password["maskedValue"], "******");
  // Position 3 means that three characters stay readable before the stars, as in 138****.
  EXPECT_EQ(field(order, "contactPhone")["maskedValue"].get<std::string>().find("****"), 3u);
  const nlohmann::json& shot = field(order, "rankScreenshot");
  // This must be fatal, since the next lines read element 0.
  ASSERT_EQ(shot["files"].size(), 1u);
  EXPECT_EQ(shot["files"][0]["mediaType"], "IMAGE");
  EXPECT_EQ(shot["files"][0]["width"], 160);
  EXPECT_TRUE(order["requirement"]["ownerExpectedAt"].is_string());
  // Presence is checked first because operator[] on a non-const json inserts a null for a missing
  // key, and the null check below would then pass for an absent section.
  ASSERT_TRUE(order.contains("review"));
  EXPECT_TRUE(order["review"].is_null());

  // Segments sum to the base, and the dispatch dialogs still find the plan's fields.
  const nlohmann::json& preview = order["settlementPreview"];
  // Amounts travel as decimal strings in minor units and are summed as integers, so the comparison
  // is exact: segments "6000" and "4000" need a base of "10000".
  int64_t sum = 0;
  for (const auto& segment : preview["calculation"]["segments"])
    sum += std::stoll(segment["amountMinor"].get<std::string>());
  EXPECT_EQ(sum, std::stoll(preview["orderBaseAmountMinor"].get<std::string>()));
  for (const auto& allocation : preview["allocations"]) {
    EXPECT_TRUE(allocation["serviceProvider"]["serviceProviderNo"].is_string());
    EXPECT_TRUE(allocation.contains("afterSaleCountEnabled"));
    EXPECT_FALSE(allocation["onboardingPlan"]["name"].get<std::string>().empty());
  }

  // At rest the value is sealed under a key only the owner may read.
  auto revealed = reveal(reveal_path(order, password),
                         {{"reason", "核对账号"}, {"expectedVersion", order["version"]}});
  ASSERT_EQ(revealed.status, 200) << revealed.body;
  std::string plain = revealed.json()["data"]["value"];
  // The raw bytes are searched whatever table they belong to. The query after it goes through
  // SQLite and looks at the two columns where a plain value could have been left.
  auto file = read_file(server_->data_dir() + "/quvo-admin.sqlite3");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find(plain), std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_service_values WHERE value_text = '" + plain +
                   "' OR masked_value = '" + plain + "'"),
            "0");
  struct stat st {};
  ASSERT_EQ(::stat((server_->data_dir() + "/order-value-key").c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Lists never carry it either.
  auto list = call("GET", "/esports/v1/orders?pageSize=100");
  EXPECT_EQ(list.body.find(plain), std::string::npos);
}

TEST_F(OrderDetailApiTest, ARevealIsAuditedNeverReplayedAndRefusedWhenStale) {
  nlohmann::json order = order_with_files();
  const nlohmann::json& phone = field(order, "contactPhone");
  std::string path = reveal_path(order, phone);
  // The spaces around the reason are deliberate: the audit entry is later expected to hold it
  // trimmed.
  nlohmann::json body = {{"reason", "  联系老板确认上号时间  "},
                         {"expectedVersion", order["version"]}};
  // Counts reveals of this order alone and runs the query anew at each call, so it can be compared
  // before and after a step.
  auto audits = [&] {
    return std::stoi(
        scalar("SELECT COUNT(*) FROM audit_logs WHERE action = 'ORDER_SENSITIVE_VALUE_REVEAL' AND "
               "target_document_id = '" +
               order["documentId"].get<std::string>() + "'"));
  };
  auto first = reveal(path, body, "reveal-key-1");
  ASSERT_EQ(first.status, 200) << first.body;
  auto again = reveal(path, body, "reveal-key-1");
  ASSERT_EQ(again.status, 200) << again.body;
  // Two signs show that the second request really ran: no replay header, and a second audit row
  // although the key was the same.
  EXPECT_FALSE(again.raw.header("idempotent-replayed"));
  EXPECT_EQ(again.json()["data"]["value"], first.json()["data"]["value"]);
  EXPECT_EQ(audits(), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM idempotency_records WHERE operation_id LIKE "
                   "'%service_values_valueId_reveal'"),
            "0");
  {
    // Scoped: a statement left open would hold the reading snapshot.
    auto entry = db_->prepare(
        "SELECT actor_id, reason, after_json, created_at FROM audit_logs WHERE action = "
        "'ORDER_SENSITIVE_VALUE_REVEAL' ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(entry && entry->step());
    EXPECT_FALSE(entry->is_null(0));
    EXPECT_EQ(entry->text_at(1), "联系老板确认上号时间");
    auto after = nlohmann::json::parse(entry->text_at(2));
    EXPECT_EQ(after["fieldKey"], "contactPhone");
    // The audit entry names the field that was opened but must not carry its plain value.
    EXPECT_EQ(entry->text_at(2).find(first.json()["data"]["value"].get<std::string>()),
              std::string::npos);
  }
  // A reveal raises no version.
  auto reread = call("GET", "/esports/v1/orders/" + order["documentId"].get<std::string>());
  EXPECT_EQ(reread.json()["data"]["version"], order["version"]);

  struct Refused {
    const char* name;
    nlohmann::json body;
    std::string path;
    int status;
    const char* code;
  };
  std::string plain_path = reveal_path(order, field(order, "gameAccount"));
  // Each body breaks one rule and is otherwise valid, so the status and code can come from that
  // rule alone. The stale case sends the current version plus one, and 501 characters is one over
  // the limit.
  const Refused refused[] = {
      {"stale",
       {{"reason", "核对"}, {"expectedVersion", order["version"].get<int64_t>() + 1}},
       path,
       409,
       "ORDER_VERSION_CONFLICT"},
      {"blank reason",
       {{"reason", "   "}, {"expectedVersion", order["version"]}},
       path,
       400,
       "VALIDATION_ERROR"},
      {"reason too long",
       {{"reason", std::string(501, 'a')}, {"expectedVersion", order["version"]}},
       path,
       400,
       "VALIDATION_ERROR"},
      {"no version", {{"reason", "核对"}}, path, 400, "VALIDATION_ERROR"},
      {"not sensitive",
       {{"reason", "核对"}, {"expectedVersion", order["version"]}},
       plain_path,
       409,
       "ORDER_SERVICE_VALUE_NOT_SENSITIVE"},
  };
  for (const Refused& r : refused) {
    auto reply = reveal(r.path, r.body);
    EXPECT_EQ(reply.status, r.status) << r.name << ": " << reply.body;
    EXPECT_EQ(reply.json()["error"]["code"], r.code) << r.name;
  }
  // The other side of the length limit: 500 characters pass where 501 were refused.
  auto longest =
      reveal(path, {{"reason", std::string(500, 'a')}, {"expectedVersion", order["version"]}});
  EXPECT_EQ(longest.status, 200) << longest.body;
  // Two reveals with the shared key and the longest reason make three; the five refusals added
  // nothing.
  EXPECT_EQ(audits(), 3);
  // Without the permission the reveal is refused before it runs.
  auto dispatcher = reveal(path, body, "", token_of("dispatcher@quvo.local"));
  // The body is the one that succeeded for the admin, so only the account explains the refusal.
  EXPECT_EQ(dispatcher.status, 403);
  EXPECT_EQ(audits(), 3);
}

TEST_F(OrderDetailApiTest, TheRevealIsEncryptedByDefaultAlsoInAnExistingDataFolder) {
  const std::string& op = kRevealOperation;
  EncryptingClient client(server_->port());
  auto required = client.bootstrap()["requiredOperationIds"];
  EXPECT_NE(std::find(required.begin(), required.end(), op), required.end());
  // A folder from before the policy gets it at the next start; a relaxed one stays relaxed.
  ASSERT_TRUE(db_->exec("DELETE FROM api_encryption_policies WHERE operation_id = '" + op + "'"));
  // Calling the seed on the test's own connection stands in for a restart. It has to restore the
  // missing row here, yet leave the changed row alone in the second half.
  ASSERT_TRUE(seed_base_records(*db_));
  EXPECT_EQ(
      scalar("SELECT encryption_required FROM api_encryption_policies WHERE operation_id = '" + op +
             "'"),
      "1");
  ASSERT_TRUE(
      db_->exec("UPDATE api_encryption_policies SET encryption_required = 0 WHERE "
                "operation_id = '" +
                op + "'"));
  ASSERT_TRUE(seed_base_records(*db_));
  EXPECT_EQ(
      scalar("SELECT encryption_required FROM api_encryption_policies WHERE operation_id = '" + op +
             "'"),
      "0");
}

TEST_F(OrderDetailApiTest, FileLinksFollowTheOwningDomainAndAreRecorded) {
  nlohmann::json order = order_with_files();
  std::string file_id = field(order, "rankScreenshot")["files"][0]["documentId"];
  std::string target = "/esports/v1/files/" + file_id + "/access-url";
  EXPECT_EQ(call("GET", target, nullptr, "", token_of("dispatcher@quvo.local")).status, 403);
  auto link = call("GET", target);
  ASSERT_EQ(link.status, 200) << link.body;
  EXPECT_GT(link.json()["data"]["expiresInSeconds"].get<int64_t>(), 0);
  // One row for two requests: the dispatcher's refused one left no record.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM file_access_links l JOIN stored_files f ON f.id = "
                   "l.file_id WHERE f.document_id = '" +
                   file_id + "'"),
            "1");
  std::string url = link.json()["data"]["url"];
  // The link is cut down to its path because http_request takes the port and the target
  // separately.
  std::string path = url.substr(url.find("/esports/"));
  // No bearer token is sent: the link alone has to grant access.
  auto whole = http_request(server_->port(), "GET", path, {});
  ASSERT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body.starts_with("\x89PNG\r\n\x1A\n"));
  // Byte ranges count from 0 and include both ends, so 1-3 skips the first signature byte and
  // yields the three letters "PNG".
  auto part = http_request(server_->port(), "GET", path, {{"Range", "bytes=1-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "PNG");
  // A start beyond the end of the picture cannot be satisfied, hence 416 and not an empty 206.
  EXPECT_EQ(http_request(server_->port(), "GET", path, {{"Range", "bytes=999999-"}}).status, 416);
  std::string tampered = path;
  // The last character becomes '1' if it was '0' and '0' otherwise, so the path is sure to differ.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  EXPECT_EQ(http_request(server_->port(), "GET", tampered, {}).status, 403);
}

}  // namespace
}  // namespace quvo::server::testing
