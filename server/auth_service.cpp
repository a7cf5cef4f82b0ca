/*
 * Signs administrators in, keeps their sessions and tokens in the database, and handles
 * invitations and password resets. login and both registrations end in open_session, which stores
 * a session and issues its refresh and access tokens; refresh replaces a refresh token, and
 * authenticate maps an access token to its user. Tokens are stored as hashes, so the plain text
 * exists only in what is returned or mailed. Attempt counters live in memory under throttle_mutex_
 * and start empty with each process. Slow password hashing and open reads are kept out of write
 * transactions.
 */
#include "auth_service.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "configuration/configuration_store.h"
#include "crypto.h"
#include "http_types.h"
#include "private_file.h"
#include "schema.h"

namespace quvo::server {
namespace {

ApiError internal_error(const std::string& what) {
  return internal_failure(what);
}

// The same token gives the same hash, which lets SQL find it by equality. No salt or slow hash is
// needed for that, as tokens are 32 random bytes and not words a person chose.
std::string token_hash(std::string_view token) {
  return crypto::hex(crypto::sha256(token));
}

std::string new_token() {
  return crypto::base64url_encode(crypto::random_bytes(32));
}

ApiError invalid_credentials() {
  return make_error(400, "INVALID_CREDENTIALS", "账号或密码错误");
}

ApiError weak_password() {
  return make_error(400, "PASSWORD_WEAK", "密码需为 8-72 字节，并同时包含大写字母、小写字母和数字");
}

ApiError rejected_token() {
  return make_error(401, "UNAUTHORIZED", "登录状态已失效，请重新登录");
}

// A hash to verify against when the account does not exist, so timing reveals nothing.
const std::string& decoy_hash() {
  // Computed on first use and then kept; concurrent first callers wait for the one initialisation.
  static const std::string hash = hash_password(crypto::base64url_encode(crypto::random_bytes(16)));
  return hash;
}

std::optional<std::string> bearer_token(std::string_view header) {
  std::string value = trim(header);
  // "Bearer " is 7 characters, compared without case. The value is trimmed first, so a header with
  // the scheme alone is 6 long and yields no token.
  if (value.size() > 7 && iequals(std::string_view(value).substr(0, 7), "Bearer ")) {
    std::string token = trim(std::string_view(value).substr(7));
    if (!token.empty() && token.size() <= 512) {
      return token;
    }
  }
  return std::nullopt;
}

}  // namespace

// The result is text that holds the salt and cost settings beside the hash, so verify_password
// needs nothing else. It is slow and uses much memory by design; call it before opening a
// transaction, or other writers wait for it.
std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    std::fprintf(stderr, "quvo-admin-server: password hashing ran out of memory\n");
    std::abort();
  }
  return out;
}

