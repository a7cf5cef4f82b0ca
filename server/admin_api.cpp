#include "admin_api.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "audit.h"
#include "configuration/dictionary_cache.h"
#include "crypto.h"
#include "json_input.h"
#include "private_file.h"
#include "request_reader.h"
#include "schema.h"
#include "versions.h"

namespace quvo::server {
namespace {

constexpr const char* kRefreshCookie = "quvo_admin_refresh";
constexpr const char* kBootstrapPath = "/admin/api-encryption/v1/bootstrap";
constexpr size_t kMaxIdempotencyKey = 200;
// The public writes carry a few short fields.
constexpr size_t kAnonymousBodyBytes = 64 * 1024;

ApiError internal_error(const std::string& what) {
  return internal_failure(what);
}

ApiReply data_reply(nlohmann::json data) {
  ApiReply reply;
  reply.data = std::move(data);
  return reply;
}

ApiError validation_error(std::string message, nlohmann::json details = nullptr) {
  return make_error(400, "VALIDATION_ERROR", std::move(message), std::move(details));
}

std::optional<std::string> cookie_value(const HttpRequest& request, std::string_view name) {
  for (const auto& [header, value] : request.headers) {
    if (header != "cookie")
      continue;
    std::string_view rest(value);
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq != std::string::npos && pair.substr(0, eq) == name) {
        return pair.substr(eq + 1);
      }
    }
  }
  return std::nullopt;
}

std::string refresh_cookie(const std::string& token, int64_t max_age, bool secure) {
  std::string cookie =
      std::string(kRefreshCookie) + "=" + token + "; Path=/admin; HttpOnly; SameSite=Strict";
  if (secure)
    cookie += "; Secure";
  if (max_age > 0)
    cookie += "; Max-Age=" + std::to_string(max_age);
  return cookie;
}

std::string cleared_cookie(bool secure) {
  std::string cookie = std::string(kRefreshCookie) + "=; Path=/admin; HttpOnly; SameSite=Strict";
  if (secure)
    cookie += "; Secure";
  return cookie + "; Max-Age=0";
}

// Longest accepted text per field, in UTF-8 bytes, checked before anything keeps or hashes it.
size_t max_text_bytes(std::string_view name) {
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
  return 16 * 1024;
}

// Reads an optional text member; a member of another type is a validation error.
ApiResult<std::optional<std::string>> text_member(const nlohmann::json& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || body[name].is_null()) {
    return std::optional<std::string>();
  }
  if (!body[name].is_string()) {
    return std::unexpected(
        validation_error(std::string("字段 ") + name + " 必须是文本", {{"field", name}}));
  }
  const auto& text = body[name].get_ref<const std::string&>();
  size_t limit = max_text_bytes(name);
  if (text.size() > limit) {
    return std::unexpected(validation_error(std::string("字段 ") + name + " 过长",
                                            {{"field", name}, {"maxBytes", limit}}));
  }
  return std::optional(text);
}

ApiResult<std::string> required_text(const nlohmann::json& body, const char* name) {
  auto value = text_member(body, name);
  if (!value)
    return std::unexpected(value.error());
  if (!*value || trim(**value).empty()) {
    return std::unexpected(
        validation_error(std::string("缺少必填字段 ") + name, {{"field", name}}));
  }
  return **value;
}

bool bool_member(const nlohmann::json& body, const char* name) {
  return body.is_object() && body.contains(name) && body[name].is_boolean() &&
         body[name].get<bool>();
}

std::optional<std::string> optional_name(const std::optional<std::string>& value) {
  if (!value)
    return std::nullopt;
  std::string trimmed = trim(*value);
  if (trimmed.empty())
    return std::nullopt;
  return trimmed;
}

// The file id of a signed file link's path, /esports/v1/files/<id>/content.
std::optional<std::string_view> file_link_id(std::string_view path) {
  constexpr std::string_view kPrefix = "/esports/v1/files/", kSuffix = "/content";
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) ||
      path.size() <= kPrefix.size() + kSuffix.size())
    return std::nullopt;
  return path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
}

}  // namespace

