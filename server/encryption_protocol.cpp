/*
 * Opens requests sealed with AES-256-GCM under a key the client wrapped with RSA-OAEP, and seals
 * each reply under that same key. The RSA key is loaded or made by open, and create_schema must
 * have made the id table before open_request runs. A request passes the header and clock checks,
 * then decryption, and only then claims its id. The resulting context goes on to seal_response,
 * and crypto_additional_data ties both directions to the request.
 */
#include "encryption_protocol.h"

#include <charconv>

#include "json_input.h"
#include "private_file.h"
#include "schema.h"

namespace quvo::server {
namespace {

ApiError crypto_invalid(std::string message) {
  return make_error(400, "API_ENCRYPTION_INVALID", std::move(message));
}

}  // namespace

// Client and server must build this text byte for byte alike, or decryption fails. A reply with
// status 200 ends in the lines "response" and "200", a request in "request", so neither can pass
// for the other under the shared key.
std::string crypto_additional_data(const CryptoContext& c, bool response, int status) {
  std::string out;
  // Appended line by line: GCC 12 warns falsely about long chains of operator+.
  for (const std::string* line : {&c.operation_id, &c.method, &c.path_and_search, &c.timestamp,
                                  &c.request_id, &c.authorization, &c.idempotency_key}) {
    // The text is empty only before the first field, so the version line appears once, and an
    // empty field still keeps its own line.
    out.append(out.empty() ? "qv-api-crypto-v1\n" : "\n");
    out.append(*line);
  }
  out.append(response ? "\nresponse\n" : "\nrequest");
  if (response) {
    out.append(std::to_string(status));
  }
  return out;
}

EncryptionProtocol::EncryptionProtocol(crypto::RsaPrivateKey key, int64_t window_ms)
    : key_(std::move(key)), window_ms_(window_ms) {
  std::string spki = key_.public_spki_der();
  spki_base64_ = crypto::base64_encode(spki);
  // The id is derived from the public key, so it stays the same as long as the key does. The hash
  // encodes to 43 characters, of which 22 are kept, about 132 bits.
  kid_ = "qv1-" + crypto::base64url_encode(crypto::sha256(spki)).substr(0, 22);
}

std::expected<std::unique_ptr<EncryptionProtocol>, std::string> EncryptionProtocol::open(
    const std::string& data_dir, int64_t timestamp_window_ms) {
  std::string path = data_dir + "/api-encryption-key.pem";
  std::expected<crypto::RsaPrivateKey, std::string> key = std::unexpected("");
  // A file that exists but cannot be read or parsed is an error and is not replaced: a new key
  // would change the key id and cut off clients holding the old one.
  if (file_exists(path)) {
    auto pem = read_file(path);
    if (!pem)
      return std::unexpected(pem.error());
    key = crypto::RsaPrivateKey::from_pem(*pem);
  } else {
    key = crypto::RsaPrivateKey::generate(3072);
    if (key) {
      auto pem = key->to_pem();
      if (!pem)
        return std::unexpected(pem.error());
      // An unsaved key is not used, since the next start would make a different one.
      if (auto written = write_private_file(path, *pem); !written) {
        return std::unexpected(written.error());
      }
    }
  }
  if (!key)
    return std::unexpected(key.error());
  return std::unique_ptr<EncryptionProtocol>(
      new EncryptionProtocol(std::move(*key), timestamp_window_ms));
}

bool EncryptionProtocol::is_encrypted(const HttpRequest& request) {
  // Only presence counts here; open_request judges the value, so an unknown version is refused and
  // not taken for a plain request.
  return request.header("x-qv-crypto-version").has_value();
}

std::expected<void, std::string> EncryptionProtocol::create_schema(Database& db) {
  return db.exec(R"sql(
CREATE TABLE IF NOT EXISTS crypto_request_ids (
  request_id TEXT PRIMARY KEY,
  forget_after INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS crypto_request_ids_forget ON crypto_request_ids(forget_after);
)sql");
}

ApiResult<bool> EncryptionProtocol::remember_request_id(Database& db, const std::string& id,
                                                        int64_t now) {
  auto failure = [] {
    ApiError error = make_error(503, "DATABASE_UNAVAILABLE", "服务暂时不可用，请稍后重试");
    error.retry_after_seconds = 1;
    return std::unexpected(error);
  };
  auto prune = db.prepare("DELETE FROM crypto_request_ids WHERE forget_after < ?1");
  if (!prune || !prune->bind(1, now).run())
    return failure();
  // Kept past both edges of the window, so an id can never come back while its time is valid.
  auto claim = db.prepare(
      "INSERT INTO crypto_request_ids(request_id, forget_after) VALUES(?1, ?2) "
      "ON CONFLICT(request_id) DO UPDATE SET forget_after = excluded.forget_after "
      "WHERE forget_after < ?3");
  if (!claim)
    return failure();
  // A timestamp may lie one window ahead and stays valid until one window after itself. With a
  // window of 5 minutes, a request received at 12:00 and stamped 12:05 is valid until 12:10, which
  // is now plus two windows.
  claim->bind(1, id).bind(2, now + 2 * window_ms_).bind(3, now);
  if (auto r = claim->run(); !r)
    return failure();
  // One changed row means the id was new or its old entry had expired. A live entry fails the
  // WHERE clause and changes nothing, so a single statement both tests and claims the id.
  return db.changes() == 1;
}

// The cheap header checks come before the RSA work. The body is also filled when the id then
// proves to be a replay, so callers may use it only on success.
ApiResult<CryptoContext> EncryptionProtocol::open_request(Database& db, const HttpRequest& request,
                                                          const std::string& operation_id,
                                                          std::string& body) {
  auto header = [&](const char* name) { return trim(request.header(name).value_or("")); };
  if (header("x-qv-crypto-version") != "1") {
    return std::unexpected(crypto_invalid("不支持的接口加密协议版本"));
  }
  if (header("x-qv-crypto-key-id") != kid_) {
    return std::unexpected(make_error(400, "API_ENCRYPTION_KEY_ID_INVALID",
                                      "接口加密密钥已更新，请重新获取加密配置", {{"kid", kid_}}));
  }
  CryptoContext context;
  // The operation, method and target come from what the server received and routed, so a request
  // sealed for another call fails authentication.
  context.operation_id = operation_id;
  context.method = request.method;
  context.path_and_search = request.target;
  context.timestamp = header("x-qv-crypto-timestamp");
  context.request_id = header("x-qv-crypto-request-id");
  context.authorization = trim(request.header("authorization").value_or(""));
  context.idempotency_key = trim(request.header("idempotency-key").value_or(""));

  int64_t timestamp = 0;
  auto [end, ec] = std::from_chars(context.timestamp.data(),
                                   context.timestamp.data() + context.timestamp.size(), timestamp);
  // The whole text must be a number: "12a" stops before its end and is refused, and so is a value
  // that overflows 64 bits.
  if (context.timestamp.empty() || ec != std::errc() ||
      end != context.timestamp.data() + context.timestamp.size()) {
    return std::unexpected(crypto_invalid("加密请求时间戳无效"));
  }
  int64_t now = now_millis();
  // Both edges are inclusive. The reply carries the server's time so that a client with a wrong
  // clock can correct itself.
  if (timestamp < now - window_ms_ || timestamp > now + window_ms_) {
    return std::unexpected(
        make_error(400, "API_ENCRYPTION_EXPIRED", "加密请求已过期，请重试", {{"serverTime", now}}));
  }
  if (context.request_id.empty() || context.request_id.size() > 128) {
    return std::unexpected(crypto_invalid("加密请求缺少请求 ID"));
  }
  auto wrapped = crypto::base64_decode_any(header("x-qv-crypto-encrypted-key"));
  auto nonce = crypto::base64_decode_any(header("x-qv-crypto-nonce"));
  if (!wrapped || wrapped->empty() || !nonce || nonce->size() != 12) {
    return std::unexpected(crypto_invalid("加密请求头无效"));
  }
  auto key = key_.oaep_sha256_decrypt(*wrapped);
  if (!key || key->size() != 32) {
    return std::unexpected(crypto_invalid("无法解开请求密钥"));
  }
  context.aes_key = std::move(*key);
  std::string aad = crypto_additional_data(context, false, 0);
  auto tag_header = request.header("x-qv-crypto-request-tag");
  if (request.body.empty()) {
    // GCM over an empty plaintext yields just its 16-byte tag, so decrypting the tag alone
    // authenticates the additional data.
    auto tag = crypto::base64_decode_any(tag_header.value_or(""));
    if (!tag_header || !tag || tag->size() != 16 ||
        !crypto::aes256gcm_decrypt(context.aes_key, *nonce, aad, *tag)) {
      return std::unexpected(crypto_invalid("加密请求校验失败"));
    }
    body.clear();
  } else {
    if (tag_header) {
      return std::unexpected(crypto_invalid("带正文的加密请求不应携带请求标签"));
    }
    auto envelope = parse_json_input(request.body);
    if (!envelope || !envelope->is_object() || !envelope->contains("ciphertext") ||
        !(*envelope)["ciphertext"].is_string()) {
      return std::unexpected(crypto_invalid("加密请求正文无效"));
    }
    auto sealed = crypto::base64_decode_any((*envelope)["ciphertext"].get<std::string>());
    if (!sealed) {
      return std::unexpected(crypto_invalid("加密请求正文无效"));
    }
    auto plain = crypto::aes256gcm_decrypt(context.aes_key, *nonce, aad, *sealed);
    if (!plain) {
      return std::unexpected(crypto_invalid("加密请求校验失败"));
    }
    body = std::move(*plain);
  }
  // Only an authentic request may claim its id, so forged traffic cannot block real requests.
  auto fresh = remember_request_id(db, context.request_id, now);
  if (!fresh)
    return std::unexpected(fresh.error());
  if (!*fresh) {
    return std::unexpected(
        make_error(409, "API_ENCRYPTION_REPLAYED", "该加密请求已处理，请勿重复提交"));
  }
  return context;
}

// The status is part of the additional data, so it must be final before this call; changing it
// later makes the reply impossible to open. The original content type and disposition move inside
// the container, since the outer ones describe only the envelope.
void EncryptionProtocol::seal_response(const CryptoContext& context, HttpResponse& response) const {
  nlohmann::json container = {{"body", crypto::base64_encode(response.body)}};
  if (auto type = response.header("Content-Type")) {
    container["contentType"] = std::string(*type);
  }
  if (auto disposition = response.header("Content-Disposition")) {
    container["contentDisposition"] = std::string(*disposition);
  }
  std::string nonce = crypto::random_bytes(12);
  std::string aad = crypto_additional_data(context, true, response.status);
  auto sealed = crypto::aes256gcm_encrypt(context.aes_key, nonce, aad, json_text(container));
  // Encryption with a valid key and nonce cannot fail.
  response.body = json_text({{"ciphertext", crypto::base64url_encode(sealed.value_or(""))}});
  // The disposition can hold a file name, which would otherwise still travel in the clear.
  std::erase_if(response.headers,
                [](const auto& h) { return iequals(h.first, "Content-Disposition"); });
  response.set_header("Content-Type", "application/json; charset=utf-8");
  response.set_header("X-QV-Crypto-Version", "1");
  response.set_header("X-QV-Crypto-Key-Id", kid_);
  response.set_header("X-QV-Crypto-Request-Id", context.request_id);
  response.set_header("X-QV-Crypto-Nonce", crypto::base64url_encode(nonce));
}

}  // namespace quvo::server