// libsodium reads salt and cost from `hash`, so hashes made under different cost settings still
// verify.
bool verify_password(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool is_acceptable_password(const std::string& password) {
  // Counted in code points for the minimum, in UTF-8 bytes for the maximum.
  size_t code_points = 0;
  bool lower = false, upper = false, digit = false;
  for (unsigned char c : password) {
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted: a Chinese character of 3
    // bytes adds one code point.
    if ((c & 0xC0) != 0x80)
      ++code_points;
    lower |= c >= 'a' && c <= 'z';
    upper |= c >= 'A' && c <= 'Z';
    digit |= c >= '0' && c <= '9';
  }
  // "Abcdefg1" just passes with 8 code points. The byte limit is separate: 25 Chinese characters
  // are 75 bytes and already too long.
  return code_points >= 8 && password.size() <= 72 && lower && upper && digit;
}

// A check of shape only: exactly one "@" with text on both sides, no whitespace and at most 254
// bytes. "a@b" passes.
bool is_plausible_email(const std::string& email) {
  auto at = email.find('@');
  return email.size() <= 254 && at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos &&
         email.find_first_of(" \t\r\n") == std::string::npos;
}

// The caller holds throttle_mutex_. The sweep drops keys that nobody asks about again, which would
// otherwise pile up, and runs at most once a minute so that attempts do not each pay for it.
void AuthService::prune_attempts(int64_t now) {
  if (now - last_prune_ < 60'000)
    return;
  last_prune_ = now;
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    std::erase_if(it->second, [&](int64_t t) { return t < now - settings_.failure_window_ms; });
    it = it->second.empty() ? attempts_.erase(it) : std::next(it);
  }
}

// Returns the seconds to wait, or nothing once the attempt is counted under all the given keys.
// Checking and counting happen under one lock, so parallel requests cannot all slip past the
// limit. A refused attempt is not counted, so retrying while blocked does not lengthen the wait.
std::optional<int> AuthService::begin_attempt(const std::vector<Limit>& limits, int64_t now) {
  std::lock_guard lock(throttle_mutex_);
  prune_attempts(now);
  int64_t until = 0;
  for (const auto& limit : limits) {
    auto it = attempts_.find(limit.key);
    if (it == attempts_.end())
      continue;
    auto& list = it->second;
    // Needed beside the sweep, which may be up to a minute old, so that stale attempts do not
    // count.
    std::erase_if(list, [&](int64_t t) { return t < now - settings_.failure_window_ms; });
    // With a limit of at least 1 the list is not empty past this point, which list.back() below
    // relies on.
    if (static_cast<int>(list.size()) < limit.max)
      continue;
    // Each attempt beyond the limit doubles the wait, up to the window itself.
    int excess = static_cast<int>(list.size()) - limit.max;
    // At the limit the wait is 60 s, one above it 120 s, then 240 s. The shift stops at 4, which
    // is 960 s, and the window caps the result. The wait runs from the latest counted attempt.
    int64_t wait = std::min<int64_t>(60'000LL << std::min(excess, 4), settings_.failure_window_ms);
    until = std::max(until, list.back() + wait);
  }
  // Rounded up to whole seconds: 1 ms left gives 1 and 1,001 ms give 2, so a blocked caller is
  // never told to wait 0 seconds.
  if (until > now)
    return static_cast<int>((until - now + 999) / 1000);
  // Counted before the caller has checked a password, so guesses still being verified already
  // weigh against the limit. A login that succeeds takes its count back.
  for (const auto& limit : limits)
    attempts_[limit.key].push_back(now);
  return std::nullopt;
}

// Removes one attempt by its time stamp. Two attempts of the same millisecond are interchangeable,
// as only their number and times matter. A key or stamp that has been pruned meanwhile is no
// error.
void AuthService::forget_attempt(const std::string& key, int64_t stamp) {
  std::lock_guard lock(throttle_mutex_);
  auto it = attempts_.find(key);
  if (it == attempts_.end())
    return;
  auto at = std::find(it->second.begin(), it->second.end(), stamp);
  if (at != it->second.end())
    it->second.erase(at);
  if (it->second.empty())
    attempts_.erase(it);
}

void AuthService::clear_attempts(const std::string& key) {
  std::lock_guard lock(throttle_mutex_);
  attempts_.erase(key);
}

// The attempt is counted first and taken back only when the password proves right. An unknown
// account, one without a password, an inactive one and a wrong password all give the same error.
// Empty input is refused before anything is counted.
ApiResult<IssuedSession> AuthService::login(Database& db, const LoginInput& input) {
  std::string email = to_lower(trim(input.email));
  if (email.empty() || input.password.empty()) {
    return std::unexpected(invalid_credentials());
  }
  // One account guessed from many addresses, and many accounts guessed from one address.
  std::string account_key = "login-account|" + email;
  std::string address_key = "login-address|" + input.client_address;
  int64_t stamp = now_millis();
  if (auto wait = begin_attempt({{account_key, settings_.max_failed_logins},
                                 {address_key, settings_.max_failed_logins_per_address}},
                                stamp)) {
    ApiError error = make_error(429, "LOGIN_RATE_LIMITED", "登录失败次数过多，请稍后再试",
                                {{"retryAfterSeconds", *wait}});
    error.retry_after_seconds = *wait;
    return std::unexpected(error);
  }
  bool found = false;
  int64_t user_id = 0;
  std::optional<std::string> hash;
  bool active = false;
  {
    // Ends before the session's write transaction: a stepped statement holds a read snapshot,
    // and BEGIN IMMEDIATE on top of it fails at once instead of waiting for other writers.
    auto find = db.prepare("SELECT id, password_hash, is_active FROM admin_users WHERE email = ?1");
    if (!find)
      return std::unexpected(internal_error(find.error()));
    find->bind(1, email);
    found = find->step();
    // step() returns false both for no row and for a failure; the error text tells them apart, so
    // a database fault is not reported as a wrong password.
    if (!found && !find->error().empty())
      return std::unexpected(internal_error(find->error()));
    user_id = found ? find->int_at(0) : 0;
    hash = found ? find->optional_text_at(1) : std::nullopt;
    active = found && find->int_at(2) == 1;
  }
  // Runs before any of the conditions is judged. Skipping it for an unknown or inactive account
  // would make that answer noticeably faster.
  bool ok = verify_password(hash ? *hash : decoy_hash(), input.password);
  if (!found || !hash || !active || !ok) {
    return std::unexpected(invalid_credentials());  // the attempt stays counted
  }
  // The account's count starts afresh, but the address loses just this attempt. Otherwise one
  // valid account could wipe out the failures that its address collected against others.
  clear_attempts(account_key);
  forget_attempt(address_key, stamp);
  return open_session(db, user_id, input.device_id, input.remember);
}

// Expects a user whose right to sign in is already established. Cleaning up, inserting, evicting
// and issuing tokens share one transaction, so an early return leaves neither a session without
// tokens nor other sessions ended for nothing.
ApiResult<IssuedSession> AuthService::open_session(Database& db, int64_t user_id,
                                                   const std::string& device_id, bool remember) {
  int64_t now = now_millis();
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_error(tx.error()));
  // Revoked sessions stay for one day (86,400,000 ms) before they go. Open ones have a NULL
  // revoked_at, for which the comparison is not true, so only their expiry can remove them here.
  auto expired = db.prepare("DELETE FROM auth_sessions WHERE expires_at < ?1 OR revoked_at < ?2");
  if (!expired)
    return std::unexpected(internal_error(expired.error()));
  if (auto r = expired->bind(1, now).bind(2, now - 86'400'000).run(); !r)
    return std::unexpected(internal_error(r.error()));
  auto insert = db.prepare(
      "INSERT INTO auth_sessions(user_id, device_id, remember, created_at, expires_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!insert)
    return std::unexpected(internal_error(insert.error()));
  int64_t ttl = settings_.session_ttl_ms;
  // A remembered session takes its life from the live configuration: 7 days become 604,800,000 ms.
  // Other sessions use the fixed setting.
  if (remember) {
    auto days = configuration::live_integer(db, "SECURITY_ACCOUNT", "refreshTokenTtlDays");
    if (!days)
      return std::unexpected(internal_error(days.error()));
    ttl = *days * 86'400'000;
  }
  insert->bind(1, user_id)
      .bind(2, device_id.empty() ? std::optional<std::string>() : std::optional(device_id))
      .bind(3, remember ? 1 : 0)
      .bind(4, now)
      .bind(5, now + ttl);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_error(r.error()));
  // Read before issue_session_tokens inserts rows of its own, which would change the last id.
  int64_t session_id = db.last_insert_id();
  // Past maxActiveSessions the oldest open sessions end, so a new sign-in always succeeds.
  auto limit = configuration::live_integer(db, "SECURITY_ACCOUNT", "maxActiveSessions");
  if (!limit)
    return std::unexpected(internal_error(limit.error()));
  auto evict = db.prepare(
      "UPDATE auth_sessions SET revoked_at = ?2 WHERE user_id = ?1 AND revoked_at IS NULL AND "
      "id NOT IN (SELECT id FROM auth_sessions WHERE user_id = ?1 AND revoked_at IS NULL AND "
      "expires_at >= ?2 ORDER BY id DESC LIMIT ?3)");
  if (!evict)
    return std::unexpected(internal_error(evict.error()));
  // The highest ids are kept. With a limit of 3 and open sessions 4, 5 and 6, the new session 7
  // ends session 4. Counting after the insert is what makes room for the new one.
  if (auto r = evict->bind(1, user_id).bind(2, now).bind(3, *limit).run(); !r)
    return std::unexpected(internal_error(r.error()));
  auto issued = issue_session_tokens(db, session_id, user_id, now);
  if (!issued)
    return issued;
  // 0 when the sign-in is not to be remembered; the stored session still runs for its full ttl.
  issued->cookie_max_age_seconds = remember ? ttl / 1000 : 0;
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_error(r.error()));
  return issued;
}

