/*
 * Wraps OpenSSL in functions that take and return raw bytes as strings: random data, digests and
 * MACs, text encodings, RSA-OAEP, AES-256-GCM and a self-signed certificate for the local host.
 * The RSA, AES and certificate functions report failure as text taken from OpenSSL's error queue,
 * while the streamed digest and the pieced HMAC return an empty string. Most OpenSSL objects sit
 * in owning pointers, so an early return frees them. The encrypt and decrypt pairs must agree on
 * padding, digests and byte layout, so change them together.
 */
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <stdexcept>

namespace quvo::server::crypto {
namespace {

// Reports the oldest queued error and clears the rest, so that a later failure on this thread is
// not explained by a leftover. With an empty queue the text is the step and "failed".
std::string openssl_error(std::string_view step) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buffer[256] = {};
  if (code != 0) {
    ERR_error_string_n(code, buffer, sizeof buffer);
  }
  return std::string(step) + ": " + (code != 0 ? buffer : "failed");
}

// One overload per OpenSSL type lets Owned<T> pick the matching free function from the pointer it
// holds.
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509* cert) const { X509_free(cert); }
};
template <typename T>
using Owned = std::unique_ptr<T, CtxDeleter>;

// The data pointer belongs to the BIO, so the bytes are copied out before the BIO is freed.
std::string bio_contents(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// Only changes the pointer type. The view need not end in a zero byte, so its length has to be
// passed alongside.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

void PkeyDeleter::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

std::string random_bytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // Without randomness nothing secure can be made; this never happens on Linux.
    std::abort();
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size);
  return std::string(reinterpret_cast<const char*>(mac), size);
}

// Gives the same MAC as the one-piece overload over the joined pieces, without joining them.
// Boundaries do not count: {"ab", "c"} and {"a", "bc"} give one result, so a caller for whom they
// matter must put separators in. An empty string means failure, as a real MAC has 32 bytes.
std::string hmac_sha256(std::string_view key, std::initializer_list<std::string_view> pieces) {
  struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  // A failed fetch leaves this null too, so the single check on ctx below covers both.
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  // A writable array because the parameter takes a non-const pointer; it is not copied, so it must
  // outlive the init call. Length 0 lets OpenSSL measure the string.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest_name, 0),
                         OSSL_PARAM_construct_end()};
  if (!ctx || EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()),
                           key.size(), params) != 1)
    return {};
  for (std::string_view piece : pieces) {
    if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(piece.data()),
                       piece.size()) != 1)
      return {};
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t size = 0;
  if (EVP_MAC_final(ctx.get(), out, &size, sizeof out) != 1)
    return {};
  return std::string(reinterpret_cast<const char*>(out), size);
}

// Returns the 32 raw bytes, not text; use hex() for a printable form.
std::string sha256(std::string_view data) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

void Sha256Stream::Deleter::operator()(EVP_MD_CTX* ctx) const {
  EVP_MD_CTX_free(ctx);
}

// A failed allocation is not reported here: update() then does nothing and finish() returns an
// empty string.
Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_)
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
}