std::span<const TodoCount> dashboard_todo_counts() {
  static const TodoCount counts[] = {
      {"pendingQuotes",
       {"quote.manage"},
       "SELECT COUNT(*) FROM orders WHERE status = 'PENDING_QUOTE'"},
      {"pendingDispatch",
       {"assignment.manage"},
       "SELECT COUNT(*) FROM orders WHERE status = 'PENDING_ASSIGNMENT'"},
      {"progressRisks",
       {"order.monitor"},
       "SELECT COUNT(*) FROM orders WHERE progress_risk = 1 AND status IN "
       "('WAITING_START', 'IN_PROGRESS')"},
      {"pendingCompletions",
       {"order.read"},
       "SELECT COUNT(*) FROM orders WHERE status = 'PLATFORM_REVIEW'"},
      {"activeAfterSales",
       {"after-sale.read", "after-sale.manage"},
       "SELECT COUNT(*) FROM after_sales_cases WHERE status NOT IN ('CLOSED', 'RESOLVED')"},
      {"frozenServiceProviderSettlements",
       {"settlement.read"},
       "SELECT COUNT(*) FROM settlements WHERE kind = 'SERVICE_PROVIDER' AND status = "
       "'FROZEN'"},
      {"frozenReferralCommissions",
       {"settlement.read", "referral.read"},
       "SELECT COUNT(*) FROM settlements WHERE kind = 'REFERRAL' AND status = 'FROZEN'"},
      {"deadOutboxEvents",
       {"system.manage"},
       "SELECT COUNT(*) FROM outbox_events WHERE status = 'DEAD'"},
  };
  return counts;
}

std::expected<std::unique_ptr<AdminApi>, std::string> AdminApi::open(AdminApiSettings settings) {
  auto encryption =
      EncryptionProtocol::open(settings.data_dir, settings.crypto_timestamp_window_ms);
  if (!encryption)
    return std::unexpected(encryption.error());
  std::string key_path = settings.data_dir + "/idempotency-fingerprint-key";
  std::string fingerprint_key;
  if (file_exists(key_path)) {
    auto stored = read_file(key_path);
    if (!stored)
      return std::unexpected(stored.error());
    fingerprint_key = trim(*stored);
  } else {
    fingerprint_key = crypto::hex(crypto::random_bytes(32));
    if (auto r = write_private_file(key_path, fingerprint_key + "\n"); !r)
      return std::unexpected(r.error());
  }
  if (fingerprint_key.size() < 32)
    return std::unexpected(key_path + " holds no usable key");
  auto files = FileStore::open(settings.data_dir);
  if (!files)
    return std::unexpected(files.error());
  std::unique_ptr<AdminApi> api(
      new AdminApi(std::move(settings), std::move(*encryption), std::move(*files)));
  api->fingerprint_key_ = std::move(fingerprint_key);
  auto db = api->pool_.connection();
  if (!db)
    return std::unexpected(db.error());
  if (auto r = create_schema(**db); !r)
    return std::unexpected("creating the schema: " + r.error());
  if (auto r = FileStore::create_schema(**db); !r)
    return std::unexpected("creating the file schema: " + r.error());
  for (const auto& module : domain_modules()) {
    if (module.create_schema == nullptr)
      continue;
    if (auto r = module.create_schema(**db); !r)
      return std::unexpected("creating the " + std::string(module.name) + " schema: " + r.error());
  }
  if (auto r = seed_base_records(**db); !r)
    return std::unexpected("seeding: " + r.error());
  // Claims of requests that were running when the server stopped can never finish.
  if (auto r = (*db)->exec("DELETE FROM idempotency_records WHERE state = 'running'"); !r)
    return std::unexpected("clearing unfinished requests: " + r.error());
  if (auto r = api->idempotency_.prune(**db); !r)
    return std::unexpected("pruning idempotency records: " + r.error());
  return api;
}

AdminApi::AdminApi(AdminApiSettings settings, std::unique_ptr<EncryptionProtocol> encryption,
                   FileStore files)
    : settings_(std::move(settings)),
      encryption_(std::move(encryption)),
      files_(std::move(files)),
      pool_(settings_.data_dir + "/quvo-admin.sqlite3"),
      auth_(AuthSettings{.access_token_ttl_ms = settings_.access_token_ttl_ms,
                         .mail_dir = settings_.data_dir + "/mail"}) {
  register_routes();
}

HttpResponse AdminApi::error_response(const ApiError& error, const std::string& request_id) {
  HttpResponse response;
  response.status = error.status;
  response.body = json_text(error_envelope(error, request_id));
  response.set_header("Content-Type", "application/json; charset=utf-8");
  if (error.retry_after_seconds > 0) {
    response.set_header("Retry-After", std::to_string(error.retry_after_seconds));
  }
  return response;
}

HttpResponse AdminApi::finish(HttpResponse response, const std::string& request_id) {
  response.set_header("Date", http_date_now());
  response.set_header("X-Request-Id", request_id);
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Content-Type-Options", "nosniff");
  if ((response.status == 429 || response.status == 503) && !response.header("Retry-After")) {
    response.set_header("Retry-After", "1");
  }
  return response;
}