// Runs inside the caller's transaction and does not commit. The refresh token has no expiry of its
// own in this insert: refresh judges it by its session.
ApiResult<IssuedSession> AuthService::issue_session_tokens(Database& db, int64_t session_id,
                                                           int64_t user_id, int64_t now) {
  IssuedSession issued;
  issued.user_id = user_id;
  issued.refresh_token = new_token();
  auto insert = db.prepare(
      "INSERT INTO refresh_tokens(token_hash, session_id, created_at) VALUES(?1, ?2, ?3)");
  if (!insert)
    return std::unexpected(internal_error(insert.error()));
  if (auto r =
          insert->bind(1, token_hash(issued.refresh_token)).bind(2, session_id).bind(3, now).run();
      !r)
    return std::unexpected(internal_error(r.error()));
  auto access = issue_access_token(db, session_id, user_id);
  if (!access)
    return std::unexpected(internal_error(access.error()));
  issued.access_token = *access;
  return issued;
}

// Each issue first clears out expired access tokens, which keeps the table from growing. Errors
// come back as plain text, and the caller turns them into an ApiError.
std::expected<std::string, std::string> AuthService::issue_access_token(Database& db,
                                                                        int64_t session_id,
                                                                        int64_t user_id) {
  int64_t now = now_millis();
  auto expired = db.prepare("DELETE FROM access_tokens WHERE expires_at < ?1");
  if (!expired)
    return std::unexpected(expired.error());
  if (auto r = expired->bind(1, now).run(); !r)
    return std::unexpected(r.error());
  // A positive setting overrides the configuration; at 0 or below the live value is read, so a
  // change there applies to the next token. 900 seconds become 900,000 ms.
  int64_t ttl_ms = settings_.access_token_ttl_ms;
  if (ttl_ms <= 0) {
    auto seconds = configuration::live_integer(db, "SECURITY_ACCOUNT", "accessTokenTtlSeconds");
    if (!seconds)
      return std::unexpected(seconds.error());
    ttl_ms = *seconds * 1000;
  }
  std::string token = new_token();
  auto insert = db.prepare(
      "INSERT INTO access_tokens(token_hash, session_id, user_id, expires_at) "
      "VALUES(?1, ?2, ?3, ?4)");
  if (!insert)
    return std::unexpected(insert.error());
  insert->bind(1, token_hash(token)).bind(2, session_id).bind(3, user_id).bind(4, now + ttl_ms);
  if (auto r = insert->run(); !r)
    return std::unexpected(r.error());
  return token;
}