void Sha256Stream::update(std::string_view data) {
  if (ctx_)
    EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

// Ends the digest. The context is not started again, so one object serves one message, with no
// update() after this.
std::string Sha256Stream::finish() {
  unsigned char digest[32];
  unsigned int size = 0;
  if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &size) != 1)
    return {};
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string hex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // The unsigned type matters: a byte from 0x80 up would be negative as a signed char and index
  // outside the table. 0xAF gives "af".
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string base64_encode(std::string_view data) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8) | uint8_t(data[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  // One byte left over fills two characters and two bytes fill three, with zero bits at the end;
  // "Ma" becomes "TWE=".
  if (i + 1 == data.size()) {
    uint32_t n = uint8_t(data[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    uint32_t n = (uint8_t(data[i]) << 16) | (uint8_t(data[i + 1]) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64url_encode(std::string_view data) {
  std::string out = base64_encode(data);
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  for (auto& c : out) {
    if (c == '+')
      c = '-';
    if (c == '/')
      c = '_';
  }
  return out;
}

// Accepts standard and URL-safe base64, padded or not, with blanks, line breaks and PEM marker
// lines. Any other character gives nullopt, and so does a '=' before the end, since only trailing
// ones are removed. Empty input decodes to an empty string.
std::optional<std::string> base64_decode_any(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  // Drop PEM marker lines such as "-----BEGIN PUBLIC KEY-----".
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (line.find("-----") != std::string_view::npos) {
      continue;
    }
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
        continue;
      // URL-safe characters are mapped to the standard ones, so one value table serves both
      // alphabets.
      if (c == '-')
        c = '+';
      if (c == '_')
        c = '/';
      clean.push_back(c);
    }
  }
  while (!clean.empty() && clean.back() == '=') {
    clean.pop_back();
  }
  // Each character carries 6 bits, so a single one over a group of four cannot fill a byte: 5
  // characters are refused, while 6 give 36 bits, hence 4 bytes.
  if (clean.size() % 4 == 1) {
    return std::nullopt;
  }
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  std::string out;
  out.reserve(clean.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : clean) {
    int v = value(c);
    if (v < 0) {
      return std::nullopt;
    }
    // At most 6 bits wait here from earlier rounds; older ones shift out of the top unused. For
    // "TWE" the count goes 6, then 12 (emits 'M', 4 left), then 10 (emits 'a', 2 left). Bits left
    // at the end are dropped.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

std::string uuid_v4() {
  std::string raw = random_bytes(16);
  // The version goes in the high half of byte 6 and the variant in the top two bits of byte 8:
  // 0xC7 becomes 0x47 and 0xFF becomes 0xBF. The other 122 bits stay random.
  raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80);
  std::string h = hex(raw);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// The comparison takes the same time wherever the contents differ, so timing does not show how
// much of a guess matched. Lengths are compared first and are not hidden.
bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<RsaPrivateKey, std::string> RsaPrivateKey::generate(int bits) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (key == nullptr) {
    return std::unexpected(openssl_error("RSA key generation"));
  }
  return RsaPrivateKey(PkeyPtr(key));
}

std::expected<RsaPrivateKey, std::string> RsaPrivateKey::from_pem(std::string_view pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) {
    return std::unexpected(openssl_error("reading the RSA key"));
  }
  // The key is still a bare pointer here, so this exit has to free it by hand; the return below
  // hands it to a PkeyPtr.
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    return std::unexpected("the stored key is not an RSA key");
  }
  return RsaPrivateKey(PkeyPtr(key));
}

std::expected<std::string, std::string> RsaPrivateKey::to_pem() const {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM holds the private key unencrypted and the caller must guard it
  // accordingly.
  if (PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return std::unexpected(openssl_error("writing the RSA key"));
  }
  return bio_contents(bio.get());
}

std::string RsaPrivateKey::public_spki_der() const {
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself, so it is copied and then
  // released with OPENSSL_free.
  int size = i2d_PUBKEY(key_.get(), &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::expected<std::string, std::string> RsaPrivateKey::oaep_sha256_decrypt(
    std::string_view data) const {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
  // SHA-256 is set for both the OAEP label and the mask generation. rsa_oaep_sha256_encrypt sets
  // the same pair; if the two sides differed, decryption would fail.
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
    return std::unexpected(openssl_error("RSA-OAEP set-up"));
  }
  // The first call, without an output buffer, only asks for an upper bound. The second writes the
  // message and sets its true size, to which the string is then cut.
  size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, bytes(data), data.size()) != 1) {
    return std::unexpected(openssl_error("RSA-OAEP decryption"));
  }
  std::string out(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, bytes(data),
                       data.size()) != 1) {
    return std::unexpected(openssl_error("RSA-OAEP decryption"));
  }
  out.resize(size);
  return out;
}

std::expected<std::string, std::string> rsa_oaep_sha256_encrypt(std::string_view spki_der,
                                                                std::string_view plaintext) {
  // d2i_PUBKEY moves the pointer it is given past the parsed bytes, so it gets a local one.
  const unsigned char* p = bytes(spki_der);
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())));
  if (!key) {
    return std::unexpected(openssl_error("reading the public key"));
  }
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1) {
    return std::unexpected(openssl_error("RSA-OAEP set-up"));
  }
  size_t size = 0;
  // OAEP limits the message: with a 2048-bit key and SHA-256 at most 256 - 2 * 32 - 2 = 190 bytes
  // fit, and a longer one fails. That suits a symmetric key rather than a whole payload.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, bytes(plaintext), plaintext.size()) != 1) {
    return std::unexpected(openssl_error("RSA-OAEP encryption"));
  }
  std::string out(size, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       bytes(plaintext), plaintext.size()) != 1) {
    return std::unexpected(openssl_error("RSA-OAEP encryption"));
  }
  out.resize(size);
  return out;
}