HttpResponse AdminApi::transport_error(int status, const std::string& code,
                                       const std::string& message) {
  std::string request_id = crypto::uuid_v4();
  return finish(error_response(make_error(status, code, message), request_id), request_id);
}

RequestPlan AdminApi::plan(const HttpRequest& head) {
  RequestPlan plan;
  auto refuse = [&](const ApiError& error) {
    std::string request_id = crypto::uuid_v4();
    plan.refusal = finish(error_response(error, request_id), request_id);
    if (settings_.access_log) {
      std::fprintf(stderr, "%s %.*s %d - refused before the body %s\n", head.method.c_str(),
                   static_cast<int>(head.path().size()), head.path().data(), error.status,
                   request_id.c_str());
    }
    return plan;
  };
  std::string_view path = head.path();
  std::string method = head.method == "HEAD" ? "GET" : head.method;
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
  if (route == routes_.end()) {
    return refuse(make_error(501, "NOT_IMPLEMENTED", "该接口在本地服务中尚未实现",
                             {{"operationId", matched->operation->id}}));
  }
  if (!matched->operation->is_public) {
    plan.admit_before_body = true;
  } else if (method != "GET") {
    // Anyone may call these, so they get their own workers and a small body.
    plan.lane = Lane::kAnonymous;
    plan.body_limit = kAnonymousBodyBytes;
  }
  return plan;
}

std::optional<HttpResponse> AdminApi::admit(const HttpRequest& head) {
  std::string request_id = crypto::uuid_v4();
  auto db = pool_.connection();
  if (!db) {
    std::fprintf(stderr, "quvo-admin-server: %s\n", db.error().c_str());
    ApiError error = make_error(503, "DATABASE_UNAVAILABLE", "服务暂时不可用，请稍后重试");
    error.retry_after_seconds = 5;
    return finish(error_response(error, request_id), request_id);
  }
  auto actor = auth_.authenticate(**db, head.header("authorization").value_or(""));
  if (actor)
    return std::nullopt;
  return finish(error_response(actor.error(), request_id), request_id);
}

