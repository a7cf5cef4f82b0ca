// The material library: folders, tags and assets, the upload slots the object store takes files
// for, and the validation that turns a received file into an asset.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "database.h"
#include "demo_world.h"
#include "file_store.h"
#include "request_context.h"

namespace quvo::server::catalogue::materials {

inline constexpr std::string_view kPolicyDomain = "material-upload";
inline constexpr const char* kFilePurpose = "MATERIAL_ASSET";
inline constexpr int64_t kArchiveKeepMs = 30LL * 24 * 3600 * 1000;

std::expected<void, std::string> create_schema(Database& db);
void register_routes(RouteRegistry& routes, ModuleServices& services);
DemoStep seed_demo(Database& db, DemoWorld& world);

extern const DomainModule kModule;

// The object store's origin ("http://127.0.0.1:10339"), set once before the server serves;
// empty while the store is off, and then no upload slot is handed out.
void set_store_origin(std::string origin);
const std::string& store_origin();

// Checks a received upload and makes its asset, or records why it failed.
void validate_upload(Database& db, const FileStore& files, std::string_view upload_id);

// Archived assets older than 30 days go, with their stored file rows.
std::expected<void, std::string> purge_archived(Database& db, int64_t now_ms);

}  // namespace quvo::server::catalogue::materials
