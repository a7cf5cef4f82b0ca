// A test client that speaks request encryption v1 from the client's side: it reads the
// bootstrap, wraps requests and opens the sealed replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "test_support/http_test_client.h"

namespace quvo::server::testing {

struct EncryptedCall {
  std::string method = "GET";
  std::string target;  // path and query
  std::string operation_id;
  Headers headers;                  // Authorization and Idempotency-Key are bound into the request
  std::optional<std::string> body;  // JSON text
};

struct WrapOptions {
  int64_t timestamp_offset_ms = 0;
  std::string request_id;    // empty: a fresh one
  std::string kid_override;  // empty: the bootstrap's
  bool flip_ciphertext_bit = false;
  std::string aad_operation_id_override;  // sign for another operation than the route's
};

struct WrappedRequest {
  Headers headers;
  std::string body;
  std::string aes_key;
  std::string aad_prefix;  // the eight request lines, for opening the reply
  std::string request_id;
};

struct OpenedReply {
  TestResponse raw;
  bool sealed = false;
  int status = 0;
  std::string body;  // decrypted when sealed, else the raw body
  std::string content_type;
  std::string error;  // why a sealed reply could not be opened
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

class EncryptingClient {
 public:
  explicit EncryptingClient(uint16_t port);
  bool ready() const { return !kid_.empty(); }
  const std::string& kid() const { return kid_; }
  const nlohmann::json& bootstrap() const { return bootstrap_; }

  WrappedRequest wrap(const EncryptedCall& call, const WrapOptions& options = {}) const;
  OpenedReply send_wrapped(const EncryptedCall& call, const WrappedRequest& wrapped) const;
  // Checks and decrypts a reply that arrived by other means (such as a kept-alive connection).
  static OpenedReply open(TestResponse raw, const WrappedRequest& wrapped);
  OpenedReply send(const EncryptedCall& call, const WrapOptions& options = {}) const;

 private:
  uint16_t port_;
  nlohmann::json bootstrap_;
  std::string kid_;
  std::string spki_der_;
};

}  // namespace quvo::server::testing
