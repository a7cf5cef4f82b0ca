// One server with its demo world per test, the administrator and the finance and approver
// accounts signed in, the server's own database file open beside it, and plain JSON requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto.h"
#include "database.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {

class DemoApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerProcess::start();
    ASSERT_NE(server_, nullptr);
    EncryptingClient client(server_->port());
    ASSERT_TRUE(client.ready());
    admin_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
    for (auto [email, token] : {std::pair{"finance@quvo.local", &finance_},
                                std::pair{"approver@quvo.local", &approver_}}) {
      auto reply = login(client, email, demo_account_password(server_->data_dir(), email));
      ASSERT_EQ(reply.status, 200) << reply.body;
      *token = reply.json()["data"]["token"].get<std::string>();
    }
    auto db = Database::open(server_->data_dir() + "/quvo-admin.sqlite3");
    ASSERT_TRUE(db);
    db_ = std::move(*db);
  }

  TestResponse get(const std::string& token, const std::string& target) {
    return http_request(server_->port(), "GET", target, bearer(token));
  }
  // A JSON write; an empty `key` sends a fresh idempotency key.
  TestResponse send(const std::string& token, const std::string& method, const std::string& target,
                    const nlohmann::json& body, const std::string& key = "") {
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Idempotency-Key", key.empty() ? crypto::uuid_v4() : key);
    return http_request(server_->port(), method, target, headers, body.dump());
  }
  // The first column of the first row, or "" when there is none.
  std::string scalar(const std::string& sql) {
    auto row = db_->prepare(sql);
    return row && row->step() ? row->text_at(0) : "";
  }
  static std::string code(const TestResponse& reply) {
    return reply.json()["error"].value("code", "");
  }

  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Database> db_;
  std::string admin_, finance_, approver_;
};

}  // namespace quvo::server::testing
