/*
 * Turns HTTP requests into calls on the shared AuthService, and turns the results into JSON
 * replies, refresh cookies and audit entries. The access token travels in the reply body, the
 * refresh token in a cookie. Handlers check their input first; those that register an account or
 * reset a password then open a transaction, call the service, write the audit entry and commit, so
 * an early return leaves before the commit. Mail and session events wait in after_reply. The
 * dashboard handler walks the table of counts near the end, filtered by the caller's permissions.
 */
#include "session/session.h"

#include <set>

#include "after_sales/after_sales.h"
#include "audit.h"
#include "orders/order_acceptance.h"
#include "orders/order_monitor.h"
#include "orders/orders.h"
#include "schema.h"

namespace quvo::server::session {
namespace {

constexpr const char* kRefreshCookie = "quvo_admin_refresh";

// Finds one cookie among the pairs of the Cookie header. From "a=1; quvo_admin_refresh=xyz" it
// cuts "a=1", then the trimmed second pair, and returns "xyz". The first match wins. The header
// name is compared exactly, so it must arrive in lower case.
std::optional<std::string> cookie_value(const HttpRequest& request, std::string_view name) {
  for (const auto& [header, value] : request.headers) {
    if (header != "cookie")
      continue;
    std::string_view rest(value);
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string pair = trim(rest.substr(0, semi));
      // The last pair has no semicolon after it; emptying rest is what ends the loop.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // Splitting at the first equals sign keeps later ones in the value, so padding such as
      // "abc==" survives. A pair without one is skipped.
      auto eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) {
        return pair.substr(eq + 1);
      }
    }
  }
  return std::nullopt;
}

// A max_age of zero or less leaves Max-Age out, which makes this a cookie the browser drops when
// its own session ends. Secure follows the connection, because a browser does not send a Secure
// cookie over plain HTTP. HttpOnly hides the token from page scripts, and Path=/admin still covers
// both the refresh and the logout route.
std::string refresh_cookie(const std::string& token, int64_t max_age, bool secure) {
  std::string cookie =
      std::string(kRefreshCookie) + "=" + token + "; Path=/admin; HttpOnly; SameSite=Strict";
  if (secure)
    cookie += "; Secure";
  if (max_age > 0)
    cookie += "; Max-Age=" + std::to_string(max_age);
  return cookie;
}

// Browsers replace a cookie only when name, domain and path agree, so the name and Path here must
// stay equal to those in refresh_cookie. That function cannot do this job itself, since it omits
// Max-Age when given 0.
std::string cleared_cookie(bool secure) {
  std::string cookie = std::string(kRefreshCookie) + "=; Path=/admin; HttpOnly; SameSite=Strict";
  if (secure)
    cookie += "; Secure";
  return cookie + "; Max-Age=0";
}

// Longest accepted text per field, in UTF-8 bytes, checked before anything keeps or hashes it.
size_t max_text_bytes(std::string_view name) {
  // The limits count bytes, not characters: a firstname of 66 three-byte characters takes 198
  // bytes and fits, while 67 take 201 and are refused.
  static constexpr std::pair<std::string_view, size_t> kLimits[] = {
      {"email", 254},
      {"password", 256},
      {"deviceId", 128},
      {"firstname", 200},
      {"lastname", 200},
      {"registrationToken", 512},
      {"resetPasswordToken", 512},
  };
  for (const auto& [field, limit] : kLimits) {
    if (field == name)
      return limit;
  }
  // A field without a row above gets 16384 bytes, so a new short field needs its own row to be
  // held tighter.
  return 16 * 1024;
}

// Reads an optional text member; a member of another type is a validation error.
ApiResult<std::optional<std::string>> text_member(const nlohmann::json& body, const char* name) {
  // A missing member, a null and a body that is not an object all count as "not given" and yield
  // an empty optional, not an error. An empty string is different: it comes back as present text.
  if (!body.is_object() || !body.contains(name) || body[name].is_null()) {
    return std::optional<std::string>();
  }
  if (!body[name].is_string()) {
    return std::unexpected(validation_error(std::string("字段 ") + name + " 必须是文本", {name}));
  }
  // The reference lets the size be checked before the text is copied into the result.
  const auto& text = body[name].get_ref<const std::string&>();
  size_t limit = max_text_bytes(name);
  if (text.size() > limit) {
    return std::unexpected(
        validation_error(std::string("字段 ") + name + " 过长", {name}, {{"maxBytes", limit}}));
  }
  return std::optional(text);
}

