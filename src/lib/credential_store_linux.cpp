// Secret Service binding through libsecret: one item per (service, user) in the default
// collection, with the secret kept as exact bytes so that no character is lost.
#include <libsecret/secret.h>

#include <memory>

#include "credential_store.h"

namespace quvo {
namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"com.quvo.admin.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

CredentialError describe(std::string_view step, const GError* error) {
  std::string text(step);
  text += ": ";
  text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
  return {std::move(text)};
}

// Attribute values are C strings, so a NUL would silently shorten the key.
bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

AttributesPtr attributes_for(const CredentialKey& key) {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"),
                      g_strndup(key.service.data(), key.service.size()));
  g_hash_table_insert(table, g_strdup("user"), g_strndup(key.user.data(), key.user.size()));
  return AttributesPtr(table);
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> check_key(const CredentialKey& key) override {
    if (key.service.empty() || key.user.empty()) {
      return std::unexpected(CredentialError{"service and user must not be empty"});
    }
    if (has_nul(key.service) || has_nul(key.user)) {
      return std::unexpected(CredentialError{"service and user must not contain NUL"});
    }
    if (!g_utf8_validate(key.service.data(), static_cast<gssize>(key.service.size()), nullptr) ||
        !g_utf8_validate(key.user.data(), static_cast<gssize>(key.user.size()), nullptr)) {
      return std::unexpected(CredentialError{"service and user must be valid UTF-8"});
    }
    return {};
  }

  std::expected<std::optional<std::string>, CredentialError> read(
      const CredentialKey& key) override {
    if (auto checked = check_key(key); !checked) {
      return std::unexpected(checked.error());
    }
    auto attributes = attributes_for(key);
    GError* raw_error = nullptr;
    SecretValuePtr value(secret_password_lookupv_binary_sync(credential_schema(), attributes.get(),
                                                             nullptr, &raw_error));
    ErrorPtr error(raw_error);
    if (error) {
      return std::unexpected(describe("secret service lookup failed", error.get()));
    }
    if (!value) {
      return std::optional<std::string>{};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  std::expected<void, CredentialError> write(const CredentialKey& key,
                                             std::string_view secret) override {
    if (auto checked = check_key(key); !checked) {
      return std::unexpected(checked.error());
    }
    auto attributes = attributes_for(key);
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = key.user + "." + key.service;
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(
        credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        value.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (!stored || error) {
      return std::unexpected(describe("secret service store failed", error.get()));
    }
    return {};
  }

  std::expected<CredentialDeleteOutcome, CredentialError> remove(
      const CredentialKey& key) override {
    if (auto checked = check_key(key); !checked) {
      return std::unexpected(checked.error());
    }
    auto attributes = attributes_for(key);
    GError* raw_error = nullptr;
    const gboolean removed =
        secret_password_clearv_sync(credential_schema(), attributes.get(), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (error) {
      return std::unexpected(describe("secret service delete failed", error.get()));
    }
    return removed ? CredentialDeleteOutcome::deleted : CredentialDeleteOutcome::no_entry;
  }
};

}  // namespace

std::expected<CredentialStore*, CredentialError> default_credential_store() {
  // Connecting happens per call inside libsecret, so setting up the store cannot fail here.
  static SecretServiceStore store;
  return &store;
}

}  // namespace quvo
