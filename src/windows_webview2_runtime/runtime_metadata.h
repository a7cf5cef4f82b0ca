// The one pinned fixed-version WebView2 runtime, as compiled into the program, and the small
// validators the rest of the runtime manager shares.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quvo::webview2 {

// Generated at build time from config/webview2-runtime.json and the release settings.
extern const std::string_view RUNTIME_METADATA_JSON;
// The release host and account of the update manifest, which also serve the runtime archive.
extern const std::string_view runtime_release_host;
extern const std::string_view runtime_release_account;

// Where the provenance addresses must point.
inline constexpr std::string_view developer_site_prefix = "https://developer.microsoft.com/";
inline constexpr std::string_view download_cdn_prefix =
    "https://msedge.sf.dl.delivery.mp.microsoft.com/";

inline constexpr std::string_view required_critical_files[] = {"msedge.dll", "msedgewebview2.exe",
                                                               "icudtl.dat"};

struct CriticalFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool operator==(const CriticalFile&) const = default;
};

struct FixedRuntimeMetadata {
  std::string version;
  std::string architecture;
  std::string archive_filename;
  std::uint64_t archive_size = 0;
  std::string folder_name;
  std::string source_page;
  std::string source_url;
  std::string url;
  std::string sha256;
  std::vector<CriticalFile> critical_files;
  bool operator==(const FixedRuntimeMetadata&) const = default;
};

struct RuntimeMetadata {
  std::uint8_t schema_version = 1;
  std::string bundle_identifier;
  std::string runtime_root_directory;
  std::string minimum_evergreen_version;
  std::string minimum_fixed_version;
  FixedRuntimeMetadata fixed_runtime;
  bool operator==(const RuntimeMetadata&) const = default;
};

struct RuntimeVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const RuntimeVersion&) const = default;
};

struct ReleaseLocation {
  std::string_view host = runtime_release_host;
  std::string_view account = runtime_release_account;
};

// The whole document, checked in order; the first failing check's text.
std::expected<RuntimeMetadata, std::string> validate_runtime_metadata(std::string_view document,
                                                                      ReleaseLocation release = {});

std::expected<RuntimeVersion, std::string> parse_runtime_version(std::string_view text);
std::expected<void, std::string> validate_sha256_hex(std::string_view text);
// One name read the Windows way on every target: no separator of either kind, no drive prefix.
std::expected<void, std::string> validate_path_component(std::string_view text,
                                                         std::string_view label);
std::expected<void, std::string> validate_release_url(std::string_view url,
                                                      const FixedRuntimeMetadata& fixed,
                                                      ReleaseLocation release = {});
std::expected<void, std::string> validate_critical_file_list(std::span<const CriticalFile> files);

// Reading and writing the critical-file records, shared with the installed-runtime manifest.
std::expected<CriticalFile, std::string> read_critical_file(const nlohmann::json& value,
                                                            const std::string& where);
nlohmann::ordered_json critical_files_to_json(std::span<const CriticalFile> files);

}  // namespace quvo::webview2
