/*
 * Fetches the server's public key over plain HTTP and then plays the client half of the encrypted
 * API exchange. The constructor keeps the key and its id only after checking the bootstrap reply.
 * wrap() draws a new AES key for each call and returns it together with the associated-data
 * prefix, and open() needs both to decrypt the reply. A WrappedRequest must therefore be kept
 * until its own reply has been opened.
 */
#include "test_support/encrypting_client.h"

#include <chrono>

#include "crypto.h"

namespace quvo::server::testing {
namespace {

// Written here from the protocol rather than shared with the server, so the two can disagree.
std::string b64url(std::string_view data) {
  // Unpadded output: the single byte 0x4D gives 'T' from its top six bits (19), and its last two
  // bits, shifted left by four, give 'Q' (16), so the result is "TQ".
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : data) {
    // The buffer is never cleared: used bits are pushed out at the top of the unsigned value, and
    // the mask of 63 picks the six that are wanted.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 63];
    }
  }
  if (bits > 0)
    out += alphabet[(buffer << (6 - bits)) & 63];
  return out;
}

// Takes both base64 alphabets and skips padding, spaces and line breaks; another foreign character
// gives nullopt. Bits that do not fill a byte are dropped, so "TQ" gives one byte and a lone "T"
// gives an empty string rather than a failure.
std::optional<std::string> b64_any(std::string text) {
  std::string clean;
  for (char c : text) {
    if (c == '-')
      c = '+';
    if (c == '_')
      c = '/';
    if (c != '=' && c != '\n' && c != '\r' && c != ' ')
      clean += c;
  }
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : clean) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0)
      return std::nullopt;
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The first match wins. A missing header reads as empty, which is how wrap() gets the empty line
// that the associated data needs in its place.
std::string header_value(const Headers& headers, const std::string& lower_name) {
  for (const auto& [name, value] : headers) {
    std::string n = name;
    for (auto& c : n)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == lower_name)
      return value;
  }
  return "";
}

}  // namespace

EncryptingClient::EncryptingClient(uint16_t port) : port_(port) {
  auto reply = http_request(port, "GET", "/admin/api-encryption/v1/bootstrap");
  auto body = reply.json();
  if (reply.status != 200 || body.is_discarded() || !body.contains("data"))
    return;
  // Kept before the version and algorithm are checked, so a test can still look at an unsupported
  // bootstrap while ready() is false.
  bootstrap_ = body["data"];
  if (bootstrap_.value("version", "") != "1" ||
      bootstrap_.value("algorithm", "") != "RSA-OAEP-256+A256GCM") {
    return;
  }
  auto der = b64_any(bootstrap_.value("publicKeySpki", ""));
  if (!der)
    return;
  spki_der_ = *der;
  // Set last, because ready() looks at the id alone: a key that is not base64 must return before
  // this.
  kid_ = bootstrap_.value("kid", "");
}

