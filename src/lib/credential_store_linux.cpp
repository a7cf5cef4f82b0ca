// Secret Service binding through libsecret: one item per (service, user) in the default
// collection, with the secret kept as exact bytes so that no character is lost. Only the
// asynchronous calls are used: a locked keyring opens an unlock prompt, which may stay open
// for as long as the operator leaves it.
#include <libsecret/secret.h>

#include <memory>

#include "credential_store.h"

namespace quvo {
namespace {

// The schema has static storage, so its address stays valid for operations still running after the
// method that started them has returned. The entry with a null name ends the attribute list.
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

// unique_ptr skips its deleter for a null pointer, so an error that was never set can be wrapped
// without a check.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Drops one reference instead of destroying the table, so it lives on while another holder keeps a
// reference.
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// error may be null: on_written also comes here when the store reports failure without an error
// object, and the text then reads "secret service store failed: unknown error".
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
  // The table frees its keys and values with g_free, so even the literal names must be heap
  // copies. g_strndup copies by length and adds the terminator that the C string API needs.
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(table, g_strdup("service"),
                      g_strndup(key.service.data(), key.service.size()));
  g_hash_table_insert(table, g_strdup("user"), g_strndup(key.user.data(), key.user.size()));
  return AttributesPtr(table);
}

// Holds no data of its own. Each operation checks the key, moves the callback to the heap and
// starts a libsecret call; the matching static on_ function later collects the result and runs the
// callback.
class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, CredentialError> check_key(const CredentialKey& key) override {
    if (key.service.empty() || key.user.empty()) {
      return std::unexpected(CredentialError{"service and user must not be empty"});
    }
    if (has_nul(key.service) || has_nul(key.user)) {
      return std::unexpected(CredentialError{"service and user must not contain NUL"});
    }
    // The length is passed explicitly, so the whole string is validated and not only the part up
    // to a terminator.
    if (!g_utf8_validate(key.service.data(), static_cast<gssize>(key.service.size()), nullptr) ||
        !g_utf8_validate(key.user.data(), static_cast<gssize>(key.user.size()), nullptr)) {
      return std::unexpected(CredentialError{"service and user must be valid UTF-8"});
    }
    return {};
  }

  void read(const CredentialKey& key, CredentialDone<std::optional<std::string>> done) override {
    // A refused key runs done before read returns, whereas a started lookup answers later from
    // on_read. Callers must cope with both orders; write and remove behave the same way.
    if (auto checked = check_key(key); !checked) {
      done(std::unexpected(checked.error()));
      return;
    }
    auto attributes = attributes_for(key);
    // No cancellable is passed, so a started lookup cannot be called off from here, and done stays
    // pending until libsecret finishes.
    secret_password_lookupv(credential_schema(), attributes.get(), nullptr, &on_read,
                            pending(std::move(done)));
  }

  void write(const CredentialKey& key, std::string secret, CredentialDone<void> done) override {
    if (auto checked = check_key(key); !checked) {
      done(std::unexpected(checked.error()));
      return;
    }
    auto attributes = attributes_for(key);
    // Giving the size keeps line feeds and NUL bytes inside the secret; a size of -1 would make
    // libsecret stop at the first NUL.
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // The label is only what keyring programs display: user "ops" and service "svc" give
    // "ops.svc". Lookup and removal go by the attributes, so changing the label does not lose
    // entries.
    const std::string label = key.user + "." + key.service;
    // An item with the same attributes is updated, not added a second time, which keeps one item
    // per key.
    secret_password_storev_binary(credential_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), value.get(), nullptr, &on_written,
                                  pending(std::move(done)));
  }

  void remove(const CredentialKey& key, CredentialDone<CredentialDeleteOutcome> done) override {
    if (auto checked = check_key(key); !checked) {
      done(std::unexpected(checked.error()));
      return;
    }
    auto attributes = attributes_for(key);
    secret_password_clearv(credential_schema(), attributes.get(), nullptr, &on_removed,
                           pending(std::move(done)));
  }

 private:
  // The callback travels through libsecret as user data and is taken back exactly once.
  template <class T>
  static gpointer pending(CredentialDone<T> done) {
    return new CredentialDone<T>(std::move(done));
  }
  // The gpointer has lost its type, so T must be the one given to pending: optional string for
  // read, void for write, the delete outcome for remove. The returned owner frees the callback on
  // each path out of the on_ function.
  template <class T>
  static std::unique_ptr<CredentialDone<T>> take(gpointer data) {
    return std::unique_ptr<CredentialDone<T>>(static_cast<CredentialDone<T>*>(data));
  }

  static void on_read(GObject*, GAsyncResult* result, gpointer data) {
    auto done = take<std::optional<std::string>>(data);
    GError* raw_error = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_finish(result, &raw_error));
    // Wrapped only after the finish call, because that call is what fills raw_error.
    ErrorPtr error(raw_error);
    if (error) {
      (*done)(std::unexpected(describe("secret service lookup failed", error.get())));
      return;
    }
    // Null without an error means that no item matched. This is a success with an empty optional,
    // distinct from a stored empty secret, which gives an optional holding "".
    if (!value) {
      (*done)(std::optional<std::string>{});
      return;
    }
    gsize length = 0;
    // The string is built from pointer and length, so "nul\0inside" comes back with its ten bytes
    // and not just the first three.
    const gchar* bytes = secret_value_get(value.get(), &length);
    (*done)(std::optional<std::string>(std::string(bytes, length)));
  }

  static void on_written(GObject*, GAsyncResult* result, gpointer data) {
    auto done = take<void>(data);
    GError* raw_error = nullptr;
    const gboolean stored = secret_password_store_finish(result, &raw_error);
    ErrorPtr error(raw_error);
    // Either sign of failure is enough; describe copes with a missing error object.
    if (!stored || error) {
      (*done)(std::unexpected(describe("secret service store failed", error.get())));
      return;
    }
    (*done)({});
  }

  static void on_removed(GObject*, GAsyncResult* result, gpointer data) {
    auto done = take<CredentialDeleteOutcome>(data);
    GError* raw_error = nullptr;
    // FALSE stands both for a failure and for nothing to delete, so the error has to be looked at
    // before the flag can be read as no_entry.
    const gboolean removed = secret_password_clear_finish(result, &raw_error);
    ErrorPtr error(raw_error);
    if (error) {
      (*done)(std::unexpected(describe("secret service delete failed", error.get())));
      return;
    }
    (*done)(removed ? CredentialDeleteOutcome::deleted : CredentialDeleteOutcome::no_entry);
  }
};

}  // namespace

// Each call returns the same object, which this function owns; callers must not delete it.
std::expected<CredentialStore*, CredentialError> default_credential_store() {
  // Connecting happens per call inside libsecret, so setting up the store cannot fail here.
  static SecretServiceStore store;
  return &store;
}

}  // namespace quvo
