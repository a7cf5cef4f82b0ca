// One server per test suite of the system area, with the administrator signed in.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "crypto.h"
#include "test_support/api_helpers.h"

namespace quvo::server::testing {

class SystemApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = ServerProcess::start().release();
    if (server_ == nullptr)
      return;
    EncryptingClient client(server_->port());
    admin_token_ = login(client, "admin@quvo.local", "Demo-Passw0rd").json()["data"]["token"];
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  static TestResponse get(const std::string& target, const std::string& token = admin_token_) {
    return http_request(server_->port(), "GET", target, bearer(token));
  }
  // A write with a fresh idempotency key; `body` is JSON text, sent as it is.
  static TestResponse send(const std::string& method, const std::string& target,
                           const std::string& body, const std::string& token = admin_token_) {
    Headers headers = bearer(token);
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Idempotency-Key", crypto::uuid_v4());
    return http_request(server_->port(), method, target, headers, body);
  }
  static TestResponse send(const std::string& method, const std::string& target,
                           const nlohmann::json& body, const std::string& token = admin_token_) {
    return send(method, target, body.dump(), token);
  }
  // The message a 400 gives for `field`, or "" when the field is not named.
  static std::string field_message(const TestResponse& reply, const std::string& field) {
    auto body = reply.json();
    if (reply.status != 400 || !body.contains("error"))
      return "";
    for (const auto& error : body["error"]["details"].value("errors", nlohmann::json::array())) {
      if (!error["path"].empty() && error["path"][0] == field)
        return error["message"];
    }
    return "";
  }

  static inline ServerProcess* server_ = nullptr;
  static inline std::string admin_token_;
};

}  // namespace quvo::server::testing
