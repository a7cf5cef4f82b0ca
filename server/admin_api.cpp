/*
 * Carries a request of the admin server from its head to the finished reply. Before the body is
 * read, plan picks limits or refuses, and admit checks credentials where plan asks for it. handle
 * and answer_at_once then share respond, which wraps dispatch with the exception barrier, the busy
 * check and the access log. dispatch authorizes, decrypts, parses, claims an idempotency key, runs
 * the handler and commits. open must first prepare keys, tables and seeds, while the constructor
 * fills the routes_ table that plan and dispatch look up.
 */
#include "admin_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <set>

#include "crypto.h"
#include "json_input.h"
#include "private_file.h"
#include "request_reader.h"
#include "schema.h"
#include "system/error_catalogue.h"
#include "versions.h"

namespace quvo::server {
namespace {

// What is wrong with the audit entries of a successful write: none, or one whose module the
// audit log cannot name in Chinese. Empty when all is well.
std::expected<std::string, std::string> audit_entry_problem(Database& db,
                                                            const std::string& request_id) {
  // Entries are matched by request id over the request's own connection, so rows the handler wrote
  // but has not yet committed are seen. The error side of the result means that the check itself
  // could not run.
  auto found = db.prepare(
      "SELECT module, module IN (SELECT value FROM dictionary_items WHERE code = 'AUDIT_MODULE') "
      "FROM audit_logs WHERE request_id = ?1");
  if (!found)
    return std::unexpected(found.error());
  found->bind(1, request_id);
  bool present = false;
  while (found->step()) {
    present = true;
    if (found->int_at(1) == 0)
      return " wrote an audit entry of module " + found->text_at(0) + ", which has no label";
  }
  if (!found->error().empty())
    return std::unexpected(found->error());
  // The texts begin with a space because dispatch puts the operation id in front of them.
  return present ? "" : " succeeded without an audit entry";
}

constexpr const char* kBootstrapPath = "/admin/api-encryption/v1/bootstrap";
constexpr size_t kMaxIdempotencyKey = 200;
// The public writes carry a few short fields.
constexpr size_t kAnonymousBodyBytes = 64 * 1024;

ApiError internal_error(const std::string& what) {
  return internal_failure(what);
}

// The file id of a signed file link's path, /esports/v1/files/<id>/content.
std::optional<std::string_view> file_link_id(std::string_view path) {
  // Prefix and suffix take 18 + 8 = 26 characters, so a 28-character path leaves an id of two. The
  // size test refuses an empty id. It also refuses /esports/v1/files/content, whose 25 characters
  // match both ends by sharing a slash and would make the length below wrap around.
  constexpr std::string_view kPrefix = "/esports/v1/files/", kSuffix = "/content";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) ||
      path.size() <= kPrefix.size() + kSuffix.size())
    return std::nullopt;
  return path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
}

// Secrets never enter the fingerprint: a stored fingerprint must not test password guesses, and
// a command resent with its password retyped is the same command.
constexpr std::string_view kUnfingerprintedFields[] = {
    "paymentPassword", "paymentPasswordConfirmation", "currentAdminPassword"};

// The body as its fingerprint reads it: the request's own text, or `kept` when the text had to
// change. Neither copies the text, which may be a whole tree.
std::string_view fingerprinted_body(const RequestContext& ctx, std::string& kept) {
  // A body kept in a file enters by its digest, so it is never copied whole.
  if (ctx.http.body_file) {
    // The leading line marks the kind of fingerprint, so a digest is not mistaken for a JSON body
    // with secrets removed. The returned view points into kept, which must outlive it.
    kept = "file-body\n" + crypto::hex(crypto::sha256(ctx.http.body_file->contents()));
    return kept;
  }
  // Other bodies keep their old fingerprint, so claims stored before stay valid. Only a body
  // with a secret is copied: copying a parsed body costs as much as parsing it.
  auto secret = [&](std::string_view field) { return ctx.json.contains(std::string(field)); };
  if (!ctx.json.is_object() || std::ranges::none_of(kUnfingerprintedFields, secret))
    return ctx.body;
  // Erasing an absent field does nothing, so one secret is enough to get here. The dump orders
  // keys and drops spacing, so a command resent with its fields in another order still gets the
  // same fingerprint.
  nlohmann::json without = ctx.json;
  for (auto field : kUnfingerprintedFields)
    without.erase(std::string(field));
  kept = "without-secrets\n" + without.dump();
  return kept;
}

}  // namespace

