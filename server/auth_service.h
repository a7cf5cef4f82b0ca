// Administrator accounts: passwords, sign-in with throttling, access tokens, the rotating
// refresh cookie, invitations and password resets.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"

namespace quvo::server {

struct AuthSettings {
  // 0: accessTokenTtlSeconds of the configuration, read at each issue; a positive value
  // (a test's or a benchmark's) overrides it.
  int64_t access_token_ttl_ms = 0;
  // A remembered session lives refreshTokenTtlDays of the configuration.
  int64_t session_ttl_ms = 12LL * 3600 * 1000;
  // A replaced refresh token stays usable this long, so two windows may refresh at once.
  int64_t refresh_grace_ms = 30 * 1000;
  int max_failed_logins = 5;               // per account, from any address
  int max_failed_logins_per_address = 20;  // per address, across accounts
  int max_reset_requests = 3;              // per account and window
  int max_reset_requests_per_address = 20;
  int64_t failure_window_ms = 15 * 60 * 1000;
  std::string mail_dir;  // one-time links are delivered here as files
};

struct Actor {
  int64_t user_id = 0;
  int64_t session_id = 0;
};

// A new access token plus the refresh cookie's value and lifetime.
struct IssuedSession {
  std::string access_token;
  std::string refresh_token;
  int64_t cookie_max_age_seconds = 0;  // 0: a cookie for the browser session only
  int64_t user_id = 0;
};

struct LoginInput {
  std::string email;
  std::string password;
  std::string device_id;
  bool remember = false;
  std::string client_address;
};

inline constexpr const char* kSuperAdminRoleCode = "strapi-super-admin";

std::string hash_password(const std::string& password);
bool verify_password(const std::string& hash, const std::string& password);
bool is_acceptable_password(const std::string& password);
bool is_plausible_email(const std::string& email);

class AuthService {
 public:
  explicit AuthService(AuthSettings settings) : settings_(std::move(settings)) {}

  ApiResult<IssuedSession> login(Database& db, const LoginInput& input);
  ApiResult<IssuedSession> refresh(Database& db, const std::string& refresh_token);
  ApiResult<Actor> authenticate(Database& db, std::string_view authorization_header);
  // Ends the sessions named by a bearer token and/or a refresh cookie, when valid.
  ApiResult<void> logout(Database& db, std::string_view authorization_header,
                         const std::optional<std::string>& refresh_token);

  ApiResult<nlohmann::json> user_json(Database& db, int64_t user_id);
  ApiResult<std::vector<std::string>> permissions(Database& db, int64_t user_id);
  // For a handler whose calls need different rights by their body.
  ApiResult<bool> holds(Database& db, int64_t user_id, std::string_view permission);

  ApiResult<nlohmann::json> registration_info(Database& db, const std::string& token);
  ApiResult<IssuedSession> register_first_admin(Database& db, const std::string& email,
                                                const std::string& firstname,
                                                const std::optional<std::string>& lastname,
                                                const std::string& password,
                                                const std::string& device_id, bool remember);
  ApiResult<IssuedSession> register_invitation(Database& db, const std::string& token,
                                               const std::string& firstname,
                                               const std::optional<std::string>& lastname,
                                               const std::string& password,
                                               const std::string& device_id, bool remember);
  // Checks the address and counts the request; the account-dependent part is `send_reset`,
  // which the caller runs after the reply is out, so the reply's timing reveals nothing.
  ApiResult<void> forgot_password(const std::string& email, const std::string& client_address);
  ApiResult<void> send_reset(Database& db, const std::string& email);
  // The id of the account whose password was replaced.
  ApiResult<int64_t> reset_password(Database& db, const std::string& token,
                                    const std::string& password);

  // Creates an invitation for an inactive account and delivers its link to the mail folder.
  ApiResult<void> invite(Database& db, int64_t user_id, int64_t ttl_ms);
  struct Invitation {
    std::string token;  // shown once to the inviter; only its hash is kept
    int64_t expires_at = 0;
  };
  // A new invitation token for an unregistered account, inside the caller's transaction; every
  // earlier unused invitation of the account stops working. Nothing is mailed.
  ApiResult<Invitation> issue_invitation(Database& db, int64_t user_id, int64_t ttl_ms);
  // The signed-in operator's own password, counted and throttled like a sign-in. A wrong one
  // is 400 ADMIN_PASSWORD_INVALID: a 401 would sign the operator out.
  ApiResult<void> check_operator_password(Database& db, int64_t user_id,
                                          const std::string& password,
                                          const std::string& client_address);
  // Ends every open session of the account, inside the caller's transaction.
  ApiResult<void> revoke_sessions(Database& db, int64_t user_id, int64_t now);

  const AuthSettings& settings() const { return settings_; }

 private:
  ApiResult<IssuedSession> open_session(Database& db, int64_t user_id, const std::string& device_id,
                                        bool remember);
  // A new refresh token and access token for an open session, inside the caller's transaction.
  ApiResult<IssuedSession> issue_session_tokens(Database& db, int64_t session_id, int64_t user_id,
                                                int64_t now);
  std::expected<std::string, std::string> issue_access_token(Database& db, int64_t session_id,
                                                             int64_t user_id);
  struct Limit {
    std::string key;
    int max;
  };
  // Counts an attempt under every key unless one of them is over its limit; then the seconds
  // to wait. Counting comes before the work, so parallel attempts cannot overtake the limit.
  std::optional<int> begin_attempt(const std::vector<Limit>& limits, int64_t now);
  void forget_attempt(const std::string& key, int64_t stamp);
  void clear_attempts(const std::string& key);
  void prune_attempts(int64_t now);
  void deliver_mail(const std::string& to, const std::string& subject, const std::string& body);

  AuthSettings settings_;
  std::mutex throttle_mutex_;
  std::map<std::string, std::vector<int64_t>> attempts_;
  int64_t last_prune_ = 0;
};

}  // namespace quvo::server