// Builds on text_member and also refuses absent or blank text. Trimming serves the blank test
// alone: the text is returned as sent, so callers trim names and tokens themselves, while
// passwords keep their spaces.
ApiResult<std::string> required_text(const nlohmann::json& body, const char* name) {
  auto value = text_member(body, name);
  if (!value)
    return std::unexpected(value.error());
  if (!*value || trim(**value).empty()) {
    return std::unexpected(validation_error(std::string("缺少必填字段 ") + name, {name}));
  }
  return **value;
}

// Anything but a JSON true reads as false, including 1, "true" and a missing member. Unlike
// text_member, a wrong type is no error here.
bool bool_member(const nlohmann::json& body, const char* name) {
  return body.is_object() && body.contains(name) && body[name].is_boolean() &&
         body[name].get<bool>();
}

// Folds absent, empty and blank names into one "no name" value, so "  " is passed on as nullopt
// and " Li " as "Li".
std::optional<std::string> optional_name(const std::optional<std::string>& value) {
  if (!value)
    return std::nullopt;
  std::string trimmed = trim(*value);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

// Completes a sign-in or a registration: the user is read back by the issued id, the access token
// goes into the body and the refresh token into Set-Cookie. The refresh route builds its own reply
// because it returns no user.
ApiResult<ApiReply> session_reply(AuthService& auth, RequestContext& ctx,
                                  const IssuedSession& issued) {
  auto user = auth.user_json(ctx.db, issued.user_id);
  if (!user)
    return std::unexpected(user.error());
  ApiReply reply;
  reply.data = {{"token", issued.access_token}, {"user", *user}};
  reply.headers.emplace_back(
      "Set-Cookie",
      refresh_cookie(issued.refresh_token, issued.cookie_max_age_seconds, ctx.http.secure));
  return reply;
}

// Registering and resetting a password are the account's own acts, recorded in the
// transaction that made them.
ApiResult<void> record_account_step(RequestContext& ctx, Transaction& tx, int64_t user_id,
                                    const char* action, const char* label, nlohmann::json before,
                                    nlohmann::json after) {
  // The actor comes from user_id and not from ctx.actor, so the entry names the account itself as
  // both actor and target. For a registration this must follow the service call, which supplies
  // the id; the lookup uses the connection the transaction is open on and so sees its uncommitted
  // rows.
  AuditContext actor = audit_context_for(ctx.db, user_id, ctx.request_id);
  AuditEntry entry{.module = "ADMIN_USER",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "ADMIN_USER",
                              .label = actor.actor_name,
                              .business_no = "",
                              .document_id = std::to_string(user_id)},
                   .reason = "",
                   .before = std::move(before),
                   .after = std::move(after)};
  return record_audit(actor, tx, entry);
}

// Ends a registration: its audit entry, the new session's reply and the commit of both.
ApiResult<ApiReply> registered(AuthService& auth, RequestContext& ctx, Transaction& tx,
                               const IssuedSession& issued, const char* action, const char* label,
                               nlohmann::json before, nlohmann::json after) {
  // The entry joins the caller's open transaction. If it cannot be written, the function returns
  // before the commit, so no account is committed without its audit entry.
  if (auto r = record_account_step(ctx, tx, issued.user_id, action, label, std::move(before),
                                   std::move(after));
      !r)
    return std::unexpected(r.error());
  // The reply is built before the commit because reading the user can fail. After the commit
  // nothing is left that could turn a finished registration into an error reply.
  auto reply = session_reply(auth, ctx, issued);
  if (!reply)
    return reply;
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return reply;
}

