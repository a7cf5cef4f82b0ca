// Which WebView2 runtime this process uses: a verified private fixed-version runtime from the
// managed root, or the system's Evergreen runtime. The decision runs once, before any window
// exists; its only effect on the engine is WEBVIEW2_BROWSER_EXECUTABLE_FOLDER. A version is
// trusted only after a start on it reached the ready state; promotion records that.
//
// Decision and promotion run on the main thread; several processes may run them at once over
// the same unlocked "state.json", where the last writer wins.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "managed_dir.h"
#include "runtime_files.h"
#include "runtime_system.h"

namespace quvo::webview2 {

inline constexpr std::string_view browser_folder_variable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr std::string_view local_app_data_variable = "LOCALAPPDATA";
inline constexpr std::size_t failed_versions_kept = 5;

enum class RuntimeSelectionKind { active = 0, candidate = 1, previous = 2 };

struct RuntimeSelection {
  std::string version;
  fs::path runtime_dir;  // the value of WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  RuntimeSelectionKind kind = RuntimeSelectionKind::active;
  bool operator==(const RuntimeSelection&) const = default;
};

// Versions this process has verified: a version's ~360 MB are hashed once per process, and
// marker adoption, the candidate step and promotion's active test share the answer.
struct VerifiedVersions {
  std::optional<std::string> version;
  fs::path runtime_dir;
};

struct RuntimeBoot {
  RuntimeContext context;
  std::optional<RuntimeSelection> selection;
  VerifiedVersions verified;
};

// What the decision and promotion reach the system through.
struct RuntimeServices {
  FileSystem& files;
  Environment& environment;
  Processes& processes;
  // One standard-error line, without its line feed.
  std::function<void(std::string_view)> print_error;
  // Starts the background repair on a detached thread with its own copy of the context.
  std::function<void(const RuntimeContext&)> start_repair;
};

// The decision: called once per process before the application and its windows exist.
std::optional<RuntimeBoot> select_webview2_runtime(RuntimeServices& services,
                                                   std::string_view metadata_document,
                                                   ReleaseLocation release = {});

// At the first ready event: commits the selection, prunes, and starts the repair when the
// pinned runtime is not active. Consumes the boot.
void promote_runtime_on_ready(RuntimeServices& services, RuntimeBoot boot);

// After a decision that recorded this process's boot attempt, when the process ends without
// a window (the single-instance hand-over): removes that attempt from a fresh read, so the
// next start boots the candidate rather than rolling it back.
void withdraw_own_boot_attempt(FileSystem& files, const RuntimeBoot& boot);

// The version's runtime folder, or the first failure's text.
std::expected<fs::path, std::string> verify_installed_runtime(FileSystem& files,
                                                              const RuntimeContext& context,
                                                              std::string_view version);
// Verification through the process's record: a version verified before is not hashed again.
std::expected<fs::path, std::string> verify_once(FileSystem& files, const RuntimeContext& context,
                                                 VerifiedVersions& verified,
                                                 std::string_view version);

// A fresh read has the pinned version active and it verifies.
bool is_pinned_runtime_active(FileSystem& files, const RuntimeContext& context,
                              VerifiedVersions* verified = nullptr);

Check check_critical_files(FileSystem& files, const fs::path& runtime_dir,
                           std::span<const CriticalFile> critical_files);
std::expected<std::string, std::string> sha256_file_hex(FileSystem& files, const fs::path& path);
Check manifest_matches_metadata(const InstalledRuntimeManifest& manifest, std::string_view version,
                                const FixedRuntimeMetadata& fixed);
bool critical_files_equal(std::span<const CriticalFile> a, std::span<const CriticalFile> b);
void forget_failed_version(RuntimeState& state, std::string_view version);

// Removes every version folder outside the state's active, previous and candidate versions;
// anything that is not a version folder, and every failure, is passed over.
void prune_runtime_versions(FileSystem& files, const fs::path& root, const RuntimeState& state);

}  // namespace quvo::webview2
