// The server side of request encryption v1: the key pair, the bootstrap, opening encrypted
// requests (with replay and clock checks) and sealing their replies.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "crypto.h"
#include "database.h"
#include "http_types.h"

namespace quvo::server {

inline constexpr const char* kCryptoAlgorithm = "RSA-OAEP-256+A256GCM";
inline constexpr const char* kAlwaysEncryptedOperation = "api_encryption_admin_patch_policy";

// What the reply of one encrypted request is sealed with.
struct CryptoContext {
  std::string aes_key;
  std::string operation_id;
  std::string method;
  std::string path_and_search;
  std::string timestamp;
  std::string request_id;
  std::string authorization;
  std::string idempotency_key;
};

// The authenticated data of one direction: nine lines, plus the status for replies.
std::string crypto_additional_data(const CryptoContext& context, bool response, int status);

class EncryptionProtocol {
 public:
  // Loads the key pair from the data folder, making it on first start.
  static std::expected<std::unique_ptr<EncryptionProtocol>, std::string> open(
      const std::string& data_dir, int64_t timestamp_window_ms);

  const std::string& kid() const { return kid_; }
  const std::string& public_key_spki_base64() const { return spki_base64_; }

  static bool is_encrypted(const HttpRequest& request);

  // The accepted request ids, kept in the database so a restart opens no replay window.
  static std::expected<void, std::string> create_schema(Database& db);

  // Checks and decrypts the request; on success `body` holds the plaintext (empty without one).
  ApiResult<CryptoContext> open_request(Database& db, const HttpRequest& request,
                                        const std::string& operation_id, std::string& body);
  // Replaces the reply's body with the sealed container and adds the crypto headers.
  void seal_response(const CryptoContext& context, HttpResponse& response) const;

 private:
  EncryptionProtocol(crypto::RsaPrivateKey key, int64_t window_ms);
  // false when the id was accepted before and its time could still be valid.
  ApiResult<bool> remember_request_id(Database& db, const std::string& id, int64_t now);

  crypto::RsaPrivateKey key_;
  std::string kid_;
  std::string spki_base64_;
  int64_t window_ms_;
};

}  // namespace quvo::server