// Each step that fails returns its reason and no server object, so a caller never gets an AdminApi
// with a missing key or table.
std::expected<std::unique_ptr<AdminApi>, std::string> AdminApi::open(AdminApiSettings settings) {
  auto encryption =
      EncryptionProtocol::open(settings.data_dir, settings.crypto_timestamp_window_ms);
  if (!encryption)
    return std::unexpected(encryption.error());
  // The key has to survive restarts. Stored idempotency records hold fingerprints made with it,
  // and under a new key an honest retry would look like a different body.
  std::string key_path = settings.data_dir + "/idempotency-fingerprint-key";
  std::string fingerprint_key;
  if (file_exists(key_path)) {
    auto stored = read_file(key_path);
    if (!stored)
      return std::unexpected(stored.error());
    fingerprint_key = trim(*stored);
  } else {
    // 32 random bytes give 64 hex characters, well above the minimum length tested below.
    fingerprint_key = crypto::hex(crypto::random_bytes(32));
    if (auto r = write_private_file(key_path, fingerprint_key + "\n"); !r)
      return std::unexpected(r.error());
  }
  // This stops the start when the key file is empty or cut short, before any fingerprint is made
  // with it.
  if (fingerprint_key.size() < 32)
    return std::unexpected(key_path + " holds no usable key");
  auto files = FileStore::open(settings.data_dir);
  if (!files)
    return std::unexpected(files.error());
  // The settings are moved away here, so every use of the data directory in this method has to
  // come earlier.
  std::unique_ptr<AdminApi> api(
      new AdminApi(std::move(settings), std::move(*encryption), std::move(*files)));
  api->fingerprint_key_ = std::move(fingerprint_key);
  auto db = api->pool_.connection();
  if (!db)
    return std::unexpected(db.error());
  // The tables must exist before the seeds are written and before the idempotency records are
  // cleared.
  if (auto r = create_every_schema(**db); !r)
    return std::unexpected(r.error());
  if (auto r = seed_base_records(**db); !r)
    return std::unexpected("seeding: " + r.error());
  // Claims of requests that were running when the server stopped can never finish.
  if (auto r = (*db)->exec("DELETE FROM idempotency_records WHERE state = 'running'"); !r)
    return std::unexpected("clearing unfinished requests: " + r.error());
  if (auto r = api->idempotency_.prune(**db); !r)
    return std::unexpected("pruning idempotency records: " + r.error());
  return api;
}

// The parameter is moved into settings_ first, and the pool and the authentication settings read
// the member. settings_ must therefore be declared before them, since members are initialised in
// the order of their declaration.
AdminApi::AdminApi(AdminApiSettings settings, std::unique_ptr<EncryptionProtocol> encryption,
                   FileStore files)
    : settings_(std::move(settings)),
      encryption_(std::move(encryption)),
      files_(std::move(files)),
      pool_(settings_.data_dir + "/quvo-admin.sqlite3", settings_.busy_timeout_ms),
      auth_(AuthSettings{.access_token_ttl_ms = settings_.access_token_ttl_ms,
                         .mail_dir = settings_.data_dir + "/mail"}) {
  register_routes();
}

HttpResponse AdminApi::error_response(const ApiError& raw, const std::string& request_id) {
  ApiError error = raw;
  // With verification on, an error the catalogue does not know is replaced by an internal error
  // naming its code. This looks at the error as raised, before an operator's override can alter
  // it.
  if (settings_.verify_errors) {
    if (auto problem = system::uncatalogued(error))
      error = internal_error("answering " + error.code + ": " + *problem);
  }
  // The operator's wording, when an override is saved for this error.
  if (auto db = pool_.connection())
    system::apply_error_override(**db, error);
  HttpResponse response;
  response.status = error.status;
  response.body = json_text(error_envelope(error, request_id));
  response.set_header("Content-Type", "application/json; charset=utf-8");
  // Zero means that the error suggests no waiting time, and the header is then left out.
  if (error.retry_after_seconds > 0) {
    response.set_header("Retry-After", std::to_string(error.retry_after_seconds));
  }
  return response;
}

// Runs last on a reply, so the shared headers also reach error replies and replies that replaced
// another.
HttpResponse AdminApi::finish(HttpResponse response, const std::string& request_id) {
  response.set_header("Date", http_date_now());
  response.set_header("X-Request-Id", request_id);
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  // Clients that are told to come back later always learn when. A waiting time already set is
  // kept, otherwise it is one second.
  if ((response.status == 429 || response.status == 503) && !response.header("Retry-After")) {
    response.set_header("Retry-After", "1");
  }
  return response;
}

HttpResponse AdminApi::transport_error(int status, const std::string& code,
                                       const std::string& message) {
  return transport_error(make_error(status, code, message));
}