WrappedRequest EncryptingClient::wrap(const EncryptedCall& call, const WrapOptions& options) const {
  WrappedRequest out;
  out.request_id = options.request_id.empty() ? crypto::uuid_v4() : options.request_id;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // A negative offset dates the request in the past: -1000 makes it one second old.
  std::string timestamp = std::to_string(now + options.timestamp_offset_ms);
  std::string nonce = crypto::random_bytes(12);
  out.aes_key = crypto::random_bytes(32);
  std::string wrapped_key = crypto::rsa_oaep_sha256_encrypt(spki_der_, out.aes_key).value_or("");
  // The override changes the associated data only; the request still goes to the call's own method
  // and target.
  std::string operation = options.aad_operation_id_override.empty()
                              ? call.operation_id
                              : options.aad_operation_id_override;
  // Lines 1-8, then the direction; absent values leave empty lines.
  out.aad_prefix = "qv-api-crypto-v1\n" + operation + "\n" + call.method + "\n" + call.target +
                   "\n" + timestamp + "\n" + out.request_id + "\n" +
                   header_value(call.headers, "authorization") + "\n" +
                   header_value(call.headers, "idempotency-key") + "\n";
  out.headers = call.headers;
  out.headers.emplace_back("X-QV-Crypto-Version", "1");
  // Overriding the id does not change the key used: the AES key above is still encrypted with the
  // bootstrap's public key.
  out.headers.emplace_back("X-QV-Crypto-Key-Id",
                           options.kid_override.empty() ? kid_ : options.kid_override);
  out.headers.emplace_back("X-QV-Crypto-Request-Id", out.request_id);
  out.headers.emplace_back("X-QV-Crypto-Timestamp", timestamp);
  out.headers.emplace_back("X-QV-Crypto-Encrypted-Key", b64url(wrapped_key));
  out.headers.emplace_back("X-QV-Crypto-Nonce", b64url(nonce));
  // A call without a body seals an empty text, so its request lines are authenticated too.
  std::string plaintext = call.body.value_or("");
  std::string sealed =
      crypto::aes256gcm_encrypt(out.aes_key, nonce, out.aad_prefix + "request", plaintext)
          .value_or("");
  // Done after sealing, so the data no longer fits its authentication tag and cannot be decrypted.
  if (options.flip_ciphertext_bit)
    sealed[0] = static_cast<char>(sealed[0] ^ 1);
  // Tests for presence, not length: a body that is present but empty still travels as a ciphertext
  // envelope.
  if (call.body) {
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = nlohmann::json{{"ciphertext", b64url(sealed)}}.dump();
  } else {
    out.headers.emplace_back("X-QV-Crypto-Request-Tag", b64url(sealed));
  }
  return out;
}

// Nothing in `wrapped` is changed, so the same one can be sent again as a replay. The method and
// target come from `call` and must be those it was wrapped with, since the associated data names
// them.
OpenedReply EncryptingClient::send_wrapped(const EncryptedCall& call,
                                           const WrappedRequest& wrapped) const {
  return open(http_request(port_, call.method, call.target, wrapped.headers, wrapped.body), wrapped);
}

OpenedReply EncryptingClient::open(TestResponse raw, const WrappedRequest& wrapped) {
  OpenedReply out;
  out.raw = std::move(raw);
  out.status = out.raw.status;
  // Stays the raw body on each error return below; only a fully opened reply replaces it.
  out.body = out.raw.body;
  auto version = out.raw.header("x-qv-crypto-version");
  // An unencrypted reply is not an error here: `sealed` stays false and `error` empty, so callers
  // have to check `sealed` themselves.
  if (!version)
    return out;
  out.sealed = true;
  auto request_id = out.raw.header("x-qv-crypto-request-id");
  auto nonce = b64_any(out.raw.header("x-qv-crypto-nonce").value_or(""));
  if (*version != "1" || request_id != wrapped.request_id || !nonce || nonce->size() != 12) {
    out.error = "reply headers do not match the request";
    return out;
  }
  auto envelope = out.raw.json();
  if (envelope.is_discarded() || !envelope.contains("ciphertext")) {
    out.error = "reply has no ciphertext";
    return out;
  }
  auto sealed = b64_any(envelope["ciphertext"].get<std::string>());
  // The reply is bound to the request's eight lines and to its own status: a 200 is opened with
  // "response\n200" at the end, so the same bytes under another status do not decrypt.
  auto plain = crypto::aes256gcm_decrypt(
      wrapped.aes_key, *nonce, wrapped.aad_prefix + "response\n" + std::to_string(out.status),
      sealed.value_or(""));
  if (!plain) {
    out.error = "reply does not decrypt";
    return out;
  }
  auto container = nlohmann::json::parse(*plain, nullptr, false);
  if (container.is_discarded() || !container.contains("body") || !container["body"].is_string()) {
    out.error = "reply container is invalid";
    return out;
  }
  // The body inside the decrypted container is base64 once more.
  out.body = b64_any(container["body"].get<std::string>()).value_or("");
  out.content_type = container.value("contentType", "");
  return out;
}

OpenedReply EncryptingClient::send(const EncryptedCall& call, const WrapOptions& options) const {
  return send_wrapped(call, wrap(call, options));
}

}  // namespace quvo::server::testing
