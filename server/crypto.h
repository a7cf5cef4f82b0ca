// OpenSSL-backed primitives: random bytes, hashes, base64, RSA-OAEP, AES-256-GCM, certificates.
#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using EVP_PKEY = struct evp_pkey_st;
using EVP_MD_CTX = struct evp_md_ctx_st;

namespace quvo::server::crypto {

// Binary data travels in std::string.
std::string random_bytes(size_t count);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
// The same MAC over the pieces joined, without joining them (a large body stays where it is).
std::string hmac_sha256(std::string_view key, std::initializer_list<std::string_view> pieces);
// SHA-256 of data that arrives in pieces (a file read in chunks).
class Sha256Stream {
 public:
  Sha256Stream();
  void update(std::string_view data);
  std::string finish();  // the binary digest

 private:
  struct Deleter {
    void operator()(EVP_MD_CTX* ctx) const;
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> ctx_;
};
std::string hex(std::string_view data);
std::string base64url_encode(std::string_view data);  // URL-safe alphabet, no padding
std::string base64_encode(std::string_view data);     // standard alphabet, padded
// Accepts both alphabets, with or without padding, PEM marker lines and white space.
std::optional<std::string> base64_decode_any(std::string_view text);
std::string uuid_v4();
bool constant_time_equal(std::string_view a, std::string_view b);

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

class RsaPrivateKey {
 public:
  static std::expected<RsaPrivateKey, std::string> generate(int bits);
  static std::expected<RsaPrivateKey, std::string> from_pem(std::string_view pem);
  std::expected<std::string, std::string> to_pem() const;
  std::string public_spki_der() const;
  std::expected<std::string, std::string> oaep_sha256_decrypt(std::string_view data) const;

 private:
  explicit RsaPrivateKey(PkeyPtr key) : key_(std::move(key)) {}
  PkeyPtr key_;
};

std::expected<std::string, std::string> rsa_oaep_sha256_encrypt(std::string_view spki_der,
                                                                std::string_view plaintext);

// Output and input are the ciphertext followed by the 16-byte tag.
std::expected<std::string, std::string> aes256gcm_encrypt(std::string_view key,
                                                          std::string_view nonce,
                                                          std::string_view aad,
                                                          std::string_view plaintext);
std::expected<std::string, std::string> aes256gcm_decrypt(std::string_view key,
                                                          std::string_view nonce,
                                                          std::string_view aad,
                                                          std::string_view sealed);

struct CertificatePem {
  std::string certificate;
  std::string private_key;
};
// A self-signed certificate for localhost and 127.0.0.1.
std::expected<CertificatePem, std::string> make_loopback_certificate();

}  // namespace quvo::server::crypto
