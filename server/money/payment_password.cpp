/*
 * Keeps one six-digit payment password for each administrator, checks it with a count of failures
 * and a timed lock, and lets administrators set or replace their own. The row in
 * admin_payment_passwords is the shared state: load reads it for both the status and the check,
 * and storing a new password resets its count and lock. A wrong password is not counted on the
 * spot; the check leaves the update in the request context for the caller to run. Replacing the
 * password first requires the administrator's login password, and writes the new hash together
 * with an audit entry.
 */
#include "money/payment_password.h"

#include "audit.h"
#include "auth_service.h"
#include "configuration/configuration_store.h"
#include "request_reader.h"
#include "schema.h"

namespace quvo::server::money {

// Compares with '0' and '9' directly, so the locale plays no part. The size is in bytes, so
// full-width digits fail, as does empty text.
bool is_payment_password(std::string_view text) {
  return text.size() == 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// The defaults describe an administrator who has no row yet: not configured, no failures, no lock.
struct StoredPassword {
  bool configured = false;
  std::string hash;
  int64_t failures = 0;
  std::optional<int64_t> locked_until;
};

ApiResult<StoredPassword> load(Database& db, int64_t admin_id) {
  auto find = db.prepare(
      "SELECT password_hash, failures, locked_until FROM admin_payment_passwords WHERE "
      "admin_id = ?1");
  if (!find)
    return std::unexpected(internal_failure(find.error()));
  find->bind(1, admin_id);
  StoredPassword out;
  if (!find->step()) {
    // An empty error means there is no row, which is a normal result and not a failure.
    if (!find->error().empty())
      return std::unexpected(internal_failure(find->error()));
    return out;
  }
  out.configured = true;
  out.hash = find->text_at(0);
  out.failures = find->int_at(1);
  if (!find->is_null(2))
    out.locked_until = find->int_at(2);
  return out;
}

ApiError locked(int64_t until) {
  return make_error(423, "PAYMENT_PASSWORD_LOCKED", "支付密码错误次数过多，已临时锁定",
                    {{"lockedUntil", iso_time(until)}});
}

}  // namespace

// Reports a lock only while it lies in the future. One that ends exactly at now has already run
// out, the same boundary that verify_payment_password uses.
ApiResult<nlohmann::json> payment_password_status(Database& db, int64_t admin_id, int64_t now) {
  auto stored = load(db, admin_id);
  if (!stored)
    return std::unexpected(stored.error());
  nlohmann::json status = {{"configured", stored->configured}};
  if (stored->locked_until && *stored->locked_until > now)
    status["lockedUntil"] = iso_time(*stored->locked_until);
  return status;
}

// Needs a signed-in actor in the context. The order of the checks matters: during a lock even the
// right password is refused, and the attempt is not counted, so retrying does not lengthen the
// lock.
ApiResult<void> verify_payment_password(RequestContext& ctx, const std::string& password,
                                        int64_t now) {
  int64_t admin_id = ctx.actor->user_id;
  auto stored = load(ctx.db, admin_id);
  if (!stored)
    return std::unexpected(stored.error());
  if (!stored->configured)
    return std::unexpected(
        make_error(400, "PAYMENT_PASSWORD_NOT_SET", "请先设置当前管理员的支付密码"));
  if (stored->locked_until && *stored->locked_until > now)
    return std::unexpected(locked(*stored->locked_until));
  // The cheap format test spares the hash comparison for input that cannot match, but such input
  // still counts as a failed attempt below.
  if (is_payment_password(password) && verify_password(stored->hash, password)) {
    // The usual success has nothing to reset and so writes nothing.
    if (stored->failures == 0 && !stored->locked_until)
      return {};
    auto clear = ctx.db.prepare(
        "UPDATE admin_payment_passwords SET failures = 0, locked_until = NULL WHERE admin_id = ?1");
    if (!clear || !clear->bind(1, admin_id).run())
      return std::unexpected(internal_failure("clearing payment password failures"));
    return {};
  }
  // The limits are read at the moment of failure, so a changed setting applies from the next wrong
  // password.
  auto max_failures =
      configuration::live_integer(ctx.db, "SECURITY_ACCOUNT", "paymentPasswordMaxFailures");
  auto lock_minutes =
      configuration::live_integer(ctx.db, "SECURITY_ACCOUNT", "paymentPasswordLockMinutes");
  if (!max_failures || !lock_minutes)
    return std::unexpected(internal_failure("reading the payment password policy"));
  // A lock that ran out starts a fresh count.
  int64_t failures = (stored->locked_until ? 0 : stored->failures) + 1;
  std::optional<int64_t> lock_until;
  // With a limit of 5 and 4 stored failures, this attempt makes 5 and sets a lock; 15 minutes
  // would add 900,000 ms to now. The count goes back to 0 because the lock now stands for it.
  if (failures >= *max_failures) {
    lock_until = now + *lock_minutes * 60'000;
    failures = 0;
  }
  // Nothing is counted unless the caller runs this after the refusal. It captures plain values by
  // copy, since it outlives this call, and takes the database as an argument instead of holding on
  // to the context.
  ctx.kept_on_refusal = [admin_id, failures,
                         lock_until](Database& db) -> std::expected<void, std::string> {
    auto count = db.prepare(
        "UPDATE admin_payment_passwords SET failures = ?2, locked_until = ?3 WHERE admin_id = ?1");
    if (!count)
      return std::unexpected(count.error());
    count->bind(1, admin_id).bind(2, failures);
    // Binding NULL also removes a lock that has run out, so the next failure adds to the new count
    // instead of starting again at 1.
    if (lock_until)
      count->bind(3, *lock_until);
    else
      count->bind(3, nullptr);
    return count->run();
  };
  // The attempt that reaches the limit is itself answered as locked. Below this point failures is
  // under the limit, so remainingAttempts is at least 1: a limit of 5 and 2 failures leave 3.
  if (lock_until)
    return std::unexpected(locked(*lock_until));
  return std::unexpected(make_error(400, "PAYMENT_PASSWORD_INVALID", "支付密码错误",
                                    {{"remainingAttempts", *max_failures - failures}}));
}

// Does not check the format, so callers must do that first. One upsert covers both first use and
// replacement, and a new password also lifts a running lock.
ApiResult<void> store_payment_password(Database& db, int64_t admin_id, const std::string& password,
                                       int64_t now) {
  auto upsert = db.prepare(
      "INSERT INTO admin_payment_passwords(admin_id, password_hash, failures, locked_until, "
      "updated_at) VALUES(?1, ?2, 0, NULL, ?3) ON CONFLICT(admin_id) DO UPDATE SET "
      "password_hash = excluded.password_hash, failures = 0, locked_until = NULL, updated_at = "
      "excluded.updated_at");
  if (!upsert)
    return std::unexpected(internal_failure(upsert.error()));
  if (auto r = upsert->bind(1, admin_id).bind(2, hash_password(password)).bind(3, now).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

namespace {

ApiResult<ApiReply> get_status(RequestContext& ctx) {
  auto status = payment_password_status(ctx.db, ctx.actor->user_id, now_millis());
  if (!status)
    return std::unexpected(status.error());
  ApiReply reply;
  reply.data = std::move(*status);
  return reply;
}

// Refuses bad fields first, then checks the login password, and only then opens the transaction.
ApiResult<ApiReply> update(RequestContext& ctx, AuthService& auth) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  // Passwords are read untrimmed, because a space at either end is part of what was typed.
  auto current = body.text("currentAdminPassword", {.max_chars = 256, .trim = false});
  auto password = body.text("paymentPassword", {.max_chars = 6, .trim = false});
  auto confirmation = body.text("paymentPasswordConfirmation", {.max_chars = 6, .trim = false});
  if (password && !is_payment_password(*password))
    body.refuse("paymentPassword", "新支付密码必须是 6 位数字");
  if (password && confirmation && *password != *confirmation)
    body.refuse("paymentPasswordConfirmation", "两次输入的支付密码不一致");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  int64_t admin_id = ctx.actor->user_id;
  std::string address = ctx.http.remote_address;
  if (auto r = auth.check_operator_password(ctx.db, admin_id, *current, address); !r)
    return std::unexpected(r.error());
  int64_t now = now_millis();
  // Read before the new hash is stored; afterwards the audit entry could no longer tell a first
  // password from a replacement, or show that a lock was lifted.
  auto before = payment_password_status(ctx.db, admin_id, now);
  if (!before)
    return std::unexpected(before.error());
  // The new hash and its audit entry share this transaction, and the commit is reached only when
  // both were written, so no password change is kept without its record.
  Transaction tx(ctx.db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  if (auto r = store_payment_password(ctx.db, admin_id, *password, now); !r)
    return std::unexpected(r.error());
  bool reset = (*before)["configured"].get<bool>();
  AuditEntry entry{.module = "PAYMENT",
                   .action = reset ? "PAYMENT_PASSWORD_RESET" : "PAYMENT_PASSWORD_SET",
                   .action_label = reset ? "重置支付密码" : "设置支付密码",
                   .target = {.type = "ADMIN_USER",
                              .label = "本人支付密码",
                              .business_no = std::to_string(admin_id),
                              .document_id = std::to_string(admin_id)},
                   .reason = {},
                   .before = {{"configured", reset}, {"locked", before->contains("lockedUntil")}},
                   .after = {{"configured", true}, {"locked", false}}};
  if (auto r = record_audit(audit_context_for(ctx.db, admin_id, ctx.request_id), tx, entry); !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  ApiReply reply;
  reply.data = {{"configured", true}};
  return reply;
}

}  // namespace

void register_payment_password_routes(RouteRegistry& routes, ModuleServices& services) {
  routes.add("payment_admin_get_me_payment_password", {get_status});
  // The handler runs long after this function returns, so it captures a pointer to the service
  // itself. The service must live as long as the routes.
  AuthService* auth = &services.auth;
  routes.add("payment_admin_put_me_payment_password",
             {[auth](RequestContext& ctx) { return update(ctx, *auth); }});
}

}  // namespace quvo::server::money
