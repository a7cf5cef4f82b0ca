// The managed root under the local application-data folder, its layout, and the checks run
// before anything below it is read, created, used or deleted: no link, junction or other
// reparse point is ever followed, no path leaves the root, and no runtime runs from a share.
// Each check keeps no state and returns one English text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime_fs.h"
#include "runtime_metadata.h"

namespace quvo::webview2 {

// What promotion and repair need for the life of the process.
struct RuntimeContext {
  RuntimeMetadata metadata;
  fs::path local_app_data;  // LOCALAPPDATA as read; absolute
  fs::path managed_root;    // not canonicalised
};

// Layout below the managed root.
inline constexpr std::string_view state_file_name = "state.json";
inline constexpr std::string_view state_backup_file_name = "state.json.bak";
inline constexpr std::string_view candidate_file_name = "candidate.json";
inline constexpr std::string_view repair_file_name = "repair.json";
inline constexpr std::string_view repair_lock_file_name = "repair.lock";
inline constexpr std::string_view downloads_dir_name = "downloads";
inline constexpr std::string_view versions_dir_name = "versions";
inline constexpr std::string_view runtime_subdir_name = "runtime";
inline constexpr std::string_view installed_manifest_file_name = "quvo-webview2-runtime.json";
inline constexpr std::string_view installing_prefix = ".installing-";
inline constexpr std::string_view replaced_prefix = ".replaced-";

// Labels naming a folder in error texts.
inline constexpr std::string_view label_versions_root = "Runtime versions root";
inline constexpr std::string_view label_version_root = "Runtime version root";
inline constexpr std::string_view label_runtime_dir = "Runtime directory";
inline constexpr std::string_view label_downloads_root = "Runtime downloads root";
inline constexpr std::string_view label_staging_root = "Runtime staging root";
inline constexpr std::string_view label_extraction_root = "Runtime extraction root";
inline constexpr std::string_view label_installed_root = "installed Runtime root";
inline constexpr std::string_view label_cleanup_path = "Runtime cleanup path";

using Check = std::expected<void, std::string>;

// LOCALAPPDATA joined with the bundle identifier and the runtime root folder.
fs::path managed_root_path(const fs::path& local_app_data, const RuntimeMetadata& metadata);
fs::path versions_dir_path(const fs::path& root);
// The folder of one version in "versions", and its "runtime" folder; the version text must be
// a valid four-part version.
std::expected<fs::path, std::string> version_dir_path(const fs::path& root,
                                                      std::string_view version);
std::expected<fs::path, std::string> runtime_dir_path(const fs::path& root,
                                                      std::string_view version);

// A canonical path on a share: "\\?\UNC\..." or "\\server\..." (neither "\\?\" nor "\\.\").
bool is_network_path(const fs::path& canonical);

Check ensure_no_link(FileSystem& files, const fs::path& path);
// Lexical: strictly below the root, and no "." or ".." below it.
Check ensure_inside_root(const fs::path& root, const fs::path& path, std::string_view label);
Check ensure_no_links_along(FileSystem& files, const fs::path& root, const fs::path& path);
Check check_canonical_under_root(FileSystem& files, const fs::path& root, const fs::path& dir);
Check check_existing_runtime_dir(FileSystem& files, const fs::path& root, const fs::path& dir,
                                 std::string_view label);
Check ensure_runtime_dir(FileSystem& files, const fs::path& root, const fs::path& dir,
                         std::string_view label);
// Walks the tree with a stack of its own, so depth costs no thread stack.
Check check_tree_has_no_links(FileSystem& files, const fs::path& dir);
Check remove_runtime_dir(FileSystem& files, const fs::path& root, const fs::path& dir);
Check ensure_managed_root(FileSystem& files, const RuntimeContext& context);

}  // namespace quvo::webview2
