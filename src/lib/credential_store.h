// The operating system's credential store, as entries of secret text keyed by service and user.
#pragma once

#include <expected>
#include <functional>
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

// Receives the outcome of one store operation, exactly once, on the thread that runs the
// default GLib main context (the main thread). A store may answer before the call returns.
template <class T>
using CredentialDone = std::function<void(std::expected<T, CredentialError>)>;

// Every operation answers through its callback, so the main loop never waits on the store
// (an unlock prompt, say).
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Refuses keys the store cannot hold (for example over-long names) before any access.
  virtual std::expected<void, CredentialError> check_key(const CredentialKey& key) = 0;
  // The stored secret, or nullopt when there is no entry under the key.
  virtual void read(const CredentialKey& key, CredentialDone<std::optional<std::string>> done) = 0;
  // Creates the entry or replaces its secret.
  virtual void write(const CredentialKey& key, std::string secret, CredentialDone<void> done) = 0;
  virtual void remove(const CredentialKey& key, CredentialDone<CredentialDeleteOutcome> done) = 0;
};

// One entry of a store; the store must outlive it.
class CredentialEntry {
 public:
  CredentialEntry(CredentialStore& store, CredentialKey key)
      : store_(&store), key_(std::move(key)) {}

  const CredentialKey& key() const { return key_; }
  void read(CredentialDone<std::optional<std::string>> done) const {
    store_->read(key_, std::move(done));
  }
  void write(std::string secret, CredentialDone<void> done) const {
    store_->write(key_, std::move(secret), std::move(done));
  }
  void remove(CredentialDone<CredentialDeleteOutcome> done) const {
    store_->remove(key_, std::move(done));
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
