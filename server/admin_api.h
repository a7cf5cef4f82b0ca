// The admin API application: routes each request by the operation table, applies encryption,
// authentication, permissions and idempotency, and wraps every reply in the envelope.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "auth_service.h"
#include "database.h"
#include "encryption_protocol.h"
#include "file_store.h"
#include "http_types.h"
#include "idempotency_store.h"
#include "operation_table.h"

namespace quvo::server {

struct AdminApiSettings {
  std::string data_dir;
  int64_t access_token_ttl_ms = 15 * 60 * 1000;
  int64_t crypto_timestamp_window_ms = 5 * 60 * 1000;
  bool access_log = false;
};

struct RequestContext {
  const HttpRequest& http;
  const RouteMatch& route;
  Database& db;
  std::string request_id;
  std::string body;     // decrypted when the request was encrypted
  nlohmann::json json;  // the parsed body, null when there is none
  std::optional<Actor> actor;
};

class AdminApi {
 public:
  static std::expected<std::unique_ptr<AdminApi>, std::string> open(AdminApiSettings settings);

  HttpResponse handle(const HttpRequest& request);
  // Replies for requests the network layer refused before they were complete.
  HttpResponse transport_error(int status, const std::string& code, const std::string& message);

  AuthService& auth() { return auth_; }
  DatabasePool& pool() { return pool_; }

 private:
  enum class Access { kPublic, kSignedIn };
  using Handler = std::function<ApiResult<ApiReply>(RequestContext&)>;
  struct Route {
    Route(Handler h, Access a = Access::kSignedIn, std::vector<std::string> permissions = {},
          bool can_replay = true)
        : handler(std::move(h)),
          access(a),
          any_permission(std::move(permissions)),
          replayable(can_replay) {}
    Handler handler;
    Access access = Access::kSignedIn;
    std::vector<std::string> any_permission;  // empty: any signed-in operator
    bool replayable = true;                   // false for replies that carry secrets
  };

  AdminApi(AdminApiSettings settings, std::unique_ptr<EncryptionProtocol> encryption,
           FileStore files);
  void register_routes();
  HttpResponse dispatch(const HttpRequest& request, const std::string& request_id,
                        std::string& operation_id);
  HttpResponse finish(HttpResponse response, const std::string& request_id);
  HttpResponse error_response(const ApiError& error, const std::string& request_id);
  ApiResult<bool> encryption_required(Database& db, const std::string& operation_id);

  ApiResult<ApiReply> bootstrap(Database& db);
  // Signed file links are served here, outside the operation table: the link is the grant.
  std::optional<HttpResponse> serve_file_link(Database& db, const HttpRequest& request,
                                              const std::string& request_id);
  ApiResult<ApiReply> session_reply(RequestContext& ctx, const IssuedSession& issued);

  AdminApiSettings settings_;
  std::unique_ptr<EncryptionProtocol> encryption_;
  FileStore files_;
  DatabasePool pool_;
  AuthService auth_;
  IdempotencyStore idempotency_;
  std::unordered_map<std::string, Route> routes_;
};

}  // namespace quvo::server
