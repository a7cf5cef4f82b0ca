// The background repair of the pinned runtime: one attempt at a time across processes (a lock
// file), at most one every six hours; the cabinet from the cache or the release host, expanded
// with the system's expand.exe, checked, granted to application packages with icacls.exe,
// swapped into "versions" and announced by "candidate.json" for the next start. It runs on its
// own detached thread and never touches the running engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/runtime.h"
#include "http/http_client.h"
#include "managed_dir.h"
#include "runtime_selection.h"
#include "runtime_system.h"

namespace quvo::webview2 {

inline constexpr std::uint64_t repair_interval_ms = 21'600'000;
inline constexpr std::chrono::seconds repair_lock_abandoned_after{3'600};
inline constexpr std::size_t repair_error_limit = 512;
inline constexpr std::string_view download_user_agent = "QUVO-Admin-WebView2-Runtime/1";
inline constexpr std::string_view grant_restricted_packages = "*S-1-15-2-2:(OI)(CI)(RX)";
inline constexpr std::string_view grant_all_packages = "*S-1-15-2-1:(OI)(CI)(RX)";
// Stands in "repair.json" while an attempt runs, so one cut short never reads as a success.
inline constexpr std::string_view repair_unfinished_text =
    "Runtime repair attempt has not finished";

struct DownloadSettings {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds total_timeout{1'200'000};
  // Redirect hops must stay on https; the loopback tests' server speaks plain http.
  bool allow_plain_http_hops = false;
};

struct RepairServices {
  FileSystem& files;
  ToolRunner& tools;
  // The download's own client (a build failure's text as the error).
  std::function<std::expected<std::unique_ptr<plugins::http::HttpClient>, std::string>()>
      make_client;
  // Runs `task` on the application's blocking pool and waits for it to end.
  std::function<void(std::function<void()> task)> run_blocking;
  // A system tool's full path.
  std::function<std::expected<fs::path, std::string>(std::string_view)> tool_path =
      system_tool_path;
  DownloadSettings download;
  std::function<void(std::string_view)> print_error;
};

// The thread body: runs the repair and prints its failure.
void repair_runtime_thread_main(RepairServices& services, const RuntimeContext& context);

Check repair_runtime(RepairServices& services, const RuntimeContext& context);
Check install_fixed_runtime(RepairServices& services, const RuntimeContext& context);
Check check_cached_archive(FileSystem& files, const fs::path& archive,
                           const FixedRuntimeMetadata& fixed);
Check download_runtime_archive(RepairServices& services, const FixedRuntimeMetadata& fixed,
                               const fs::path& archive);
Check fetch_runtime_archive(RepairServices& services, plugins::http::HttpClient& client,
                            const FixedRuntimeMetadata& fixed, const fs::path& partial);
Check grant_appcontainer_read(RepairServices& services, const fs::path& folder);
Check check_expanded_hashes(FileSystem& files, const fs::path& folder,
                            std::span<const CriticalFile> critical_files);

// The archive path with its "cab" extension replaced by "cab.{pid}.part".
fs::path partial_download_path(const fs::path& archive, std::uint32_t pid);
// The first 512 Unicode scalar values, never cutting a character.
std::string truncate_error_text(std::string_view text, std::size_t limit = repair_error_limit);
// "exit code: 2", or "0xC0000005" when the top bit is set.
std::string exit_status_text(std::uint32_t code);

// The detached thread "quvo-webview2-repair" over the system's seams; the download runs on
// `run_blocking`. A thread that cannot be started is passed over.
void start_repair_thread(const RuntimeContext& context,
                         std::function<void(std::function<void()>)> run_blocking);

// The decision and promotion over the system's seams, for the Win32 start-up: lines go to
// standard error, and the repair thread's download runs on `runtime`'s blocking pool, which
// lives as long as the application.
RuntimeServices system_runtime_services(framework::AsyncRuntime& runtime);

}  // namespace quvo::webview2