// Trades a refresh token for a new pair within the same session. The old token is marked as
// replaced, not deleted: it still works for a short grace period, for example when two requests
// refresh at once, and its return after that can be recognised. Reading and marking share one
// transaction.
ApiResult<IssuedSession> AuthService::refresh(Database& db, const std::string& refresh_token) {
  ApiError rejected = make_error(401, "REFRESH_TOKEN_INVALID", "登录状态已失效，请重新登录");
  if (refresh_token.empty() || refresh_token.size() > 512) {
    return std::unexpected(rejected);
  }
  int64_t now = now_millis();
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_error(tx.error()));
  auto find = db.prepare(
      "SELECT r.session_id, r.replaced_at, s.user_id, s.remember, s.expires_at, s.revoked_at, "
      "u.is_active FROM refresh_tokens r JOIN auth_sessions s ON s.id = r.session_id "
      "JOIN admin_users u ON u.id = s.user_id WHERE r.token_hash = ?1");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, token_hash(refresh_token));
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(internal_error(find->error()));
    return std::unexpected(rejected);
  }
  int64_t session_id = find->int_at(0);
  bool replaced = !find->is_null(1);
  int64_t replaced_at = replaced ? find->int_at(1) : 0;
  int64_t user_id = find->int_at(2);
  bool remember = find->int_at(3) == 1;
  int64_t expires_at = find->int_at(4);
  bool revoked = !find->is_null(5);
  bool active = find->int_at(6) == 1;
  // Covers the session and its user, not the token's own replacement. A session that expires
  // exactly now is already over, as in authenticate.
  if (revoked || !active || expires_at <= now) {
    return std::unexpected(rejected);
  }
  // With a grace of 10,000 ms, a token replaced at 50,000 is accepted up to 60,000; at 60,001 its
  // whole session ends.
  if (replaced && replaced_at + settings_.refresh_grace_ms < now) {
    // An old token came back after its successor was in use: treat the session as stolen.
    auto revoke = db.prepare("UPDATE auth_sessions SET revoked_at = ?2 WHERE id = ?1");
    if (!revoke)
      return std::unexpected(internal_error(revoke.error()));
    if (auto r = revoke->bind(1, session_id).bind(2, now).run(); !r)
      return std::unexpected(internal_error(r.error()));
    // The request is refused, yet this has to commit: returning without it would roll the
    // revocation back and leave the session open.
    if (auto r = tx.commit(); !r)
      return std::unexpected(internal_error(r.error()));
    return std::unexpected(rejected);
  }
  // The first replacement time is kept. Setting it again on a use within the grace period would
  // let the old token prolong that period without end.
  if (!replaced) {
    auto mark = db.prepare("UPDATE refresh_tokens SET replaced_at = ?2 WHERE token_hash = ?1");
    if (!mark)
      return std::unexpected(internal_error(mark.error()));
    if (auto r = mark->bind(1, token_hash(refresh_token)).bind(2, now).run(); !r)
      return std::unexpected(internal_error(r.error()));
  }
  auto issued = issue_session_tokens(db, session_id, user_id, now);
  if (!issued)
    return issued;
  // The cookie gets what is left of the session. Refreshing does not move expires_at, so a session
  // ends at the time set at sign-in however often it is refreshed.
  issued->cookie_max_age_seconds = remember ? (expires_at - now) / 1000 : 0;
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_error(r.error()));
  return issued;
}

// One query checks the token, its session and the user together. Revoking a session or
// deactivating an administrator therefore takes effect on the next request, even while the access
// token itself has time left.
ApiResult<Actor> AuthService::authenticate(Database& db, std::string_view authorization_header) {
  auto token = bearer_token(authorization_header);
  if (!token) {
    return std::unexpected(rejected_token());
  }
  auto find = db.prepare(
      "SELECT a.user_id, a.session_id FROM access_tokens a "
      "JOIN auth_sessions s ON s.id = a.session_id JOIN admin_users u ON u.id = a.user_id "
      "WHERE a.token_hash = ?1 AND a.expires_at > ?2 AND s.revoked_at IS NULL "
      "AND s.expires_at > ?2 AND u.is_active = 1");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, token_hash(*token)).bind(2, now_millis());
  // No row and a failed query look alike here, so the error text decides between the 401 and the
  // 500.
  if (!find->step()) {
    if (!find->error().empty())
      return std::unexpected(internal_error(find->error()));
    return std::unexpected(rejected_token());
  }
  return Actor{find->int_at(0), find->int_at(1)};
}

// Ends the session named by either token, or both sessions if they differ. A token that is
// missing, unknown or already signed out changes nothing and still succeeds, so signing out twice
// is no error.
ApiResult<void> AuthService::logout(Database& db, std::string_view authorization_header,
                                    const std::optional<std::string>& refresh_token) {
  int64_t now = now_millis();
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_error(tx.error()));
  // Both statements passed in use the same numbering: ?1 is the token's hash and ?2 the time.
  auto revoke = [&](const char* sql, const std::string& token) -> ApiResult<void> {
    auto update = db.prepare(sql);
    if (!update)
      return std::unexpected(internal_error(update.error()));
    if (auto r = update->bind(1, token_hash(token)).bind(2, now).run(); !r)
      return std::unexpected(internal_error(r.error()));
    return {};
  };
  // The expiry of the access token is not checked, so one that has run out can still end its
  // session while its row exists.
  if (auto token = bearer_token(authorization_header)) {
    if (auto r =
            revoke("UPDATE auth_sessions SET revoked_at = ?2 WHERE revoked_at IS NULL AND id = "
                   "(SELECT session_id FROM access_tokens WHERE token_hash = ?1)",
                   *token);
        !r)
      return r;
  }
  if (refresh_token && !refresh_token->empty()) {
    if (auto r =
            revoke("UPDATE auth_sessions SET revoked_at = ?2 WHERE revoked_at IS NULL AND id = "
                   "(SELECT session_id FROM refresh_tokens WHERE token_hash = ?1)",
                   *refresh_token);
        !r)
      return r;
  }
  // Has to follow the updates: the first one finds the session through the access token's row. It
  // clears the tokens of all revoked sessions, not just this one.
  if (auto r = db.exec("DELETE FROM access_tokens WHERE session_id IN "
                       "(SELECT id FROM auth_sessions WHERE revoked_at IS NOT NULL)");
      !r)
    return std::unexpected(internal_error(r.error()));
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_error(r.error()));
  return {};
}

