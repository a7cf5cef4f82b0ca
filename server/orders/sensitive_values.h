// Sensitive order-form values at rest: AES-256-GCM under a key kept in the data folder
// ("order-value-key", readable by its owner only), each value bound to its record id.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quvo::server::orders {

class ValueSealer {
 public:
  // Creates the key when the data folder has none; a key file of the wrong size is an error,
  // never replaced, so values sealed under it are not lost.
  static std::expected<ValueSealer, std::string> open(const std::string& data_dir);

  // base64 of nonce, ciphertext and tag.
  std::expected<std::string, std::string> seal(std::string_view value_id,
                                               std::string_view plain) const;
  std::expected<std::string, std::string> unseal(std::string_view value_id,
                                                 std::string_view sealed) const;

 private:
  explicit ValueSealer(std::string key) : key_(std::move(key)) {}
  std::string key_;
};

// What lists and the detail show instead of the value: its first three and last two
// characters around "****" when it is long enough to keep something hidden, else "******".
std::string mask_value(std::string_view plain);

}  // namespace quvo::server::orders
