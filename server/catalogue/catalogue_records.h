// The catalogue's records as its handlers share them: reading games, writing audit entries,
// and the two route groups.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audit.h"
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

void register_game_routes(RouteRegistry& routes, ModuleServices& services);
void register_service_type_routes(RouteRegistry& routes);

}  // namespace quvo::server::catalogue
