/*
 * Opens an entry only after the store accepts its key, so a refused key fails here, before any
 * read or write.
 */
#include "credential_store.h"

namespace quvo {

std::expected<CredentialEntry, CredentialError> open_credential_entry(CredentialStore& store,
                                                                      CredentialKey key) {
  if (auto checked = store.check_key(key); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return CredentialEntry(store, std::move(key));
}

}  // namespace quvo