// Returns the ciphertext with the 16-byte tag behind it, the layout aes256gcm_decrypt splits
// again. The caller must use a fresh nonce for each message under one key; repeating one breaks
// GCM's secrecy and authentication.
std::expected<std::string, std::string> aes256gcm_encrypt(std::string_view key,
                                                          std::string_view nonce,
                                                          std::string_view aad,
                                                          std::string_view plaintext) {
  if (key.size() != 32 || nonce.size() != 12) {
    return std::unexpected("AES-GCM needs a 32-byte key and a 12-byte nonce");
  }
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // GCM does not pad, so the ciphertext is as long as the plaintext: 5 bytes give 21 with the tag.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // The order is fixed: key and nonce, then the extra data (null output, so only authenticated),
  // then the plaintext. The tag exists only after the final step. Each call overwrites len, so o +
  // len is the end of the ciphertext by then.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plaintext), static_cast<int>(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size()) != 1) {
    return std::unexpected(openssl_error("AES-GCM encryption"));
  }
  return out;
}

std::expected<std::string, std::string> aes256gcm_decrypt(std::string_view key,
                                                          std::string_view nonce,
                                                          std::string_view aad,
                                                          std::string_view sealed) {
  // Ruling out input shorter than a tag keeps the size - 16 below from wrapping. Exactly 16 bytes
  // is valid and stands for an empty message.
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < 16) {
    return std::unexpected("AES-GCM input has the wrong size");
  }
  std::string_view ciphertext = sealed.substr(0, sealed.size() - 16);
  // Copied because the call that sets the tag takes a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - 16));
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  std::string out(ciphertext.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), o, &len, bytes(ciphertext),
                        static_cast<int>(ciphertext.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1) {
    return std::unexpected(openssl_error("AES-GCM decryption"));
  }
  int final_len = 0;
  // Only this step compares the tag, which covers the ciphertext and the extra data. Until it
  // succeeds the bytes in out are unverified, so a failure returns an error and discards them. The
  // queue is cleared by hand because openssl_error() is not used here.
  if (EVP_DecryptFinal_ex(ctx.get(), o + len, &final_len) != 1) {
    ERR_clear_error();
    return std::unexpected("AES-GCM authentication failed");
  }
  return out;
}

// Makes a new P-256 key on each call and a certificate signed with it, both returned as PEM. A
// client has to be told to trust that certificate, as no other authority vouches for it.
std::expected<CertificatePem, std::string> make_loopback_certificate() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    return std::unexpected(openssl_error("TLS key generation"));
  }
  Owned<X509> cert(X509_new());
  if (!cert) {
    return std::unexpected(openssl_error("certificate allocation"));
  }
  // Versions count from zero, so 2 means X.509 v3, which the extensions below require.
  X509_set_version(cert.get(), 2);
  std::string serial = random_bytes(16);
  // Clearing the top bit keeps the serial number positive within its 16 bytes.
  serial[0] = static_cast<char>(serial[0] & 0x7f);
  BIGNUM* bn = BN_bin2bn(bytes(serial), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour back lets a client whose clock runs slightly behind accept the certificate at
  // once. The end lies 825 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 825);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("QUVO Admin local server"), -1,
                             -1, 0);
  // The issuer is the subject itself, which makes the certificate self-signed. The name is copied,
  // so its entries must be complete by now.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Clients match the address they dialled against the alternative names, so a further host name
  // or address has to be added there. "critical" makes a client that does not understand the
  // extension refuse the certificate.
  const std::pair<int, const char*> extensions[] = {
      {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
  };
  for (auto [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    if (ext == nullptr) {
      return std::unexpected(openssl_error("certificate extension"));
    }
    // The certificate stores its own copy, so the extension is freed afterwards; -1 appends it.
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes after the fields and extensions are set, because the signature covers them; a
  // later change would make it invalid. Success returns the signature's length, hence the test
  // against 0.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return std::unexpected(openssl_error("certificate signing"));
  }
  Owned<BIO> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO> key_bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return std::unexpected(openssl_error("writing the certificate"));
  }
  return CertificatePem{bio_contents(cert_bio.get()), bio_contents(key_bio.get())};
}

}  // namespace quvo::server::crypto
