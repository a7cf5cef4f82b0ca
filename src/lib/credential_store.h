// The operating system's credential store, as entries of secret text keyed by service and user.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quvo {

// The binding's own English description of a failure.
struct CredentialError {
  std::string description;
};

struct CredentialKey {
  std::string service;
  std::string user;
};

enum class CredentialDeleteOutcome { deleted, no_entry };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Refuses keys the store cannot hold (for example over-long names) before any access.
  virtual std::expected<void, CredentialError> check_key(const CredentialKey& key) = 0;
  // The stored secret, or nullopt when there is no entry under the key.
  virtual std::expected<std::optional<std::string>, CredentialError> read(
      const CredentialKey& key) = 0;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, CredentialError> write(const CredentialKey& key,
                                                     std::string_view secret) = 0;
  virtual std::expected<CredentialDeleteOutcome, CredentialError> remove(
      const CredentialKey& key) = 0;
};

// One entry of a store; the store must outlive it.
class CredentialEntry {
 public:
  CredentialEntry(CredentialStore& store, CredentialKey key)
      : store_(&store), key_(std::move(key)) {}

  const CredentialKey& key() const { return key_; }
  std::expected<std::optional<std::string>, CredentialError> read() const {
    return store_->read(key_);
  }
  std::expected<void, CredentialError> write(std::string_view secret) const {
    return store_->write(key_, secret);
  }
  std::expected<CredentialDeleteOutcome, CredentialError> remove() const {
    return store_->remove(key_);
  }

 private:
  CredentialStore* store_;
  CredentialKey key_;
};

// Checks the key against the store's limits and gives its entry.
std::expected<CredentialEntry, CredentialError> open_credential_entry(CredentialStore& store,
                                                                      CredentialKey key);

// The platform's store (Windows Credential Manager or the Secret Service), set up once per
// process; when that set-up failed every call gives the same error.
std::expected<CredentialStore*, CredentialError> default_credential_store();

}  // namespace quvo
