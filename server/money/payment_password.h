// Each administrator's own payment password: an argon2id hash, counted failures and a lock.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"
#include "request_context.h"

namespace quvo::server::money {

// Exactly six ASCII digits.
bool is_payment_password(std::string_view text);

// {configured, lockedUntil?} of the administrator.
ApiResult<nlohmann::json> payment_password_status(Database& db, int64_t admin_id, int64_t now);

// Checks the acting administrator's payment password inside the command. Refusals are 400
// PAYMENT_PASSWORD_NOT_SET or PAYMENT_PASSWORD_INVALID and 423 PAYMENT_PASSWORD_LOCKED, never
// 401 or 403 (those would sign the operator out or hide the reason). A wrong password is
// counted through `ctx.kept_on_refusal`, so the count survives the refused command; reaching
// paymentPasswordMaxFailures locks it for paymentPasswordLockMinutes.
ApiResult<void> verify_payment_password(RequestContext& ctx, const std::string& password,
                                        int64_t now);

// Sets the password (argon2id), clearing failures and any lock, inside the caller's transaction.
ApiResult<void> store_payment_password(Database& db, int64_t admin_id, const std::string& password,
                                       int64_t now);

void register_payment_password_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::money