ApiResult<nlohmann::json> AuthService::user_json(Database& db, int64_t user_id) {
  auto find = db.prepare(
      "SELECT id, email, firstname, lastname, username, is_active, created_at, updated_at "
      "FROM admin_users WHERE id = ?1");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, user_id);
  if (!find->step()) {
    // Answers 401 and not 404: a signed-in user without a row is asked to sign in again.
    return std::unexpected(rejected_token());
  }
  // `blocked` and `preferedLanguage` are constants, not stored values. Missing lastname and
  // username are passed on as null and not as empty text.
  nlohmann::json user = {
      {"id", find->int_at(0)},
      {"email", find->text_at(1)},
      {"firstname", find->text_at(2)},
      {"lastname", find->is_null(3) ? nlohmann::json(nullptr) : nlohmann::json(find->text_at(3))},
      {"username", find->is_null(4) ? nlohmann::json(nullptr) : nlohmann::json(find->text_at(4))},
      {"isActive", find->int_at(5) == 1},
      {"blocked", false},
      {"preferedLanguage", "zh-Hans"},
      {"createdAt", iso_time(find->int_at(6))},
      {"updatedAt", iso_time(find->int_at(7))},
      {"roles", nlohmann::json::array()}};
  auto roles = db.prepare(
      "SELECT r.id, r.code, r.name, r.description FROM roles r "
      "JOIN admin_user_roles ur ON ur.role_id = r.id WHERE ur.user_id = ?1 ORDER BY r.id");
  if (!roles)
    return std::unexpected(internal_error(roles.error()));
  roles->bind(1, user_id);
  while (roles->step()) {
    user["roles"].push_back({{"id", roles->int_at(0)},
                             {"code", roles->text_at(1)},
                             {"name", roles->text_at(2)},
                             {"description", roles->text_at(3)}});
  }
  return user;
}

// The codes are kept in the database's cache as one text joined by newlines and split again on a
// hit. A user without permissions is kept as empty text, which splits into an empty list, so that
// answer is reused as well.
ApiResult<std::vector<std::string>> AuthService::permissions(Database& db, int64_t user_id) {
  // Every signed-in request asks; the answer changes only with a commit.
  std::string key = "permissions\n" + std::to_string(user_id);
  auto split = [](const std::string& text) {
    std::vector<std::string> codes;
    for (size_t start = 0; start < text.size();) {
      // For "a\nb" the first turn cuts "a" and continues at 2. The second finds no newline, and
      // substr cuts the oversized length down to the end of the text.
      size_t end = text.find('\n', start);
      codes.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return codes;
  };
  if (auto kept = db.recall(key))
    return split(*kept->text);
  auto find = db.prepare(
      "SELECT DISTINCT p.permission_code FROM role_permissions p "
      "JOIN admin_user_roles ur ON ur.role_id = p.role_id WHERE ur.user_id = ?1 "
      "ORDER BY p.permission_code");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, user_id);
  std::vector<std::string> codes;
  std::string text;
  while (find->step()) {
    codes.push_back(find->text_at(0));
    text += (text.empty() ? "" : "\n") + codes.back();
  }
  // Checked before the result is remembered, so a list cut short by a failure is not served from
  // the cache later.
  if (!find->error().empty())
    return std::unexpected(internal_error(find->error()));
  db.remember(std::move(key), {std::make_shared<const std::string>(std::move(text)), 0});
  return codes;
}

// "*" grants every permission; other codes have to match in full, so a prefix grants nothing. A
// failed lookup is returned as an error and not as false.
ApiResult<bool> AuthService::holds(Database& db, int64_t user_id, std::string_view permission) {
  auto codes = permissions(db, user_id);
  if (!codes)
    return std::unexpected(codes.error());
  for (const auto& code : *codes) {
    if (code == "*" || code == permission)
      return true;
  }
  return false;
}

namespace {

struct OneTimeToken {
  int64_t user_id;
  int64_t expires_at;
};

// Looks a token up without using it up. The purpose is part of the search, so an invitation cannot
// reset a password. Unknown, used and expired tokens all give the caller's `invalid` error, which
// does not tell which it was.
ApiResult<OneTimeToken> find_one_time_token(Database& db, const std::string& token,
                                            const char* purpose, ApiError invalid) {
  if (token.empty() || token.size() > 512)
    return std::unexpected(invalid);
  auto find = db.prepare(
      "SELECT user_id, expires_at FROM one_time_tokens WHERE token_hash = ?1 AND purpose = ?2 "
      "AND used_at IS NULL AND expires_at > ?3");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, token_hash(token)).bind(2, purpose).bind(3, now_millis());
  if (!find->step())
    return std::unexpected(invalid);
  return OneTimeToken{find->int_at(0), find->int_at(1)};
}

// Belongs in the same transaction as the lookup and the change that the token allows; otherwise a
// token could be spent without effect or serve twice.
ApiResult<void> mark_one_time_token_used(Database& db, const std::string& token, int64_t now) {
  auto use = db.prepare("UPDATE one_time_tokens SET used_at = ?2 WHERE token_hash = ?1");
  if (!use)
    return std::unexpected(internal_error(use.error()));
  if (auto r = use->bind(1, token_hash(token)).bind(2, now).run(); !r)
    return std::unexpected(internal_error(r.error()));
  return {};
}

// The names and password a new account is registered with; the password's hash when they pass.
ApiResult<std::string> checked_account_hash(const std::string& firstname,
                                            const std::optional<std::string>& lastname,
                                            const std::string& password) {
  // The sizes are bytes: 200 hold 50 characters even when each takes 4 bytes in UTF-8.
  if (firstname.empty() || firstname.size() > 200 || (lastname && lastname->size() > 200)) {
    return std::unexpected(make_error(400, "NAME_INVALID", "请填写 1-50 个字符的名字"));
  }
  if (!is_acceptable_password(password))
    return std::unexpected(weak_password());
  return hash_password(password);
}

ApiError invitation_invalid() {
  return make_error(400, "INVITATION_INVALID", "邀请令牌无效或已过期");
}

}  // namespace