HttpResponse AdminApi::handle(const HttpRequest& request) {
  auto started = std::chrono::steady_clock::now();
  std::string request_id = crypto::uuid_v4();
  std::string operation_id;
  HttpResponse response;
  // The one barrier of the request path: whatever a handler throws becomes a logged 500.
  try {
    response = dispatch(request, request_id, operation_id);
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
  if (operation_id == kAlwaysEncryptedOperation)
    return true;
  auto find =
      db.prepare("SELECT encryption_required FROM api_encryption_policies WHERE operation_id = ?1");
  if (!find)
    return std::unexpected(internal_error(find.error()));
  find->bind(1, operation_id);
  if (find->step())
    return find->int_at(0) == 1;
  // A failed read must not let a request through in the clear.
  if (!find->error().empty())
    return std::unexpected(internal_error(find->error()));
  return false;
}

ApiResult<ApiReply> AdminApi::bootstrap(Database& db) {
  auto list = db.prepare(
      "SELECT operation_id FROM api_encryption_policies WHERE encryption_required = 1 "
      "ORDER BY operation_id");
  if (!list)
    return std::unexpected(internal_error(list.error()));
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
                                std::string& operation_id) {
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

  auto json_reply = [&](ApiReply&& reply) {
    HttpResponse response;
    response.status = reply.status;
    response.headers = std::move(reply.headers);
    response.after_reply = std::move(reply.after_reply);
    if (reply.status != 204) {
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
  operation_id = route_match.operation->id;
  auto route_it = routes_.find(operation_id);
  if (route_it == routes_.end()) {
    return error_response(make_error(501, "NOT_IMPLEMENTED", "该接口在本地服务中尚未实现",
                                     {{"operationId", operation_id}}),
                          request_id);
  }
  const RouteSpec& route = route_it->second;
  const Operation& operation = *route_match.operation;

  RequestContext ctx{request, route_match, db, request_id, request.body, nullptr, std::nullopt};
  // Credentials first: an unknown caller costs no key unwrap and no body parse.
  if (!operation.is_public) {
    auto actor = auth_.authenticate(db, request.header("authorization").value_or(""));
    if (!actor)
      return error_response(actor.error(), request_id);
    ctx.actor = *actor;
    if (!operation.permissions.empty()) {
      auto granted = auth_.permissions(db, actor->user_id);
      if (!granted)
        return error_response(granted.error(), request_id);
      bool allowed = false;
      for (const auto& code : *granted) {
        for (const auto& wanted : operation.permissions) {
          allowed |= code == "*" || code == wanted;
        }
      }
      if (!allowed) {
        return error_response(make_error(403, "FORBIDDEN", "当前账号没有操作权限",
                                         {{"requiredPermissions", operation.permissions}}),
                              request_id);
      }
    }
  }

  std::optional<CryptoContext> crypto;
  if (EncryptionProtocol::is_encrypted(request)) {
    auto opened = encryption_->open_request(db, request, operation_id, ctx.body);
    if (!opened)
      return error_response(opened.error(), request_id);
    crypto = std::move(*opened);
  } else {
    auto required = encryption_required(db, operation_id);
    if (!required)
      return error_response(required.error(), request_id);
    if (*required) {
      return error_response(make_error(426, "API_ENCRYPTION_REQUIRED", "接口需要启用加密协议",
                                       {{"operationId", operation_id}}),
                            request_id);
    }
  }

  // Uploads are read by their handler, through the multipart reader.
  bool multipart =
      to_lower(request.header("content-type").value_or("")).starts_with("multipart/form-data");
  if (!multipart && !trim(ctx.body).empty()) {
    auto parsed = parse_json_input(ctx.body);
    if (!parsed) {
      if (parsed.error() == JsonInputError::kTooDeep) {
        return error_response(
            validation_error("请求正文嵌套层级过深", {{"maxDepth", kMaxJsonDepth}}), request_id);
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
  std::string actor_name = ctx.actor ? "admin:" + std::to_string(ctx.actor->user_id) : "anonymous";
  if (method != "GET" && route.replayable) {
    if (auto key = request.header("idempotency-key")) {
      std::string trimmed = trim(*key);
      if (trimmed.empty() || trimmed.size() > kMaxIdempotencyKey) {
        return error_response(
            validation_error("Idempotency-Key 必须是 1-200 个字符", {{"field", "Idempotency-Key"}}),
            request_id);
      }
      std::string fingerprint = crypto::hex(crypto::hmac_sha256(
          fingerprint_key_, request.method + " " + request.target + "\n" + ctx.body));
      command_tx.emplace(db);
      if (!command_tx->began())
        return error_response(internal_error(command_tx->error()), request_id);
      auto claim = idempotency_.claim(db, actor_name, operation_id, trimmed, fingerprint);
      if (!claim)
        return error_response(claim.error(), request_id);
      switch (claim->state) {
        case IdempotencyState::kStarted:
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
    if (command_tx) {
      step.emplace(db);
      if (!step->began())
        return error_response(internal_error(step->error()), request_id);
    }
    result = route.handler(ctx);
    if (*result && step) {
      if (auto r = step->commit(); !r)
        return error_response(internal_error("committing " + operation_id + ": " + r.error()),
                              request_id);
    }
  }
  HttpResponse response =
      *result ? json_reply(std::move(**result)) : error_response(result->error(), request_id);
  if (idempotency_key) {
    bool replayable = response.status < 500 && response.status != 429;
    if (!replayable) {
      // Rolling the command back also drops its claim, so a retry runs afresh.
      command_tx.reset();
    } else {
      auto kept = idempotency_.complete(db, actor_name, operation_id, *idempotency_key,
                                        {response.status, response.body});
      if (!kept) {
        (void)internal_failure("idempotency complete: " + kept.error());
        // A claim left running would answer every retry IN_PROGRESS until it goes stale.
        if (auto r = idempotency_.release(db, actor_name, operation_id, *idempotency_key); !r)
          return error_response(internal_error("idempotency release: " + r.error()), request_id);
      }
      if (auto r = command_tx->commit(); !r)
        return error_response(internal_error("committing " + operation_id + ": " + r.error()),
                              request_id);
    }
  }
  if (crypto && response.status >= 200 && response.status < 300 && response.status != 204) {
    encryption_->seal_response(*crypto, response);
  }
  return response;
}

std::optional<HttpResponse> AdminApi::serve_file_link(Database& db, const HttpRequest& request,
                                                      const std::string& request_id) {
  auto link_id = file_link_id(request.path());
  if (!link_id)
    return std::nullopt;
  std::string_view id = *link_id;
  if (request.method != "GET" && request.method != "HEAD") {
    return error_response(make_error(405, "METHOD_NOT_ALLOWED", "请求方法不受支持"), request_id);
  }
  auto link = files_.check_link(id, query_parameter(request.query(), "expires").value_or(""),
                                query_parameter(request.query(), "signature").value_or(""),
                                now_millis() / 1000);
  if (!link)
    return error_response(link.error(), request_id);
  auto file = files_.find(db, id);
  if (!file)
    return error_response(file.error(), request_id);
  auto bytes = files_.read(*file);
  if (!bytes)
    return error_response(bytes.error(), request_id);
  HttpResponse response;
  bool media = file->mime_type.starts_with("image/") || file->mime_type.starts_with("video/");
  response.set_header("Content-Type", file->mime_type);
  response.set_header("Content-Disposition", content_disposition(file->file_name, media));
  response.set_header("Accept-Ranges", "bytes");
  ByteRange range = parse_range(request.header("range"), file->size);
  switch (range.kind) {
    case ByteRange::kWhole:
      response.body = std::move(*bytes);
      break;
    case ByteRange::kPartial:
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                               std::to_string(range.last) + "/" +
                                               std::to_string(file->size));
      response.body = bytes->substr(static_cast<size_t>(range.first),
                                    static_cast<size_t>(range.last - range.first + 1));
      break;
    case ByteRange::kUnsatisfiable: {
      HttpResponse refused = error_response(
          make_error(416, "RANGE_NOT_SATISFIABLE", "请求的文件范围无效"), request_id);
      refused.set_header("Content-Range", "bytes */" + std::to_string(file->size));
      return refused;
    }
  }
  return response;
}

ApiResult<ApiReply> AdminApi::session_reply(RequestContext& ctx, const IssuedSession& issued) {
  auto user = auth_.user_json(ctx.db, issued.user_id);
  if (!user)
    return std::unexpected(user.error());
  ApiReply reply;
  reply.data = {{"token", issued.access_token}, {"user", *user}};
  reply.headers.emplace_back(
      "Set-Cookie",
      refresh_cookie(issued.refresh_token, issued.cookie_max_age_seconds, ctx.http.secure));
  return reply;
}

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
  auto add = [this](const char* id, RouteSpec route) { add_route(id, std::move(route)); };
  struct Registry final : RouteRegistry {
    explicit Registry(AdminApi& api) : api(api) {}
    void add(std::string_view operation_id, RouteSpec route) override {
      api.add_route(operation_id, std::move(route));
    }
    AdminApi& api;
  } registry(*this);
  ModuleServices services{auth_, files_, events_};
  for (const auto& module : domain_modules()) {
    if (module.register_routes != nullptr)
      module.register_routes(registry, services);
  }

  add("strapi_get_health", {[](RequestContext&) -> ApiResult<ApiReply> {
        return data_reply({{"status", "ok"}, {"time", iso_time(now_millis())}});
      }});

  add("admin_post_admin_login",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         auto email = text_member(ctx.json, "email");
         auto password = text_member(ctx.json, "password");
         auto device = text_member(ctx.json, "deviceId");
         for (const auto* field : {&email, &password, &device}) {
           if (!*field)
             return std::unexpected(field->error());
         }
         LoginInput input{email->value_or(""), password->value_or(""), device->value_or(""),
                          bool_member(ctx.json, "rememberMe"), ctx.http.remote_address};
         auto issued = auth_.login(ctx.db, input);
         if (!issued)
           return std::unexpected(issued.error());
         return session_reply(ctx, *issued);
       },
       false});

  add("admin_post_admin_access_token",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         auto cookie = cookie_value(ctx.http, kRefreshCookie);
         auto issued = auth_.refresh(ctx.db, cookie.value_or(""));
         if (!issued)
           return std::unexpected(issued.error());
         ApiReply reply;
         reply.data = {{"token", issued->access_token}};
         reply.headers.emplace_back(
             "Set-Cookie", refresh_cookie(issued->refresh_token, issued->cookie_max_age_seconds,
                                          ctx.http.secure));
         return reply;
       },
       false});

  add("admin_get_admin_users_me", {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
        auto user = auth_.user_json(ctx.db, ctx.actor->user_id);
        if (!user)
          return std::unexpected(user.error());
        return data_reply(*user);
      }});

  add("admin_post_admin_logout",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         // A session that could not be ended must not be reported as ended.
         if (auto r = auth_.logout(ctx.db, ctx.http.header("authorization").value_or(""),
                                   cookie_value(ctx.http, kRefreshCookie));
             !r)
           return std::unexpected(r.error());
         ApiReply reply;
         reply.data = {{"loggedOut", true}};
         reply.headers.emplace_back("Set-Cookie", cleared_cookie(ctx.http.secure));
         return reply;
       },
       false});

  add("admin_get_admin_registration_info", {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
        auto token = query_parameter(ctx.http.query(), "registrationToken");
        auto info = auth_.registration_info(ctx.db, trim(token.value_or("")));
        if (!info)
          return std::unexpected(info.error());
        return data_reply(*info);
      }});

  add("admin_post_admin_register_admin",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         auto email = required_text(ctx.json, "email");
         auto firstname = required_text(ctx.json, "firstname");
         auto lastname = text_member(ctx.json, "lastname");
         auto password = required_text(ctx.json, "password");
         auto device = text_member(ctx.json, "deviceId");
         for (const auto* r : {&email, &firstname, &password}) {
           if (!*r)
             return std::unexpected(r->error());
         }
         if (!lastname)
           return std::unexpected(lastname.error());
         if (!device)
           return std::unexpected(device.error());
         auto issued = auth_.register_first_admin(
             ctx.db, *email, trim(*firstname), optional_name(*lastname), *password,
             device->value_or(""), bool_member(ctx.json, "rememberMe"));
         if (!issued)
           return std::unexpected(issued.error());
         return session_reply(ctx, *issued);
       },
       false});

  add("admin_post_admin_register",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         auto token = required_text(ctx.json, "registrationToken");
         if (!token)
           return std::unexpected(token.error());
         if (!ctx.json.contains("userInfo") || !ctx.json["userInfo"].is_object()) {
           return std::unexpected(
               validation_error("缺少必填字段 userInfo", {{"field", "userInfo"}}));
         }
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
         auto issued = auth_.register_invitation(
             ctx.db, trim(*token), trim(*firstname), optional_name(*lastname), *password,
             device->value_or(""), bool_member(ctx.json, "rememberMe"));
         if (!issued)
           return std::unexpected(issued.error());
         return session_reply(ctx, *issued);
       },
       false});

  add("admin_post_admin_forgot_password",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         auto email = required_text(ctx.json, "email");
         if (!email)
           return std::unexpected(email.error());
         if (auto r = auth_.forgot_password(*email, ctx.http.remote_address); !r)
           return std::unexpected(r.error());
         ApiReply reply = data_reply({{"accepted", true}});
         // Looking the account up after the reply keeps known and unknown addresses alike.
         reply.after_reply = [this, email = *email] {
           auto db = pool_.connection();
           if (!db) {
             (void)internal_failure(db.error());
             return;
           }
           (void)auth_.send_reset(**db, email);
         };
         return reply;
       },
       false});

  add("admin_post_admin_reset_password",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
         auto token = required_text(ctx.json, "resetPasswordToken");
         auto password = required_text(ctx.json, "password");
         if (!token)
           return std::unexpected(token.error());
         if (!password)
           return std::unexpected(password.error());
         if (auto r = auth_.reset_password(ctx.db, trim(*token), *password); !r)
           return std::unexpected(r.error());
         return data_reply({{"passwordReset", true}});
       },
       false});

  add("admin_get_admin_esports_v1_operators_me_permissions",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
        auto codes = auth_.permissions(ctx.db, ctx.actor->user_id);
        if (!codes)
          return std::unexpected(codes.error());
        return data_reply({{"permissions", *codes}});
      }});

  auto cache = std::make_shared<configuration::DictionaryReplyCache>();
  add("admin_get_admin_business_semantics_v1_dictionaries",
      {[cache](RequestContext& ctx) -> ApiResult<ApiReply> {
        std::string raw = query_parameter(ctx.http.query(), "codes").value_or("");
        std::vector<std::string> codes;
        std::set<std::string> unique;
        size_t pos = 0;
        while (pos <= raw.size()) {
          size_t comma = raw.find(',', pos);
          std::string code =
              trim(raw.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
          for (auto& c : code)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          if (!code.empty() && unique.insert(code).second)
            codes.push_back(code);
          if (comma == std::string::npos)
            break;
          pos = comma + 1;
        }
        if (codes.empty()) {
          return std::unexpected(validation_error("请指定要读取的字典编码", {{"field", "codes"}}));
        }
        // Codes are echoed in DICTIONARY_NOT_FOUND, so only their own alphabet gets that far.
        for (const auto& code : codes) {
          bool plain = code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                       });
          if (!plain) {
            return std::unexpected(
                validation_error("字典编码只能包含大写字母、数字和下划线，且不超过 64 个字符",
                                 {{"field", "codes"}}));
          }
        }
        if (codes.size() > 200) {
          return std::unexpected(validation_error("一次最多读取 200 个字典", {{"field", "codes"}}));
        }
        auto version = configuration::dictionary_version(ctx.db);
        if (!version)
          return std::unexpected(version.error());
        std::string key = json_text(nlohmann::json(codes));
        auto cached = cache->get(key, *version, [&]() -> ApiResult<std::string> {
          // Two queries for the whole batch, whatever its size.
          const std::string& wanted = key;
          std::map<std::string, nlohmann::json> found;
          auto heads = ctx.db.prepare(
              "SELECT code, name FROM dictionaries WHERE code IN (SELECT value FROM "
              "json_each(?1))");
          if (!heads)
            return std::unexpected(internal_error(heads.error()));
          heads->bind(1, wanted);
          while (heads->step()) {
            found[heads->text_at(0)] = {{"code", heads->text_at(0)},
                                        {"name", heads->text_at(1)},
                                        {"items", nlohmann::json::array()}};
          }
          auto items = ctx.db.prepare(
              "SELECT code, value, label, description, color, selectable FROM dictionary_items "
              "WHERE code IN (SELECT value FROM json_each(?1)) ORDER BY code, sort_order");
          if (!items)
            return std::unexpected(internal_error(items.error()));
          items->bind(1, wanted);
          while (items->step()) {
            nlohmann::json item = {{"value", items->text_at(1)},
                                   {"label", items->text_at(2)},
                                   {"selectable", items->int_at(5) == 1}};
            if (!items->is_null(3))
              item["description"] = items->text_at(3);
            if (!items->is_null(4))
              item["color"] = items->text_at(4);
            found[items->text_at(0)]["items"].push_back(std::move(item));
          }
          if (!heads->error().empty() || !items->error().empty())
            return std::unexpected(internal_error(heads->error() + items->error()));
          nlohmann::json dictionaries = nlohmann::json::array();
          std::vector<std::string> missing;
          for (const auto& code : codes) {
            auto it = found.find(code);
            if (it == found.end()) {
              missing.push_back(code);
            } else {
              dictionaries.push_back(std::move(it->second));
            }
          }
          if (!missing.empty()) {
            return std::unexpected(make_error(404, "DICTIONARY_NOT_FOUND", "部分业务字典不存在",
                                              {{"codes", missing}}));
          }
          nlohmann::json data = nlohmann::json::object();
          data["dictionaries"] = std::move(dictionaries);
          return json_text(data);
        });
        if (!cached)
          return std::unexpected(cached.error());
        ApiReply reply;
        reply.raw_data = std::move(*cached);
        return reply;
      }});

  auto policy_json = [](Database& db, const Operation& op) -> ApiResult<nlohmann::json> {
    auto find = db.prepare(
        "SELECT p.mode, p.encryption_required, p.version, p.updated_at, p.last_change_reason, "
        "u.firstname, u.lastname FROM api_encryption_policies p "
        "LEFT JOIN admin_users u ON u.id = p.updated_by WHERE p.operation_id = ?1");
    if (!find)
      return std::unexpected(internal_error(find.error()));
    find->bind(1, op.id);
    bool stored = find->step();
    std::string mode = stored ? find->text_at(0) : "OPTIONAL";
    bool locked = op.id == kAlwaysEncryptedOperation || mode == "REQUIRED_LOCKED";
    nlohmann::json policy = {
        {"operationId", op.id},
        {"summary", op.name},
        {"method", op.method},
        {"path", op.path},
        {"module", op.group},
        {"surface", "admin"},
        {"clientSurface", nullptr},
        {"mode", locked ? "REQUIRED_LOCKED" : mode},
        {"encryptionRequired", locked || (stored && find->int_at(1) == 1)},
        {"locked", locked},
        {"version", stored ? find->int_at(2) : 1},
        {"updatedAtBusiness", stored && !find->is_null(3)
                                  ? nlohmann::json(iso_time(find->int_at(3)))
                                  : nlohmann::json(nullptr)},
        {"updatedByNameSnapshot", nullptr},
        {"lastChangeReason",
         stored && !find->is_null(4) ? nlohmann::json(find->text_at(4)) : nlohmann::json(nullptr)}};
    if (locked)
      policy["lockReason"] = "策略变更接口始终加密，防止策略被明文篡改";
    if (stored && !find->is_null(5)) {
      policy["updatedByNameSnapshot"] = find->text_at(6) + find->text_at(5);
    }
    return policy;
  };

  add("api_encryption_admin_get_policies",
      {[policy_json](RequestContext& ctx) -> ApiResult<ApiReply> {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& op : OperationTable::builtin().operations()) {
          auto policy = policy_json(ctx.db, op);
          if (!policy)
            return std::unexpected(policy.error());
          list.push_back(std::move(*policy));
        }
        return data_reply(std::move(list));
      }});

  add("api_encryption_admin_patch_policy",
      {[policy_json](RequestContext& ctx) -> ApiResult<ApiReply> {
        const Operation* op = OperationTable::builtin().find(ctx.route.param("operationId"));
        if (op == nullptr) {
          return std::unexpected(
              make_error(404, "API_ENCRYPTION_POLICY_NOT_FOUND", "接口加密策略不存在"));
        }
        FieldErrors errors;
        Reader body = Reader::body(ctx.json, errors);
        auto required = body.boolean("encryptionRequired");
        auto expected = body.version("expectedVersion");
        auto reason = body.reason("reason");
        if (auto r = errors.result(); !r)
          return std::unexpected(r.error());
        auto current = policy_json(ctx.db, *op);
        if (!current)
          return std::unexpected(current.error());
        if ((*current)["locked"].get<bool>()) {
          return std::unexpected(
              make_error(409, "API_ENCRYPTION_POLICY_LOCKED", "该策略由系统协议锁定，无法修改"));
        }
        Transaction tx(ctx.db);
        if (!tx.began())
          return std::unexpected(internal_error(tx.error()));
        auto ensure = ctx.db.prepare(
            "INSERT OR IGNORE INTO api_encryption_policies(operation_id, mode, "
            "encryption_required) VALUES(?1, 'OPTIONAL', 0)");
        if (!ensure)
          return std::unexpected(internal_error(ensure.error()));
        if (auto r = ensure->bind(1, op->id).run(); !r)
          return std::unexpected(internal_error(r.error()));
        static constexpr VersionedTable kPolicies{
            "api_encryption_policies", "operation_id", kApiEncryptionPolicyVersionConflict,
            "API_ENCRYPTION_POLICY_NOT_FOUND", "接口加密策略不存在"};
        auto version = bump_version(ctx.db, kPolicies, op->id, *expected);
        if (!version)
          return std::unexpected(version.error());
        auto update = ctx.db.prepare(
            "UPDATE api_encryption_policies SET encryption_required = ?2, updated_at = ?3, "
            "updated_by = ?4, last_change_reason = ?5 WHERE operation_id = ?1");
        if (!update)
          return std::unexpected(internal_error(update.error()));
        update->bind(1, op->id)
            .bind(2, *required ? 1 : 0)
            .bind(3, now_millis())
            .bind(4, ctx.actor->user_id)
            .bind(5, *reason);
        if (auto r = update->run(); !r)
          return std::unexpected(internal_error(r.error()));
        auto updated = policy_json(ctx.db, *op);
        if (!updated)
          return std::unexpected(updated.error());
        AuditEntry entry{.module = "API_ENCRYPTION",
                         .action = "API_ENCRYPTION_POLICY_UPDATE",
                         .action_label = "修改接口加密策略",
                         .target = {.type = "API_ENCRYPTION_POLICY",
                                    .label = op->name,
                                    .business_no = "",
                                    .document_id = op->id},
                         .reason = *reason,
                         .before = {{"encryptionRequired", (*current)["encryptionRequired"]},
                                    {"version", (*current)["version"]}},
                         .after = {{"encryptionRequired", (*updated)["encryptionRequired"]},
                                   {"version", (*updated)["version"]}}};
        if (auto r = record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx,
                                  entry);
            !r)
          return std::unexpected(r.error());
        if (auto r = tx.commit(); !r)
          return std::unexpected(internal_error(r.error()));
        return data_reply(std::move(*updated));
      }});

  add("admin_get_admin_esports_v1_dashboard_todos",
      {[this](RequestContext& ctx) -> ApiResult<ApiReply> {
        auto codes = auth_.permissions(ctx.db, ctx.actor->user_id);
        if (!codes)
          return std::unexpected(codes.error());
        std::set<std::string> granted(codes->begin(), codes->end());
        auto has = [&](std::initializer_list<const char*> any) {
          if (granted.contains("*"))
            return true;
          for (const char* code : any) {
            if (granted.contains(code))
              return true;
          }
          return false;
        };
        nlohmann::json todos = nlohmann::json::object();
        for (const auto& count : dashboard_todo_counts()) {
          if (!has(count.permissions))
            continue;
          auto query = ctx.db.prepare(count.sql);
          if (!query || !query->step())
            return std::unexpected(internal_error(query ? query->error() : query.error()));
          todos[count.key] = query->int_at(0);
        }
        return data_reply({{"todos", todos}, {"generatedAt", iso_time(now_millis())}});
      }});
}

}  // namespace quvo::server
