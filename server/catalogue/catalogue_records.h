// The catalogue's records as its handlers share them: reading games, writing audit entries,
// and the two route groups.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit.h"
#include "demo_world.h"
#include "request_context.h"
#include "request_reader.h"

namespace quvo::server::catalogue {

inline constexpr const char* kAuditModule = "CATALOG";

struct GameRow {
  int64_t id = 0;
  std::string document_id;
  std::string code;
  std::string name;
  std::optional<std::string> intro;
  std::optional<std::string> icon_file_id;
  bool featured = false;
  std::string status;
  int64_t sort_order = 0;
  int64_t tree_version = 1;
  std::string option_links;
};

// 404 CATALOG_GAME_NOT_FOUND when there is none.
ApiResult<GameRow> find_game(Database& db, std::string_view document_id);

// The write's audit entry, in the command's transaction.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, AuditEntry entry);
// A commit failure as the 500 the client sees.
ApiResult<void> commit(Transaction& tx, std::string_view what);

// Reads the body's `status` (ENABLED or DISABLED).
std::optional<std::string> read_status(Reader& body);
// 201 or 200 with `data`.
ApiReply reply_with(nlohmann::json data, int status = 200);

// A stored file that can serve as a picture: false when there is none or it is no image.
ApiResult<bool> image_file_exists(Database& db, std::string_view id);
// Document ids to row ids through `sql` (one "?1"); each unknown one is refused at its index.
// A database failure is left in `failure`.
std::optional<std::vector<int64_t>> resolve_ids(Database& db, Reader& body, std::string_view member,
                                                std::string_view sql, std::string_view what,
                                                ApiError& failure);
// Packages global and bound, on and off sale, with fields of every type, most with one of the
// `covers` (file ids; none without a data folder); after the trees.
DemoStep seed_demo_packages(Database& db, DemoWorld& world, std::span<const std::string> covers);
// Whether `table` (a trusted name) has the column yet: data folders grow in place.
std::expected<bool, std::string> column_exists(Database& db, const char* table, const char* name);
// The package tables and the orders' link to them.
std::expected<void, std::string> create_package_schema(Database& db);

void register_game_routes(RouteRegistry& routes, ModuleServices& services);
void register_service_type_routes(RouteRegistry& routes);
void register_package_routes(RouteRegistry& routes, ModuleServices& services);

}  // namespace quvo::server::catalogue