// Reads the invitation for the registration form and leaves it unused, so the page can be opened
// repeatedly before register_invitation spends the token.
ApiResult<nlohmann::json> AuthService::registration_info(Database& db, const std::string& token) {
  auto found = find_one_time_token(db, token, "invitation", invitation_invalid());
  if (!found)
    return std::unexpected(found.error());
  auto user = db.prepare("SELECT email, firstname, lastname FROM admin_users WHERE id = ?1");
  if (!user)
    return std::unexpected(internal_error(user.error()));
  user->bind(1, found->user_id);
  if (!user->step())
    return std::unexpected(invitation_invalid());
  return nlohmann::json{
      {"email", user->text_at(0)},
      {"firstname", user->text_at(1)},
      {"lastname", user->is_null(2) ? nlohmann::json(nullptr) : nlohmann::json(user->text_at(2))},
      {"invitationExpiresAt", iso_time(found->expires_at)}};
}

// Works only while nobody holds the super administrator role. The account and its role are written
// together; the sign-in follows as a separate step.
ApiResult<IssuedSession> AuthService::register_first_admin(
    Database& db, const std::string& email_in, const std::string& firstname,
    const std::optional<std::string>& lastname, const std::string& password,
    const std::string& device_id, bool remember) {
  std::string email = to_lower(trim(email_in));
  if (!is_plausible_email(email)) {
    return std::unexpected(make_error(400, "EMAIL_INVALID", "请填写有效的管理员邮箱"));
  }
  // Hashed before the transaction opens, as this is slow and would hold up other writers.
  auto hash = checked_account_hash(firstname, lastname, password);
  if (!hash)
    return std::unexpected(hash.error());
  // Declared outside the block because the transaction has to end before open_session begins its
  // own: SQLite does not nest BEGIN.
  int64_t user_id = 0;
  {
    Transaction tx(db);
    if (!tx.began())
      return std::unexpected(internal_error(tx.error()));
    // Asked inside the transaction, so two setups running at once cannot both find the role free.
    auto exists = db.prepare(
        "SELECT 1 FROM admin_user_roles ur JOIN roles r ON r.id = ur.role_id WHERE r.code = ?1");
    if (!exists)
      return std::unexpected(internal_error(exists.error()));
    exists->bind(1, kSuperAdminRoleCode);
    if (exists->step()) {
      return std::unexpected(
          make_error(409, "ADMIN_ALREADY_REGISTERED", "系统已存在超级管理员，无法再次初始化"));
    }
    int64_t now = now_millis();
    auto insert = db.prepare(
        "INSERT INTO admin_users(email, firstname, lastname, username, password_hash, is_active, "
        "created_at, updated_at) VALUES(?1, ?2, ?3, NULL, ?4, 1, ?5, ?5)");
    if (!insert)
      return std::unexpected(internal_error(insert.error()));
    insert->bind(1, email).bind(2, firstname).bind(3, lastname).bind(4, *hash).bind(5, now);
    // The address can belong to an administrator without the super role, which the check above
    // lets through. The unique constraint catches it, and the caller gets a 409 instead of a 500.
    if (auto r = insert->run(); !r) {
      if (insert->unique_violation())
        return std::unexpected(make_error(409, "EMAIL_TAKEN", "该邮箱已被其他管理员使用"));
      return std::unexpected(internal_error(r.error()));
    }
    user_id = db.last_insert_id();
    // The role's id is looked up by its code, so the role's row has to exist before this runs.
    auto grant = db.prepare(
        "INSERT INTO admin_user_roles(user_id, role_id) SELECT ?1, id FROM roles WHERE code = ?2");
    if (!grant)
      return std::unexpected(internal_error(grant.error()));
    if (auto r = grant->bind(1, user_id).bind(2, kSuperAdminRoleCode).run(); !r)
      return std::unexpected(internal_error(r.error()));
    if (auto r = tx.commit(); !r)
      return std::unexpected(internal_error(r.error()));
  }
  // The account is committed by now. If opening the session fails, it remains and can be used
  // through the ordinary login.
  return open_session(db, user_id, device_id, remember);
}

// Spending the token, setting the password and activating the account share one transaction, so a
// failure in between leaves the invitation usable. A bad name or password is refused before the
// token is looked at.
ApiResult<IssuedSession> AuthService::register_invitation(
    Database& db, const std::string& token, const std::string& firstname,
    const std::optional<std::string>& lastname, const std::string& password,
    const std::string& device_id, bool remember) {
  auto hash = checked_account_hash(firstname, lastname, password);
  if (!hash)
    return std::unexpected(hash.error());
  int64_t user_id = 0;
  {
    Transaction tx(db);
    if (!tx.began())
      return std::unexpected(internal_error(tx.error()));
    // Looked up inside the transaction, so of two requests with the same token the second finds it
    // used.
    auto found = find_one_time_token(db, token, "invitation", invitation_invalid());
    if (!found)
      return std::unexpected(found.error());
    user_id = found->user_id;
    int64_t now = now_millis();
    if (auto r = mark_one_time_token_used(db, token, now); !r)
      return std::unexpected(r.error());
    // Setting is_active opens the account for signing in; the invitation itself is issued to an
    // inactive one.
    auto update = db.prepare(
        "UPDATE admin_users SET firstname = ?2, lastname = ?3, password_hash = ?4, is_active = 1, "
        "updated_at = ?5 WHERE id = ?1");
    if (!update)
      return std::unexpected(internal_error(update.error()));
    update->bind(1, user_id).bind(2, firstname).bind(3, lastname).bind(4, *hash).bind(5, now);
    if (auto r = update->run(); !r)
      return std::unexpected(internal_error(r.error()));
    if (auto r = tx.commit(); !r)
      return std::unexpected(internal_error(r.error()));
  }
  return open_session(db, user_id, device_id, remember);
}