// Keeps the key in the audit record with an explicit null when there is no value, instead of an
// empty string.
nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The handlers run long after this function returns. They capture references to the service
// objects themselves, not to the services parameter, so auth, pool and events must outlive the
// registered routes.
void register_routes(RouteRegistry& routes, ModuleServices& services) {
  AuthService& auth = services.auth;
  DatabasePool& pool = services.pool;
  EventBus& events = services.events;
  routes.add("strapi_get_health", {[](RequestContext&) -> ApiResult<ApiReply> {
               return data_reply({{"status", "ok"}, {"time", iso_time(now_millis())}});
             }});

  routes.add("admin_post_admin_login",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
                auto email = text_member(ctx.json, "email");
                auto password = text_member(ctx.json, "password");
                auto device = text_member(ctx.json, "deviceId");
                // All three fields are read before any is checked, so with several bad fields the
                // error reported is the first in this order: email, password, deviceId.
                for (const auto* field : {&email, &password, &device}) {
                  if (!*field)
                    return std::unexpected(field->error());
                }
                // Missing credentials become empty strings instead of a missing-field error, which
                // leaves the answer to auth.login.
                LoginInput input{email->value_or(""), password->value_or(""), device->value_or(""),
                                 bool_member(ctx.json, "rememberMe"), ctx.http.remote_address};
                auto issued = auth.login(ctx.db, input);
                if (!issued)
                  return std::unexpected(issued.error());
                return session_reply(auth, ctx, *issued);
              },
              false});

  routes.add("admin_post_admin_access_token",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
                // The cookie is the sole credential looked at here; an Authorization header is not
                // consulted. A missing cookie goes to auth.refresh as an empty token.
                auto cookie = cookie_value(ctx.http, kRefreshCookie);
                auto issued = auth.refresh(ctx.db, cookie.value_or(""));
                if (!issued)
                  return std::unexpected(issued.error());
                ApiReply reply;
                reply.data = {{"token", issued->access_token}};
                // The refresh token returned by the service replaces the browser's cookie on each
                // successful call, so a client must store the new one.
                reply.headers.emplace_back(
                    "Set-Cookie", refresh_cookie(issued->refresh_token,
                                                 issued->cookie_max_age_seconds, ctx.http.secure));
                return reply;
              },
              false});

  // Dereferences ctx.actor without a check, so the actor must have been set before the handler
  // runs.
  routes.add("admin_get_admin_users_me", {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto user = auth.user_json(ctx.db, ctx.actor->user_id);
               if (!user)
                 return std::unexpected(user.error());
               return data_reply(*user);
             }});

  // Works with or without a resolved actor. The Authorization header and the cookie are both
  // handed to auth.logout, and without an actor the event carries an empty list of user ids.
  routes.add("admin_post_admin_logout",
             {[&auth, &events](RequestContext& ctx) -> ApiResult<ApiReply> {
                // A session that could not be ended must not be reported as ended.
                if (auto r = auth.logout(ctx.db, ctx.http.header("authorization").value_or(""),
                                         cookie_value(ctx.http, kRefreshCookie));
                    !r)
                  return std::unexpected(r.error());
                ApiReply reply;
                reply.data = {{"loggedOut", true}};
                // The socket of the ended sign-in closes now, not at its lifetime's end.
                reply.after_reply = then_publish(
                    nullptr, events,
                    sessions_ended_event(ctx.actor ? std::vector<int64_t>{ctx.actor->user_id}
                                                   : std::vector<int64_t>{}));
                // Set only on the success path: when auth.logout fails, the browser keeps its
                // cookie and can try again.
                reply.headers.emplace_back("Set-Cookie", cleared_cookie(ctx.http.secure));
                return reply;
              },
              false});

  routes.add("admin_get_admin_registration_info",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               // Trimmed just as the register route trims its token, so both look up the same
               // string.
               auto token = query_parameter(ctx.http.query(), "registrationToken");
               auto info = auth.registration_info(ctx.db, trim(token.value_or("")));
               if (!info)
                 return std::unexpected(info.error());
               return data_reply(*info);
             }});

  routes.add("admin_post_admin_register_admin",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
                auto email = required_text(ctx.json, "email");
                auto firstname = required_text(ctx.json, "firstname");
                auto lastname = text_member(ctx.json, "lastname");
                auto password = required_text(ctx.json, "password");
                auto device = text_member(ctx.json, "deviceId");
                // lastname and deviceId are checked apart from this loop because they hold an
                // optional inside the result, which is a different type from the required fields.
                for (const auto* r : {&email, &firstname, &password}) {
                  if (!*r)
                    return std::unexpected(r->error());
                }
                if (!lastname)
                  return std::unexpected(lastname.error());
                if (!device)
                  return std::unexpected(device.error());
                // Opened after the input checks, so a bad request never starts a transaction. It
                // spans the service call, the audit entry and the commit inside registered().
                Transaction tx(ctx.db);
                if (!tx.began())
                  return std::unexpected(internal_failure(tx.error()));
                // The names are trimmed here, but the password must go through unchanged, or the
                // user could not sign in with the text they typed.
                auto issued = auth.register_first_admin(
                    ctx.db, *email, trim(*firstname), optional_name(*lastname), *password,
                    device->value_or(""), bool_member(ctx.json, "rememberMe"));
                if (!issued)
                  return std::unexpected(issued.error());
                nlohmann::json after = {{"email", to_lower(trim(*email))},
                                        {"firstname", trim(*firstname)},
                                        {"lastname", optional_text(optional_name(*lastname))},
                                        {"isActive", true},
                                        {"roles", {kSuperAdminRoleCode}}};
                return registered(auth, ctx, tx, *issued, "ADMIN_USER_REGISTER_FIRST_ADMIN",
                                  "初始化超级管理员", nullptr, std::move(after));
              },
              false});

  routes.add("admin_post_admin_register",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
                auto token = required_text(ctx.json, "registrationToken");
                if (!token)
                  return std::unexpected(token.error());
                // ctx.json is known to be an object here, since required_text has just found a
                // member in it. Testing with contains first keeps operator[] from adding a null
                // userInfo to the body.
                if (!ctx.json.contains("userInfo") || !ctx.json["userInfo"].is_object()) {
                  return std::unexpected(validation_error("缺少必填字段 userInfo", {"userInfo"}));
                }
                // Names and password are read from this nested object, while the token, deviceId
                // and rememberMe sit at the top level of the body.
                const auto& info = ctx.json["userInfo"];
                auto firstname = required_text(info, "firstname");
                auto lastname = text_member(info, "lastname");
                auto password = required_text(info, "password");
                auto device = text_member(ctx.json, "deviceId");
                if (!firstname)
                  return std::unexpected(firstname.error());
                if (!lastname)
                  return std::unexpected(lastname.error());
                if (!password)
                  return std::unexpected(password.error());
                if (!device)
                  return std::unexpected(device.error());
                Transaction tx(ctx.db);
                if (!tx.began())
                  return std::unexpected(internal_failure(tx.error()));
                // The request carries no email: the invitation token alone decides which account
                // is activated.
                auto issued = auth.register_invitation(
                    ctx.db, trim(*token), trim(*firstname), optional_name(*lastname), *password,
                    device->value_or(""), bool_member(ctx.json, "rememberMe"));
                if (!issued)
                  return std::unexpected(issued.error());
                nlohmann::json after = {{"firstname", trim(*firstname)},
                                        {"lastname", optional_text(optional_name(*lastname))},
                                        {"isActive", true}};
                // The account already exists as an inactive one, so "before" records isActive
                // false, where the first administrator's entry has null.
                return registered(auth, ctx, tx, *issued, "ADMIN_USER_ACCEPT_INVITATION",
                                  "接受邀请并激活账号", {{"isActive", false}}, std::move(after));
              },
              false});

  routes.add("admin_post_admin_forgot_password",
             {[&auth, &pool](RequestContext& ctx) -> ApiResult<ApiReply> {
                auto email = required_text(ctx.json, "email");
                if (!email)
                  return std::unexpected(email.error());
                // Receives the address but no database connection; the account lookup is left to
                // send_reset below.
                if (auto r = auth.forgot_password(*email, ctx.http.remote_address); !r)
                  return std::unexpected(r.error());
                ApiReply reply = data_reply({{"accepted", true}});
                // Looking the account up after the reply keeps known and unknown addresses alike.
                reply.after_reply = [&auth, &pool, email = *email] {
                  // Takes its own connection from the pool, because ctx and its connection belong
                  // to a request that is over by now. The email is captured by value for the same
                  // reason.
                  auto db = pool.connection();
                  // The reply has gone out, so a failure here can no longer reach the caller.
                  if (!db) {
                    (void)internal_failure(db.error());
                    return;
                  }
                  (void)auth.send_reset(**db, email);
                };
                return reply;
              },
              false});

  routes.add("admin_post_admin_reset_password",
             {[&auth, &events](RequestContext& ctx) -> ApiResult<ApiReply> {
                auto token = required_text(ctx.json, "resetPasswordToken");
                auto password = required_text(ctx.json, "password");
                if (!token)
                  return std::unexpected(token.error());
                if (!password)
                  return std::unexpected(password.error());
                // The new password and its audit entry are committed together or not at all.
                Transaction tx(ctx.db);
                if (!tx.began())
                  return std::unexpected(internal_failure(tx.error()));
                auto user_id = auth.reset_password(ctx.db, trim(*token), *password);
                if (!user_id)
                  return std::unexpected(user_id.error());
                // "before" stays null and "after" holds plain flags, so neither password nor token
                // enters the audit log.
                if (auto r = record_account_step(
                        ctx, tx, *user_id, "ADMIN_USER_RESET_PASSWORD", "重置登录密码", nullptr,
                        {{"passwordChanged", true}, {"sessionsEnded", true}});
                    !r)
                  return std::unexpected(r.error());
                if (auto r = tx.commit(); !r)
                  return std::unexpected(internal_failure(r.error()));
                ApiReply reply = data_reply({{"passwordReset", true}});
                // Attached after a successful commit, so a reset that was not committed never
                // announces ended sessions.
                reply.after_reply = then_publish(nullptr, events, sessions_ended_event({*user_id}));
                return reply;
              },
              false});

  routes.add("admin_get_admin_esports_v1_operators_me_permissions",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto codes = auth.permissions(ctx.db, ctx.actor->user_id);
               if (!codes)
                 return std::unexpected(codes.error());
               return data_reply({{"permissions", *codes}});
             }});

  routes.add("admin_get_admin_esports_v1_dashboard_todos",
             {[&auth](RequestContext& ctx) -> ApiResult<ApiReply> {
               auto codes = auth.permissions(ctx.db, ctx.actor->user_id);
               if (!codes)
                 return std::unexpected(codes.error());
               std::set<std::string> granted(codes->begin(), codes->end());
               // One matching code is enough, and "*" grants everything. With just
               // "referral.read", frozenReferralCommissions is shown but
               // frozenServiceProviderSettlements is not. A card with an empty permission list
               // would show for "*" alone.
               auto has = [&](std::initializer_list<const char*> any) {
                 if (granted.contains("*"))
                   return true;
                 for (const char* code : any) {
                   if (granted.contains(code))
                     return true;
                 }
                 return false;
               };
               // A timed-out acceptance completes its order and books its settlements, and an
               // expired quote returns its order to the quote queue, which the cards count.
               if (auto r = orders::apply_due_steps(ctx.db, now_millis()); !r)
                 return std::unexpected(r.error());
               nlohmann::json todos = nlohmann::json::object();
               // A card the operator may not see is left out instead of sent as 0, so a client can
               // tell "no access" from "nothing to do".
               for (const auto& count : dashboard_todo_counts()) {
                 if (!has(count.permissions))
                   continue;
                 // Live cards have a null sql, and building a std::string from a null pointer is
                 // undefined, hence the test.
                 std::string sql = count.sql != nullptr ? count.sql : std::string();
                 if (count.live_sql != nullptr) {
                   auto live = count.live_sql(ctx.db, now_millis());
                   if (!live)
                     return std::unexpected(internal_failure(live.error()));
                   sql = std::move(*live);
                 }
                 auto query = ctx.db.prepare(sql);
                 // The statement must yield one row with the count in its first column, so a step
                 // without a row is treated as a failure. The error comes from the statement if it
                 // was prepared, otherwise from prepare itself.
                 if (!query || !query->step())
                   return std::unexpected(internal_failure(query ? query->error() : query.error()));
                 todos[count.key] = query->int_at(0);
               }
               return data_reply({{"todos", todos}, {"generatedAt", iso_time(now_millis())}});
             }});
}

}  // namespace

