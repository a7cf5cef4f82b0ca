/*
 * Keeps one AES key in the data folder and uses it to turn order values into base64 text and back.
 * ValueSealer::open must succeed first, as it loads or creates the key that seal and unseal share.
 * The record id goes in as associated data, so unsealing needs the same id that was used for
 * sealing. Masking works on plain text and needs no key.
 */
#include "orders/sensitive_values.h"

#include <vector>

#include "crypto.h"
#include "private_file.h"

namespace quvo::server::orders {
namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;

// The byte offsets where the UTF-8 characters of `text` start.
std::vector<size_t> character_starts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes look like 10xxxxxx, so the two bytes C3 A9 give one start.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
      starts.push_back(i);
  }
  return starts;
}

}  // namespace

std::expected<ValueSealer, std::string> ValueSealer::open(const std::string& data_dir) {
  std::string path = data_dir + "/order-value-key";
  if (!file_exists(path)) {
    std::string fresh = crypto::random_bytes(kKeyBytes);
    if (auto r = write_private_file(path, fresh); !r)
      return std::unexpected(r.error());
  }
  // A new key is read back too, so both paths pass the same size check.
  auto key = read_file(path);
  if (!key)
    return std::unexpected(key.error());
  if (key->size() != kKeyBytes)
    return std::unexpected(path + " does not hold a 32-byte key");
  return ValueSealer(std::move(*key));
}

std::expected<std::string, std::string> ValueSealer::seal(std::string_view value_id,
                                                          std::string_view plain) const {
  // GCM needs a new nonce for every message under one key; it is stored in front of the
  // ciphertext.
  std::string nonce = crypto::random_bytes(kNonceBytes);
  auto sealed = crypto::aes256gcm_encrypt(key_, nonce, value_id, plain);
  if (!sealed)
    return std::unexpected(sealed.error());
  return crypto::base64_encode(nonce + *sealed);
}

std::expected<std::string, std::string> ValueSealer::unseal(std::string_view value_id,
                                                            std::string_view sealed) const {
  auto bytes = crypto::base64_decode_any(sealed);
  // 12 nonce bytes plus the 16-byte tag make 28, the length of a sealed empty value.
  if (!bytes || bytes->size() < kNonceBytes + 16)
    return std::unexpected("a sealed value is unreadable");
  return crypto::aes256gcm_decrypt(key_, std::string_view(*bytes).substr(0, kNonceBytes), value_id,
                                   std::string_view(*bytes).substr(kNonceBytes));
}

std::string mask_value(std::string_view plain) {
  auto starts = character_starts(plain);
  // Seven characters is the least that hides two: "ABCDEFG" becomes "ABC****FG". This also keeps
  // both index lookups below in range.
  if (starts.size() < 7)
    return "******";
  return std::string(plain.substr(0, starts[3])) + "****" +
         std::string(plain.substr(starts[starts.size() - 2]));
}

}  // namespace quvo::server::orders