// Writes the mail as a file into mail_dir; with no directory set it does nothing. Callers get no
// result: a failed write is logged, and the request goes on as if it had been delivered.
void AuthService::deliver_mail(const std::string& to, const std::string& subject,
                               const std::string& body) {
  if (settings_.mail_dir.empty())
    return;
  ::mkdir(settings_.mail_dir.c_str(), 0700);
  // The 8 hex digits from 4 random bytes keep two mails of the same millisecond from sharing a
  // name.
  std::string name = settings_.mail_dir + "/" + std::to_string(now_millis()) + "-" +
                     crypto::hex(crypto::random_bytes(4)) + ".eml";
  std::string message = "To: " + to + "\nSubject: " + subject + "\n\n" + body + "\n";
  if (auto r = write_private_file(name, message); !r) {
    std::fprintf(stderr, "quvo-admin-server: mail delivery failed: %s\n", r.error().c_str());
  }
}

// Marks the user's open invitations as used first, so just the newest link works. It opens no
// transaction: a caller that needs the two statements to succeed or fail together has to provide
// one.
ApiResult<AuthService::Invitation> AuthService::issue_invitation(Database& db, int64_t user_id,
                                                                 int64_t ttl_ms) {
  int64_t now = now_millis();
  auto spent = db.prepare(
      "UPDATE one_time_tokens SET used_at = ?2 WHERE user_id = ?1 AND purpose = 'invitation' "
      "AND used_at IS NULL");
  if (!spent)
    return std::unexpected(internal_error(spent.error()));
  if (auto r = spent->bind(1, user_id).bind(2, now).run(); !r)
    return std::unexpected(internal_error(r.error()));
  Invitation invitation{new_token(), now + ttl_ms};
  auto insert = db.prepare(
      "INSERT INTO one_time_tokens(token_hash, purpose, user_id, expires_at) "
      "VALUES(?1, 'invitation', ?2, ?3)");
  if (!insert)
    return std::unexpected(internal_error(insert.error()));
  if (auto r = insert->bind(1, token_hash(invitation.token))
                   .bind(2, user_id)
                   .bind(3, invitation.expires_at)
                   .run();
      !r)
    return std::unexpected(internal_error(r.error()));
  return invitation;
}

// For accounts not yet active; an active one gets the same 404 as an unknown id.
ApiResult<void> AuthService::invite(Database& db, int64_t user_id, int64_t ttl_ms) {
  std::string email;
  {
    auto user = db.prepare("SELECT email FROM admin_users WHERE id = ?1 AND is_active = 0");
    if (!user)
      return std::unexpected(internal_error(user.error()));
    user->bind(1, user_id);
    if (!user->step())
      return std::unexpected(make_error(404, "USER_NOT_FOUND", "管理员不存在"));
    email = user->text_at(0);
  }
  auto invitation = issue_invitation(db, user_id, ttl_ms);
  if (!invitation)
    return std::unexpected(invitation.error());
  const std::string& token = invitation->token;
  // The mail carries the token itself while the database keeps its hash, so a lost mail cannot be
  // sent again: it takes a new invitation.
  deliver_mail(email, "岚岳电竞管理后台 管理员邀请",
               "邀请令牌: " + token +
                   "\n链接: quvo://localhost/index.html#/login?registrationToken=" + token);
  return {};
}

// Asks a signed-in administrator for their password again. An id without a row is treated as an
// internal failure and not as a wrong password.
ApiResult<void> AuthService::check_operator_password(Database& db, int64_t user_id,
                                                     const std::string& password,
                                                     const std::string& client_address) {
  std::string email;
  std::optional<std::string> hash;
  {
    auto find = db.prepare("SELECT email, password_hash FROM admin_users WHERE id = ?1");
    if (!find)
      return std::unexpected(internal_error(find.error()));
    find->bind(1, user_id);
    if (!find->step())
      return std::unexpected(
          internal_error(find->error().empty() ? "operator missing" : find->error()));
    // Lower case, as login builds its key; otherwise the two would count the same account
    // separately.
    email = to_lower(find->text_at(0));
    hash = find->optional_text_at(1);
  }
  // The same counters as the sign-in, so this cannot be used to guess around its limit.
  std::string account_key = "login-account|" + email;
  std::string address_key = "login-address|" + client_address;
  int64_t stamp = now_millis();
  if (auto wait = begin_attempt({{account_key, settings_.max_failed_logins},
                                 {address_key, settings_.max_failed_logins_per_address}},
                                stamp)) {
    ApiError error = make_error(429, "ADMIN_PASSWORD_RATE_LIMITED", "密码错误次数过多，请稍后再试",
                                {{"retryAfterSeconds", *wait}});
    error.retry_after_seconds = *wait;
    return std::unexpected(error);
  }
  // The order matters: an account without a password is still verified against the decoy, and the
  // final !hash refuses it whatever that gave. An empty password skips the hashing. The attempt
  // stays counted.
  if (password.empty() || !verify_password(hash ? *hash : decoy_hash(), password) || !hash)
    return std::unexpected(make_error(400, "ADMIN_PASSWORD_INVALID", "当前管理员密码错误"));
  clear_attempts(account_key);
  forget_attempt(address_key, stamp);
  return {};
}

