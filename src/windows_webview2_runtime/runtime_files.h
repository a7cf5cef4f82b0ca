// The runtime manager's JSON files in the managed root: the state with its backup, the
// candidate marker, the repair record and each installed version's manifest. Several processes
// read and write them at once without a lock; every write replaces the whole file in one rename,
// so the last writer wins and a reader sees the old or the new content, never a torn one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime_fs.h"
#include "runtime_metadata.h"

namespace quvo::webview2 {

inline constexpr std::size_t json_file_limit = 262'144;

struct BootAttempt {
  std::string version;
  std::uint32_t pid = 0;
  std::uint64_t started_at_unix_ms = 0;
  bool operator==(const BootAttempt&) const = default;
};

struct FailedVersion {
  std::string version;
  std::uint64_t failed_at_unix_ms = 0;
  std::string reason;
  bool operator==(const FailedVersion&) const = default;
};

struct RuntimeState {
  std::uint8_t schema_version = 1;
  std::optional<std::string> active_version;
  std::optional<std::string> previous_version;
  std::optional<std::string> candidate_version;
  std::optional<BootAttempt> boot_attempt;
  std::vector<FailedVersion> failed_versions;  // oldest first
  std::optional<std::string> last_error;
  bool operator==(const RuntimeState&) const = default;
};

struct CandidateMarker {
  std::uint8_t schema_version = 1;
  std::string version;
  bool operator==(const CandidateMarker&) const = default;
};

struct RepairState {
  std::uint8_t schema_version = 1;
  std::uint64_t last_attempt_unix_ms = 0;  // 0: never
  std::optional<std::string> last_error;
  bool operator==(const RepairState&) const = default;
};

struct InstalledRuntimeManifest {
  std::uint8_t schema_version = 1;
  std::string version;
  std::string architecture;
  std::string archive_sha256;
  std::vector<CriticalFile> critical_files;
  bool operator==(const InstalledRuntimeManifest&) const = default;
};

// Parsing, with every key checked; the error describes the first fault.
std::expected<RuntimeState, std::string> parse_runtime_state(std::string_view text);
std::expected<CandidateMarker, std::string> parse_candidate_marker(std::string_view text);
std::expected<RepairState, std::string> parse_repair_state(std::string_view text);
std::expected<InstalledRuntimeManifest, std::string> parse_installed_manifest(
    std::string_view text);

// The written form of each record, keys in their fixed order, absent values as null.
nlohmann::ordered_json to_json(const RuntimeState& state);
nlohmann::ordered_json to_json(const CandidateMarker& marker);
nlohmann::ordered_json to_json(const RepairState& repair);
nlohmann::ordered_json to_json(const InstalledRuntimeManifest& manifest);

std::uint64_t now_unix_ms(FileSystem& files);

// The file's bytes, refusing a link, a folder or more than 262,144 bytes.
FsResult<std::string> read_json_limited(FileSystem& files, const fs::path& path);

// "state.json", else "state.json.bak", else the default; never fails and changes nothing.
RuntimeState read_runtime_state(FileSystem& files, const fs::path& root);
// Backs up the current "state.json", then replaces it.
std::expected<void, std::string> write_runtime_state(FileSystem& files, const fs::path& root,
                                                     const RuntimeState& state);

std::optional<CandidateMarker> read_candidate_marker(FileSystem& files, const fs::path& root);
std::expected<void, std::string> write_candidate_marker(FileSystem& files, const fs::path& root,
                                                        std::string_view version);
void remove_candidate_marker(FileSystem& files, const fs::path& root);

std::expected<RepairState, std::string> read_repair_state(FileSystem& files, const fs::path& path);

// Writes through ".{name}.{pid}.{unixMs}.tmp" beside the target, flushed, then renames it over
// the target in one step.
FsResult<void> write_json_atomically(FileSystem& files, const fs::path& path,
                                     const nlohmann::ordered_json& record);

}  // namespace quvo::webview2
