// The admin API application: routes each request by the operation table, applies encryption,
// authentication, permissions and idempotency, and wraps every reply in the envelope.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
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
#include "request_context.h"

namespace quvo::server {

struct AdminApiSettings {
  std::string data_dir;
  int64_t access_token_ttl_ms = 0;  // 0: the configured accessTokenTtlSeconds
  int64_t crypto_timestamp_window_ms = 5 * 60 * 1000;
  bool access_log = false;
  // Tests: a successful audited write that left no audit entry answers 500.
  bool verify_audit = false;
  // Tests: an error the error catalogue lacks (or lists with another status) answers 500.
  bool verify_errors = false;
  // How long a statement waits for another connection's write before the request is busy.
  int busy_timeout_ms = 10000;
};

class AdminApi {
 public:
  static std::expected<std::unique_ptr<AdminApi>, std::string> open(AdminApiSettings settings);

  // Route and method from the head alone; no database work (I/O threads).
  RequestPlan plan(const HttpRequest& head);
  // Checks the token and the operation's permissions of a signed-in route before its body is
  // read (worker threads).
  std::optional<HttpResponse> admit(const HttpRequest& head);
  HttpResponse handle(const HttpRequest& request);
  // A read whose route answers from memory, with the same checks as handle() (I/O threads);
  // nullopt when the route cannot, or anything on the way failed, so that handle() answers.
  std::optional<HttpResponse> answer_at_once(const HttpRequest& request);
  // Replies for requests the network layer refused before they were complete.
  HttpResponse transport_error(int status, const std::string& code, const std::string& message);
  // The same for an error met outside the routes (a refused realtime upgrade).
  HttpResponse transport_error(const ApiError& error);
  HttpResponse body_too_large(size_t limit_bytes);

  AuthService& auth() { return auth_; }
  DatabasePool& pool() { return pool_; }
  EventBus& events() { return events_; }

 private:
  AdminApi(AdminApiSettings settings, std::unique_ptr<EncryptionProtocol> encryption,
           FileStore files);
  void register_routes();
  void add_route(std::string_view operation_id, RouteSpec route);
  // With `deferred`, only a route's at-once answer is tried, and *deferred tells that there
  // was none.
  HttpResponse dispatch(const HttpRequest& request, const std::string& request_id,
                        std::string& operation_id, bool* deferred = nullptr);
  std::optional<HttpResponse> respond(const HttpRequest& request, bool at_once);
  HttpResponse finish(HttpResponse response, const std::string& request_id);
  HttpResponse error_response(const ApiError& error, const std::string& request_id);
  // Of this thread's connection. A request that fails on the server's side after another
  // connection kept the database busy answers SERVER_BUSY, however its handler reported the
  // failure: the one rule for a transient lock, so no path turns it into a 500.
  uint64_t busy_failures();
  // The caller's session, and the operation table's permission for the operation.
  ApiResult<Actor> authorize(Database& db, const HttpRequest& request, const Operation& operation);
  ApiResult<bool> encryption_required(Database& db, const std::string& operation_id);

  ApiResult<ApiReply> bootstrap(Database& db);
  // Signed file links are served here, outside the operation table: the link is the grant.
  std::optional<HttpResponse> serve_file_link(Database& db, const HttpRequest& request,
                                              const std::string& request_id);
  ApiResult<ApiReply> session_reply(RequestContext& ctx, const IssuedSession& issued);

  AdminApiSettings settings_;
  std::unique_ptr<EncryptionProtocol> encryption_;
  // Keys the idempotency fingerprints, so a stored one cannot be matched to a guessed body.
  std::string fingerprint_key_;
  FileStore files_;
  DatabasePool pool_;
  AuthService auth_;
  IdempotencyStore idempotency_;
  EventBus events_;
  std::unordered_map<std::string, RouteSpec> routes_;
};

}  // namespace quvo::server
