// Remembered sign-ins: one password per admin API address and account, kept for seven days in
// the system credential store, behind the four commands of the sign-in window.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "credential_store.h"

namespace quvo::remembered_login {

inline constexpr std::string_view credential_service = "com.quvo.admin.remembered-login";
inline constexpr std::string_view blob_magic = "QUVO_REMEMBERED_LOGIN";
inline constexpr std::string_view legacy_user = "default";
inline constexpr std::uint64_t validity_millis = 604'800'000;  // 7 days
inline constexpr std::string_view login_window_label = "login";

struct RememberedLogin {
  std::string account;
  std::string password;
  bool operator==(const RememberedLogin&) const = default;
};

struct RememberedAccount {
  std::string account;
  bool expired = false;
  bool operator==(const RememberedAccount&) const = default;
};

// A command's failure: one Chinese sentence for the console.
using Sentence = std::string;

// What the bodies need from the outside world, replaceable in tests.
struct Environment {
  // The credential store; its failure is the binding's error.
  std::function<std::expected<CredentialStore*, CredentialError>()> store;
  // Unix milliseconds, or the sentence for an unusable clock.
  std::function<std::expected<std::uint64_t, Sentence>()> now_unix_millis;
};

// The platform's credential store and the system clock.
Environment system_environment();

// Current system time; fails before 1970 and past 64 bits of milliseconds.
std::expected<std::uint64_t, Sentence> now_unix_millis();
std::expected<std::uint64_t, Sentence> unix_millis_at(std::chrono::system_clock::time_point t);

// The secret text of a remembered sign-in.
std::string format_remembered_login_blob(std::string_view password, std::uint64_t saved_at);

// Reading a secret text: only a valid blob carries the saved-at time and the password.
struct ParsedBlob {
  enum class Kind { valid, unsupported_version, invalid };
  Kind kind = Kind::invalid;
  std::uint64_t saved_at = 0;
  std::string password;
  bool operator==(const ParsedBlob&) const = default;
};
ParsedBlob parse_remembered_login_blob(std::string_view text);

// Trims Unicode white space from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// A body's outcome, delivered once on the main thread; the store may make it wait (an unlock
// prompt), and it may also come before the body returns.
template <class T>
using Reply = std::function<void(std::expected<T, Sentence>)>;

// The command bodies. `caller` is the label of the calling window.
void read_remembered_login(const Environment& env, std::string_view caller,
                           std::string_view api_base_url, std::string_view account,
                           Reply<std::optional<RememberedLogin>> done);

void save_remembered_login(const Environment& env, std::string_view caller,
                           std::string_view api_base_url, std::string_view account,
                           std::string_view password, Reply<void> done);

void clear_remembered_login(const Environment& env, std::string_view caller,
                            std::string_view api_base_url, std::string_view account,
                            Reply<void> done);

void list_remembered_accounts(const Environment& env, std::string_view caller,
                              std::string_view api_base_url,
                              const std::vector<std::string>& accounts,
                              Reply<std::vector<RememberedAccount>> done);

}  // namespace quvo::remembered_login
