// What a domain module sees of a request, and the form in which a domain declares itself:
// its schema, its routes (by operation id) and its part of the demo world. Access and
// permissions are not declared here: they come from the operation table, and the router
// enforces them before a handler runs.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "auth_service.h"
#include "database.h"
#include "demo_world.h"
#include "event_bus.h"
#include "file_store.h"
#include "http_types.h"
#include "operation_table.h"

namespace quvo::server {

struct RequestContext {
  const HttpRequest& http;
  const RouteMatch& route;
  Database& db;
  std::string request_id;
  std::string body;     // decrypted when the request was encrypted
  nlohmann::json json;  // the parsed body, null when there is none
  std::optional<Actor> actor;
  // Writes that must outlive a refusal (a counted wrong password): run after the handler's
  // own writes were rolled back, and committed with the refusal.
  std::function<std::expected<void, std::string>(Database&)> kept_on_refusal;
};

using Handler = std::function<ApiResult<ApiReply>(RequestContext&)>;

// A read that a route can answer from what it keeps in memory (a cache of replies), on the
// connection's own thread, without waiting for a worker; nullopt sends it to `handler`. It may
// read the database but never write, and must be cheap: it holds up the thread's connections.
using AtOnceHandler = std::function<std::optional<ApiReply>(RequestContext&)>;

struct RouteSpec {
  Handler handler;
  bool replayable = true;  // false for replies that carry secrets (sessions, tokens)
  AtOnceHandler at_once = nullptr;
};

class RouteRegistry {
 public:
  virtual ~RouteRegistry() = default;
  // Only ids of the operation table are accepted; anything else stops the server at start.
  virtual void add(std::string_view operation_id, RouteSpec route) = 0;
};

// The shared facilities a domain's handlers use.
struct ModuleServices {
  AuthService& auth;
  FileStore& files;
  EventBus& events;
  DatabasePool& pool;  // for work after the reply, which runs without the request's connection
  std::string data_dir = {};  // for a module's own keys
};

struct DomainModule {
  std::string_view name;
  std::expected<void, std::string> (*create_schema)(Database& db) = nullptr;
  void (*register_routes)(RouteRegistry& routes, ModuleServices& services) = nullptr;
  // Runs inside the demo seed's transaction, in module order.
  DemoStep (*seed_demo)(Database& db, DemoWorld& world) = nullptr;
};

// Every domain module, in the order their schemas and demo parts are applied.
std::span<const DomainModule> domain_modules();
// The core's tables, the file store's and every module's, in that order: what a server runs on.
std::expected<void, std::string> create_every_schema(Database& db);

}  // namespace quvo::server
