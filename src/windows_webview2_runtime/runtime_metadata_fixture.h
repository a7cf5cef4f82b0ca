// The pinned-runtime document the tests and the benchmark build for themselves: version
// 151.0.4129.101 for x64 at the release host, with the critical files, archive size and digest
// they give.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "runtime_metadata.h"

namespace quvo::webview2::testing {

inline constexpr std::string_view fixture_version = "151.0.4129.101";

// metadata_fixture adds ".cab" to this name for the archive, which satisfies the rule that archive
// and folder names match.
inline std::string fixture_folder_name() {
  return "Microsoft.WebView2.FixedVersionRuntime." + std::string(fixture_version) + ".x64";
}

// Spells out the release path a second time instead of borrowing it from the validator, so a
// change to only one of the two makes the tests fail.
inline std::string release_url(std::string_view version, std::string_view file) {
  return "https://" + std::string(runtime_release_host) + "/" +
         std::string(runtime_release_account) +
         "/quvo-admin-releases/releases/download/webview2-v" + std::string(version) + "/" +
         std::string(file);
}

// Takes the files, size and digest as given without checking them, so a caller can also build a
// document that validation refuses.
inline nlohmann::ordered_json metadata_fixture(std::span<const CriticalFile> files,
                                               std::uint64_t archive_size,
                                               const std::string& archive_sha256) {
  const std::string folder = fixture_folder_name();
  const std::string archive = folder + ".cab";
  nlohmann::ordered_json fixed;
  fixed["version"] = fixture_version;
  fixed["architecture"] = "x64";
  fixed["archiveFilename"] = archive;
  fixed["archiveSize"] = archive_size;
  fixed["folderName"] = folder;
  fixed["sourcePage"] = "https://developer.microsoft.com/en-us/microsoft-edge/webview2";
  // Validation looks only at the prefix of this address, so the path after the host is free.
  fixed["sourceUrl"] =
      "https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/x/" + archive;
  fixed["url"] = release_url(fixture_version, archive);
  fixed["sha256"] = archive_sha256;
  fixed["criticalFiles"] = critical_files_to_json(files);
  nlohmann::ordered_json doc;
  doc["schemaVersion"] = 1;
  doc["bundleIdentifier"] = "com.quvo.admin";
  doc["runtimeRootDirectory"] = "webview2-runtime";
  doc["minimumEvergreenVersion"] = "111.0.0.0";
  // The minimum equals the pinned version, so lowering fixedRuntime.version by any amount is
  // enough to fail the minimum check.
  doc["minimumFixedVersion"] = fixture_version;
  doc["fixedRuntime"] = fixed;
  return doc;
}

}  // namespace quvo::webview2::testing