// Ends all sessions of a user and removes their access tokens. It opens no transaction, so a
// caller has to wrap it to have both or neither. Refresh tokens stay stored, but refresh refuses
// them because their session is revoked.
ApiResult<void> AuthService::revoke_sessions(Database& db, int64_t user_id, int64_t now) {
  auto revoke = db.prepare(
      "UPDATE auth_sessions SET revoked_at = ?2 WHERE user_id = ?1 AND revoked_at IS NULL");
  if (!revoke)
    return std::unexpected(internal_error(revoke.error()));
  if (auto r = revoke->bind(1, user_id).bind(2, now).run(); !r)
    return std::unexpected(internal_error(r.error()));
  auto tokens = db.prepare("DELETE FROM access_tokens WHERE user_id = ?1");
  if (!tokens)
    return std::unexpected(internal_error(tokens.error()));
  if (auto r = tokens->bind(1, user_id).run(); !r)
    return std::unexpected(internal_error(r.error()));
  return {};
}

// Validates the address and counts the request, without touching the database. Sending is left to
// send_reset, so this answer cannot depend on whether the account exists. Unlike in login, the
// count is not taken back on success, as the requests themselves are what is limited.
ApiResult<void> AuthService::forgot_password(const std::string& email_in,
                                             const std::string& client_address) {
  std::string email = to_lower(trim(email_in));
  if (!is_plausible_email(email)) {
    return std::unexpected(make_error(400, "EMAIL_INVALID", "请填写有效的管理员邮箱"));
  }
  // Known and unknown addresses count alike, so the limit reveals nothing either.
  if (auto wait = begin_attempt(
          {{"reset-account|" + email, settings_.max_reset_requests},
           {"reset-address|" + client_address, settings_.max_reset_requests_per_address}},
          now_millis())) {
    ApiError error = make_error(429, "PASSWORD_RESET_RATE_LIMITED", "请求过于频繁，请稍后重试",
                                {{"retryAfterSeconds", *wait}});
    error.retry_after_seconds = *wait;
    return std::unexpected(error);
  }
  return {};
}

// Issues the token and writes the mail. Earlier reset tokens stay valid beside the new one until
// reset_password spends them all.
ApiResult<void> AuthService::send_reset(Database& db, const std::string& email_in) {
  std::string email = to_lower(trim(email_in));
  int64_t user_id = 0;
  {
    auto user = db.prepare("SELECT id FROM admin_users WHERE email = ?1 AND is_active = 1");
    if (!user)
      return std::unexpected(internal_error(user.error()));
    user->bind(1, email);
    if (!user->step()) {
      return {};  // the same answer whether or not the account exists
    }
    user_id = user->int_at(0);
  }
  std::string token = new_token();
  auto insert = db.prepare(
      "INSERT INTO one_time_tokens(token_hash, purpose, user_id, expires_at) "
      "VALUES(?1, 'password-reset', ?2, ?3)");
  if (!insert)
    return std::unexpected(internal_error(insert.error()));
  // 3,600,000 ms is the one hour that the mail text promises; change both together.
  if (auto r = insert->bind(1, token_hash(token))
                   .bind(2, user_id)
                   .bind(3, now_millis() + 3'600'000)
                   .run();
      !r)
    return std::unexpected(internal_error(r.error()));
  deliver_mail(email, "岚岳电竞管理后台 密码重置",
               "重置令牌: " + token +
                   "\n链接: quvo://localhost/index.html#/login?resetPasswordToken=" + token +
                   "\n一小时内有效，仅可使用一次。");
  return {};
}

// Returns the id of the user whose password changed. Spending the tokens, storing the hash and
// ending the sessions are one transaction, so a failure leaves the old password and the link as
// they were.
ApiResult<int64_t> AuthService::reset_password(Database& db, const std::string& token,
                                               const std::string& password) {
  ApiError invalid = make_error(400, "RESET_TOKEN_INVALID", "密码重置令牌无效或已过期");
  if (!is_acceptable_password(password))
    return std::unexpected(weak_password());
  // Computed ahead of the transaction, even for a token that then turns out invalid, to keep the
  // write lock short.
  std::string hash = hash_password(password);
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_error(tx.error()));
  auto found = find_one_time_token(db, token, "password-reset", invalid);
  if (!found)
    return std::unexpected(found.error());
  int64_t now = now_millis();
  // The new password ends every other link that could still replace it.
  auto spent = db.prepare(
      "UPDATE one_time_tokens SET used_at = ?2 WHERE user_id = ?1 AND purpose = 'password-reset' "
      "AND used_at IS NULL");
  if (!spent)
    return std::unexpected(internal_error(spent.error()));
  // This also spends the token just presented, as it is one of the user's open reset tokens, so no
  // separate marking is needed.
  if (auto r = spent->bind(1, found->user_id).bind(2, now).run(); !r)
    return std::unexpected(internal_error(r.error()));
  auto update =
      db.prepare("UPDATE admin_users SET password_hash = ?2, updated_at = ?3 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_error(update.error()));
  if (auto r = update->bind(1, found->user_id).bind(2, hash).bind(3, now).run(); !r)
    return std::unexpected(internal_error(r.error()));
  // A new password ends every session signed in with the old one.
  auto revoke = db.prepare(
      "UPDATE auth_sessions SET revoked_at = ?2 WHERE user_id = ?1 AND revoked_at IS NULL");
  if (!revoke)
    return std::unexpected(internal_error(revoke.error()));
  // The rows in access_tokens are left in place; authenticate joins the session and refuses them
  // as soon as this is committed.
  if (auto r = revoke->bind(1, found->user_id).bind(2, now).run(); !r)
    return std::unexpected(internal_error(r.error()));
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_error(r.error()));
  return found->user_id;
}

}  // namespace quvo::server