// One table serves the dashboard route and the index test, so a new entry is picked up by both.
// Its key becomes the member name in the JSON reply, and its statement has to be answerable from
// an index.
std::span<const TodoCount> dashboard_todo_counts() {
  // Static storage keeps the array and the permission lists inside it alive for the returned span.
  static const TodoCount counts[] = {
      {"pendingQuotes",
       {"quote.manage"},
       "SELECT COUNT(*) FROM orders WHERE status = 'PENDING_QUOTE'"},
      {"pendingDispatch",
       {"assignment.manage"},
       "SELECT COUNT(*) FROM orders WHERE status = 'PENDING_ASSIGNMENT'"},
      // The monitor's own rule set, so the card and the anomaly view count the same orders.
      {"progressRisks", {"order.monitor"}, nullptr, orders::anomaly_count_sql},
      // The first-review queue's own condition, so the card and the queue count the same.
      {"pendingCompletions", {"acceptance.manage"}, orders::kPendingCompletionCountSql},
      // The after-sales module's own open cases.
      {"activeAfterSales",
       {"after-sale.read", "after-sale.manage"},
       after_sales::kOpenCaseCountSql},
      {"frozenServiceProviderSettlements",
       {"settlement.read"},
       "SELECT COUNT(*) FROM service_provider_settlements WHERE status = 'FROZEN'"},
      {"frozenReferralCommissions",
       {"settlement.read", "referral.read"},
       "SELECT COUNT(*) FROM referral_commissions WHERE status = 'FROZEN'"},
      {"deadOutboxEvents",
       {"system.manage"},
       "SELECT COUNT(*) FROM outbox_events WHERE status = 'DEAD'"},
  };
  return counts;
}

// Null hooks mean this module has no such step, so callers have to test them before calling. The
// extern declaration in session.h gives this const object external linkage.
const DomainModule kModule{.name = "session",
                           .create_schema = nullptr,
                           .register_routes = register_routes,
                           .seed_demo = nullptr};

}  // namespace quvo::server::session