// These errors arise outside respond, so no request id exists yet. The one drawn here goes into
// both the body and the header, so a reported id can be matched either way.
HttpResponse AdminApi::transport_error(const ApiError& error) {
  std::string request_id = crypto::uuid_v4();
  return finish(error_response(error, request_id), request_id);
}

HttpResponse AdminApi::body_too_large(size_t limit_bytes) {
  std::string request_id = crypto::uuid_v4();
  ApiError error =
      make_error(413, "PAYLOAD_TOO_LARGE", "请求正文超过大小限制", {{"maxBytes", limit_bytes}});
  return finish(error_response(error, request_id), request_id);
}

// Works from the request head alone, so a wrong path or method is refused before its body is
// received. A set refusal is the answer, and otherwise the plan says how to read the body and
// where to run the request.
RequestPlan AdminApi::plan(const HttpRequest& head) {
  RequestPlan plan;
  auto refuse = [&](const ApiError& error) {
    std::string request_id = crypto::uuid_v4();
    plan.refusal = finish(error_response(error, request_id), request_id);
    // A request refused here never reaches respond, which writes the access log for the others, so
    // the line is written on the spot. As there, the query is left out.
    if (settings_.access_log) {
      std::fprintf(stderr, "%s %.*s %d - refused before the body %s\n", head.method.c_str(),
                   static_cast<int>(head.path().size()), head.path().data(), error.status,
                   request_id.c_str());
    }
    return plan;
  };
  std::string_view path = head.path();
  std::string method = head.method == "HEAD" ? "GET" : head.method;
  // Bootstrap and file links are not in the operation table, so they must be recognised before the
  // lookup, which would answer them with a 404.
  if (path == kBootstrapPath) {
    if (method != "GET")
      return refuse(make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持"));
    return plan;
  }
  if (file_link_id(path)) {
    // The signed link is the grant; the link holder is anyone.
    if (method != "GET")
      return refuse(make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持"));
    plan.lane = Lane::kAnonymous;
    plan.body_limit = kAnonymousBodyBytes;
    return plan;
  }
  auto matched = OperationTable::builtin().match(method, path);
  if (!matched) {
    if (matched.error() == RouteMiss::kWrongMethod) {
      return refuse(
          make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持，请确认后端版本与接口地址"));
    }
    return refuse(make_error(404, "ROUTE_NOT_FOUND", "请求的资源不存在"));
  }
  auto route = routes_.find(matched->operation->id);
  // The operation table knows more operations than may have a handler. Such a known operation gets
  // a 501 with its id and not a 404.
  if (route == routes_.end()) {
    return refuse(make_error(501, "NOT_IMPLEMENTED", "该接口在本地服务中尚未实现",
                             {{"operationId", matched->operation->id}}));
  }
  // Operations that need a sign-in are admitted before their body is read, so an unknown caller
  // cannot make the server take in a large upload. Size and time limits come from the operation
  // itself.
  if (!matched->operation->is_public) {
    plan.admit_before_body = true;
    plan.body_limit = matched->operation->max_body_bytes;
    plan.file_body_deadline = std::chrono::seconds(matched->operation->body_file_seconds);
  } else if (method != "GET") {
    // Anyone may call these, so they get their own workers and a small body.
    plan.lane = Lane::kAnonymous;
    plan.body_limit = kAnonymousBodyBytes;
  }
  // This only says that a quick answer may be tried. dispatch can still defer, for instance when
  // the GET is encrypted or has a body.
  plan.at_once = method == "GET" && route->second.at_once != nullptr;
  return plan;
}

// An empty result means that the request may go on. Only the caller's rights are settled here, and
// the body is still unread.
std::optional<HttpResponse> AdminApi::admit(const HttpRequest& head) {
  std::string request_id = crypto::uuid_v4();
  auto matched =
      OperationTable::builtin().match(head.method == "HEAD" ? "GET" : head.method, head.path());
  if (!matched)
    return std::nullopt;  // the plan has refused it already
  auto db = pool_.connection();
  if (!db) {
    std::fprintf(stderr, "quvo-admin-server: %s\n", db.error().c_str());
    ApiError error = make_error(503, "DATABASE_UNAVAILABLE", "服务暂时不可用，请稍后重试");
    error.retry_after_seconds = 5;
    return finish(error_response(error, request_id), request_id);
  }
  // Comparing the counter before and after shows whether the database was busy during this check.
  // Only a 5xx is then turned into a busy reply, so a 401 or 403 stays as it is.
  uint64_t busy_before = (*db)->busy_failures();
  auto actor = authorize(**db, head, *matched->operation);
  if (actor)
    return std::nullopt;
  bool busy = actor.error().status >= 500 && (*db)->busy_failures() != busy_before;
  return finish(error_response(busy ? server_busy() : actor.error(), request_id), request_id);
}

uint64_t AdminApi::busy_failures() {
  auto db = pool_.connection();
  // Without a connection the count is 0. The missing connection itself is reported by dispatch.
  return db ? (*db)->busy_failures() : 0;
}

ApiResult<Actor> AdminApi::authorize(Database& db, const HttpRequest& request,
                                     const Operation& operation) {
  auto actor = auth_.authenticate(db, request.header("authorization").value_or(""));
  // A failed sign-in returns its own error here. An operation that lists no permissions is open to
  // every signed-in account.
  if (!actor || operation.permissions.empty())
    return actor;
  auto granted = auth_.permissions(db, actor->user_id);
  if (!granted)
    return std::unexpected(granted.error());
  // One match is enough: an operation listing A and B admits an account that holds only B. The
  // code * matches every operation.
  for (const auto& code : *granted) {
    for (const auto& wanted : operation.permissions) {
      if (code == "*" || code == wanted)
        return actor;
    }
  }
  return std::unexpected(make_error(403, "FORBIDDEN", "当前账号没有操作权限",
                                    {{"requiredPermissions", operation.permissions}}));
}

HttpResponse AdminApi::handle(const HttpRequest& request) {
  // The dereference relies on respond returning an empty result only when it was asked to answer
  // at once.
  return *respond(request, false);
}

// An empty result hands the request to a worker, which then runs it from the start. The attempt
// made here must therefore leave no effect behind.
std::optional<HttpResponse> AdminApi::answer_at_once(const HttpRequest& request) {
  return respond(request, true);
}

std::optional<HttpResponse> AdminApi::respond(const HttpRequest& request, bool at_once) {
  auto started = std::chrono::steady_clock::now();
  std::string request_id = crypto::uuid_v4();
  std::string operation_id;
  HttpResponse response;
  uint64_t busy_before = busy_failures();
  // dispatch gets a pointer to this flag only for an attempt on the I/O thread. The pointer is
  // both the sign of that mode and the way to ask for a worker.
  bool deferred = false;
  // The one barrier of the request path: whatever a handler throws becomes a logged 500.
  try {
    response = dispatch(request, request_id, operation_id, at_once ? &deferred : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quvo-admin-server: %s failed: %s (%s)\n",
                 operation_id.empty() ? "a request" : operation_id.c_str(), e.what(),
                 request_id.c_str());
    response =
        error_response(make_error(500, "INTERNAL_ERROR", "服务暂时不可用，请稍后重试"), request_id);
  } catch (...) {
    std::fprintf(stderr, "quvo-admin-server: %s failed (%s)\n",
                 operation_id.empty() ? "a request" : operation_id.c_str(), request_id.c_str());
    response =
        error_response(make_error(500, "INTERNAL_ERROR", "服务暂时不可用，请稍后重试"), request_id);
  }
  // A failure on the I/O thread is left to a worker, which reports it as it always does.
  if (at_once && (deferred || response.status >= 500))
    return std::nullopt;
  // A 5xx counts as a busy database when the failure counter rose during the request. The client
  // then gets a reply that invites a retry and not a plain internal error.
  if (response.status >= 500 && busy_failures() != busy_before)
    response = error_response(server_busy(), request_id);
  // The headers are added after the last possible replacement of the response, so whichever reply
  // goes out has them.
  response = finish(std::move(response), request_id);
  if (settings_.access_log) {
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    // The query is left out: it can carry one-time tokens.
    std::fprintf(stderr, "%s %.*s %d %s %.1fms %s\n", request.method.c_str(),
                 static_cast<int>(request.path().size()), request.path().data(), response.status,
                 operation_id.empty() ? "-" : operation_id.c_str(), ms.count(), request_id.c_str());
  }
  return response;
}

ApiResult<bool> AdminApi::encryption_required(Database& db, const std::string& operation_id) {
  // This operation is settled before any lookup, so no stored policy can switch its encryption
  // off.
  if (operation_id == kAlwaysEncryptedOperation)
    return true;
  // A failed read (busy, I/O) must not let a request through in the clear: it is refused,
  // and the client may come back.
  auto unavailable = [&](const std::string& why) {
    (void)internal_failure("reading the encryption policy of " + operation_id + ": " + why);
    ApiError error = make_error(503, "API_ENCRYPTION_POLICY_UNAVAILABLE",
                                "接口加密策略暂时无法读取，请稍后重试");
    error.retry_after_seconds = 1;
    return std::unexpected(error);
  };
  // Every request asks; the answer changes only with a commit.
  std::string key = "encryption policy\n" + operation_id;
  // The remembered number is 1 for required and 0 for not required, as written at the end of this
  // method.
  if (auto kept = db.recall(key))
    return kept->number == 1;
  auto find =
      db.prepare("SELECT encryption_required FROM api_encryption_policies WHERE operation_id = ?1");
  if (!find)
    return unavailable(find.error());
  find->bind(1, operation_id);
  // An operation without a policy row needs no encryption. The error text separates that case from
  // a failed read, which is refused.
  bool required = false;
  if (find->step())
    required = find->int_at(0) == 1;
  else if (!find->error().empty())
    return unavailable(find->error());
  // A negative answer is remembered too, so an operation without a policy does not query each
  // time. Failures return earlier and are never kept.
  db.remember(std::move(key), {nullptr, required ? 1 : 0});
  return required;
}

ApiResult<ApiReply> AdminApi::bootstrap(Database& db) {
  auto list = db.prepare(
      "SELECT operation_id FROM api_encryption_policies WHERE encryption_required = 1 "
      "AND surface = 'admin' ORDER BY operation_id");
  if (!list)
    return std::unexpected(internal_error(list.error()));
  // The set starts with the operation that is always encrypted, so clients learn of it even when
  // no policy row names it. A row that does name it adds no duplicate.
  std::set<std::string> required = {kAlwaysEncryptedOperation};
  while (list->step())
    required.insert(list->text_at(0));
  ApiReply reply;
  reply.data = {{"version", "1"},
                {"algorithm", kCryptoAlgorithm},
                {"kid", encryption_->kid()},
                {"publicKeySpki", encryption_->public_key_spki_base64()},
                {"requiredOperationIds", required}};
  return reply;
}

HttpResponse AdminApi::dispatch(const HttpRequest& request, const std::string& request_id,
                                std::string& operation_id, bool* deferred) {
  // Steps run from cheap to costly, and each refusal returns at once. An open transaction is then
  // dropped without a commit, so its writes are rolled back.
  auto db_or = pool_.connection();
  if (!db_or) {
    std::fprintf(stderr, "quvo-admin-server: %s\n", db_or.error().c_str());
    ApiError error = make_error(503, "DATABASE_UNAVAILABLE", "服务暂时不可用，请稍后重试");
    error.retry_after_seconds = 5;
    return error_response(error, request_id);
  }
  Database& db = **db_or;
  std::string_view path = request.path();
  // HEAD is served wherever GET is; the network layer leaves the body out.
  const std::string method = request.method == "HEAD" ? "GET" : request.method;
  // The empty response is only a placeholder, since respond throws it away once the flag is set.
  auto defer = [&] {
    *deferred = true;
    return HttpResponse{};
  };
  if (deferred != nullptr && (path == kBootstrapPath || file_link_id(path)))
    return defer();

  // Headers and the callback are moved out first, because success_body takes over the rest of the
  // reply. A file body wins over JSON, and a 204 gets neither body nor content type.
  auto json_reply = [&](ApiReply&& reply) {
    HttpResponse response;
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    response.after_reply = std::move(reply.after_reply);
    if (!reply.file_content_type.empty()) {
      response.body = std::move(reply.file_body);
      response.set_header("Content-Type", reply.file_content_type);
    } else if (reply.status != 204) {
      response.body = success_body(std::move(reply), request_id);
      response.set_header("Content-Type", "application/json; charset=utf-8");
    }
    return response;
  };

  if (path == kBootstrapPath) {
    if (method != "GET") {
      return error_response(make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持"), request_id);
    }
    auto reply = bootstrap(db);
    return reply ? json_reply(std::move(*reply)) : error_response(reply.error(), request_id);
  }

  // File links are served before route matching and authorization, because their signature takes
  // the place of a sign-in.
  if (auto served = serve_file_link(db, request, request_id))
    return std::move(*served);

  auto matched = OperationTable::builtin().match(method, path);
  if (!matched) {
    if (matched.error() == RouteMiss::kWrongMethod) {
      return error_response(
          make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持，请确认后端版本与接口地址"),
          request_id);
    }
    return error_response(make_error(404, "ROUTE_NOT_FOUND", "请求的资源不存在"), request_id);
  }
  const RouteMatch& route_match = *matched;
  // This is set as soon as it is known, so respond can name the operation in its log even when a
  // later step throws.
  operation_id = route_match.operation->id;
  auto route_it = routes_.find(operation_id);
  if (route_it == routes_.end()) {
    return error_response(make_error(501, "NOT_IMPLEMENTED", "该接口在本地服务中尚未实现",
                                     {{"operationId", operation_id}}),
                          request_id);
  }
  const RouteSpec& route = route_it->second;
  const Operation& operation = *route_match.operation;

  // The context starts with the body as received and with null JSON. An encrypted request has its
  // body opened below, so later steps must read ctx.body and not request.body.
  RequestContext ctx{request, route_match, db, request_id, request.body, nullptr, std::nullopt, {}};
  // Credentials first: an unknown caller costs no key unwrap and no body parse.
  if (!operation.is_public) {
    // Checked again here: a request without a body was not admitted first, and a session
    // may have ended while the body was read.
    auto actor = authorize(db, request, operation);
    if (!actor)
      return error_response(actor.error(), request_id);
    ctx.actor = *actor;
  }

  // Opening an encrypted request records its id, a write; a body is for the handler to read.
  if (deferred != nullptr && (method != "GET" || !route.at_once ||
                              EncryptionProtocol::is_encrypted(request) || !request.body.empty()))
    return defer();
  std::optional<CryptoContext> crypto;
  // This comes before open_request, so a request that cannot be opened does not have its id
  // recorded.
  if (EncryptionProtocol::is_encrypted(request) && request.body_file) {
    return error_response(
        make_error(400, "API_ENCRYPTION_BODY_UNSUPPORTED", "加密协议 v1 只支持 JSON 请求正文"),
        request_id);
  }
  if (EncryptionProtocol::is_encrypted(request)) {
    // The returned context is kept because the reply must be sealed for this same exchange.
    auto opened = encryption_->open_request(db, request, operation_id, ctx.body);
    if (!opened)
      return error_response(opened.error(), request_id);
    crypto = std::move(*opened);
  } else {
    // The policy matters only for requests in the clear. An encrypted one is accepted for any
    // operation, whether or not its policy asks for encryption.
    auto required = encryption_required(db, operation_id);
    if (!required)
      return error_response(required.error(), request_id);
    if (*required) {
      return error_response(make_error(426, "API_ENCRYPTION_REQUIRED", "接口需要启用加密协议",
                                       {{"operationId", operation_id}}),
                            request_id);
    }
  }

  // The quick path ends here, before parsing and idempotency, because it holds only plain GET
  // requests without a body. A handler that returns nothing asks for a worker.
  if (deferred != nullptr) {
    auto reply = route.at_once(ctx);
    if (!reply)
      return defer();
    return json_reply(std::move(*reply));
  }

  // Uploads are read by their handler, through the multipart reader.
  bool multipart =
      to_lower(request.header("content-type").value_or("")).starts_with("multipart/form-data");
  // A blank body is not an error and leaves the JSON null, so the handler decides whether it needs
  // fields.
  if (!multipart && !trim(ctx.body).empty()) {
    auto parsed = parse_json_input(ctx.body);
    if (!parsed) {
      if (parsed.error() == JsonInputError::kTooDeep) {
        return error_response(
            validation_error("请求正文嵌套层级过深", {}, {{"maxDepth", kMaxJsonDepth}}),
            request_id);
      }
      return error_response(make_error(400, "INVALID_JSON", "请求正文不是有效的 JSON"), request_id);
    }
    ctx.json = std::move(*parsed);
  }

  // Writes with a key run once per key, actor and operation.
  std::optional<std::string> idempotency_key;
  // A keyed command, its effect and its record commit in one transaction, so a crash keeps
  // both or neither, and a repeat waits for the first and then replays it.
  std::optional<Transaction> command_tx;
  // The actor is part of the claim, so two users may use the same key without meeting. User 5
  // becomes admin:5, while all callers without a sign-in share one name.
  std::string actor_name = ctx.actor ? "admin:" + std::to_string(ctx.actor->user_id) : "anonymous";
  if (method != "GET" && route.replayable) {
    if (auto key = request.header("idempotency-key")) {
      std::string trimmed = trim(*key);
      if (trimmed.empty() || trimmed.size() > kMaxIdempotencyKey) {
        return error_response(
            validation_error("Idempotency-Key 必须是 1-200 个字符", {"Idempotency-Key"}),
            request_id);
      }
      std::string changed_body;
      // The fingerprint covers method, full target with its query, and body. The same key sent
      // with another query therefore counts as a different request.
      std::string fingerprint = crypto::hex(crypto::hmac_sha256(
          fingerprint_key_,
          {request.method, " ", request.target, "\n", fingerprinted_body(ctx, changed_body)}));
      // The transaction opens before the claim, so the claim belongs to it and disappears with it
      // if the command fails.
      command_tx.emplace(db);
      if (!command_tx->began())
        return error_response(internal_error(command_tx->error()), request_id);
      auto claim = idempotency_.claim(db, actor_name, operation_id, trimmed, fingerprint);
      if (!claim)
        return error_response(claim.error(), request_id);
      switch (claim->state) {
        case IdempotencyState::kStarted:
          // Only a fresh claim sets the key, and the key is what later makes this request record
          // its reply. The other states answer from here and never run the handler.
          idempotency_key = trimmed;
          break;
        case IdempotencyState::kBodyMismatch:
          return error_response(make_error(409, "IDEMPOTENCY_KEY_REUSED",
                                           "该幂等键已用于内容不同的请求，请刷新后重试"),
                                request_id);
        case IdempotencyState::kInProgress: {
          ApiError busy =
              make_error(409, "IDEMPOTENCY_IN_PROGRESS", "相同的请求正在处理中，请稍后查看结果");
          busy.retry_after_seconds = 1;
          return error_response(busy, request_id);
        }
        case IdempotencyState::kReplay: {
          HttpResponse replay;
          replay.status = claim->reply.status;
          replay.body = claim->reply.body;
          // The stored envelope names the first request; this reply answers this one.
          if (auto stored = parse_json_input(replay.body); stored && stored->is_object()) {
            (*stored)["requestId"] = request_id;
            replay.body = json_text(*stored);
          }
          replay.set_header("Content-Type", "application/json; charset=utf-8");
          replay.set_header("Idempotent-Replayed", "true");
          // Replies are stored unsealed, so a replay is sealed anew for the request now asking,
          // which has a crypto context of its own.
          if (crypto && replay.status >= 200 && replay.status < 300 && replay.status != 204) {
            encryption_->seal_response(*crypto, replay);
          }
          return replay;
        }
      }
    }
  }

  std::optional<ApiResult<ApiReply>> result;
  {
    // A refused command leaves nothing behind, even when it wrote before refusing.
    std::optional<Transaction> step;
    // This inner transaction lies within the command's own. Dropping it undoes what the handler
    // wrote but keeps the claim, so a refusal can still be recorded and replayed. Without a key
    // there is no outer transaction to protect.
    if (command_tx) {
      step.emplace(db);
      if (!step->began())
        return error_response(internal_error(step->error()), request_id);
    }
    result = route.handler(ctx);
    // Only successful writes that owe an audit entry are checked. A problem turns the success into
    // an error, and a keyed command then has its writes undone as well.
    if (*result && settings_.verify_audit && method != "GET" && !operation.audit_exempt) {
      if (auto problem = audit_entry_problem(db, request_id); !problem || !problem->empty()) {
        result = std::unexpected(internal_error(
            operation_id + (problem ? *problem : " audit check: " + problem.error())));
      }
    }
    // The commit must happen inside this block, because leaving the block with the step
    // uncommitted rolls it back.
    if (*result && step) {
      if (auto r = step->commit(); !r)
        return error_response(internal_error("committing " + operation_id + ": " + r.error()),
                              request_id);
    }
  }
  // This runs after the refused step has been undone, so what it writes survives the refusal. It
  // gets a transaction of its own, within the command's one when there is a key.
  if (!*result && ctx.kept_on_refusal) {
    Transaction kept(db);
    auto written = kept.began() ? ctx.kept_on_refusal(db) : std::unexpected(kept.error());
    if (written)
      written = kept.commit();
    if (!written)
      return error_response(internal_error(operation_id + " refusal: " + written.error()),
                            request_id);
  }
  HttpResponse response =
      *result ? json_reply(std::move(**result)) : error_response(result->error(), request_id);
  if (idempotency_key) {
    // A settled answer is kept for repeats, even a refusal: a 422 is replayed as the same 422. A
    // 503 or 429 describes a passing state, so the retry has to run again.
    bool replayable = response.status < 500 && response.status != 429;
    if (!replayable) {
      // Rolling the command back also drops its claim, so a retry runs afresh.
      command_tx.reset();
    } else {
      // The reply is recorded before it is sealed below, because a sealed body would be of no use
      // to a later request.
      auto kept = idempotency_.complete(db, actor_name, operation_id, *idempotency_key,
                                        {response.status, response.body});
      if (!kept) {
        (void)internal_failure("idempotency complete: " + kept.error());
        // A claim left running would answer every retry IN_PROGRESS until it goes stale.
        if (auto r = idempotency_.release(db, actor_name, operation_id, *idempotency_key); !r)
          return error_response(internal_error("idempotency release: " + r.error()), request_id);
      }
      // Effect and recorded reply become durable together here. If this fails, the client gets an
      // error and not the reply prepared above.
      if (auto r = command_tx->commit(); !r)
        return error_response(internal_error("committing " + operation_id + ": " + r.error()),
                              request_id);
    }
  }
  // Only successful replies with a body are sealed. Errors go out in the clear, and a 204 has
  // nothing to seal.
  if (crypto && response.status >= 200 && response.status < 300 && response.status != 204) {
    encryption_->seal_response(*crypto, response);
  }
  // A large parsed body (a whole tree) takes a while to free: that happens after the reply.
  if (ctx.json.is_structured() && !ctx.json.empty()) {
    // The document is moved into shared ownership held by the callback, so it lives until the
    // callback is dropped. A callback the handler had already set is carried along and still runs.
    auto parsed = std::make_shared<nlohmann::json>(std::move(ctx.json));
    response.after_reply = [parsed, then = std::move(response.after_reply)] {
      if (then)
        then();
    };
  }
  return response;
}

// An empty result means that the path is not a file link and dispatch should go on. Any other
// outcome, errors included, is the final answer.
std::optional<HttpResponse> AdminApi::serve_file_link(Database& db, const HttpRequest& request,
                                                      const std::string& request_id) {
  auto link_id = file_link_id(request.path());
  if (!link_id)
    return std::nullopt;
  std::string_view id = *link_id;
  if (request.method != "GET" && request.method != "HEAD") {
    return error_response(make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持"), request_id);
  }
  // The signature is checked before the file is looked up, so a caller without a valid link does
  // not learn whether an id exists. Missing parameters are passed as empty text, and the time is
  // in seconds, as when the link was signed.
  auto link = files_.check_link(id, query_parameter(request.query(), "expires").value_or(""),
                                query_parameter(request.query(), "signature").value_or(""),
                                now_millis() / 1000);
  if (!link)
    return error_response(link.error(), request_id);
  auto file = files_.find(db, id);
  if (!file)
    return error_response(file.error(), request_id);
  HttpResponse response;
  bool media = file->mime_type.starts_with("image/") || file->mime_type.starts_with("video/");
  response.set_header("Content-Type", file->mime_type);
  response.set_header("Content-Disposition", content_disposition(file->file_name, media));
  response.set_header("Accept-Ranges", "bytes");
  // The outcome depends on the file's size, so the file record has to be found first.
  ByteRange range = parse_range(request.header("range"), file->size);
  switch (range.kind) {
    case ByteRange::kWhole: {
      auto bytes = files_.read(*file);
      if (!bytes)
        return error_response(bytes.error(), request_id);
      response.body = std::move(*bytes);
      break;
    }
    case ByteRange::kPartial: {
      // A player asks for a large video in parts: only the part is read.
      auto part = files_.read_range(*file, range.first, range.last);
      if (!part)
        return error_response(part.error(), request_id);
      // Both ends are inclusive: first 100 and last 199 of a 1,000-byte file give bytes
      // 100-199/1000, which is a hundred bytes.
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" +
                                               std::to_string(file->size));
      response.body = std::move(*part);
      break;
    }
    case ByteRange::kUnsatisfiable: {
      HttpResponse refused = error_response(
          make_error(416, "RANGE_NOT_SATISFIABLE", "请求的文件范围无效"), request_id);
      // The star stands for no range, and the size after it lets the client ask again within
      // bounds.
      refused.set_header("Content-Range", "bytes */" + std::to_string(file->size));
      return refused;
    }
  }
  return response;
}

// Routes are added while the server object is being built. A misspelt or doubled operation id
// therefore stops the program at start and not at the first request for it.
void AdminApi::add_route(std::string_view operation_id, RouteSpec route) {
  std::string id(operation_id);
  if (OperationTable::builtin().find(id) == nullptr || routes_.contains(id)) {
    std::fprintf(stderr, "quvo-admin-server: route for unknown or taken operation %s\n",
                 id.c_str());
    std::abort();
  }
  routes_.emplace(std::move(id), std::move(route));
}

void AdminApi::register_routes() {
  // This small adapter lets the modules add routes through the registry interface without access
  // to the rest of AdminApi.
  struct Registry final : RouteRegistry {
    explicit Registry(AdminApi& api) : api(api) {}
    void add(std::string_view operation_id, RouteSpec route) override {
      api.add_route(operation_id, std::move(route));
    }
    AdminApi& api;
  } registry(*this);
  // The constructor calls this from its body, when the members handed over here have already been
  // initialised.
  ModuleServices services{auth_, files_, events_, pool_, settings_.data_dir};
  for (const auto& module : domain_modules()) {
    // A module that serves no operations leaves this pointer null and is skipped.
    if (module.register_routes != nullptr)
      module.register_routes(registry, services);
  }
}

}  // namespace quvo::server
