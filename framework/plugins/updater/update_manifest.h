// The release manifest (latest.json) the updater reads.
//
// {
//   "version": "0.2.5",                    semantic version, required
//   "notes": "text",                       optional
//   "pub_date": "2026-12-15T20:00:00Z",    optional, passed on as given
//   "platforms": {                         required; keys "linux-x86_64", "windows-x86_64"
//     "windows-x86_64": { "url": "https://…/QUVO-Admin_0.2.5_x64.msi",
//                         "signature": "<base64 of the minisign .minisig file>" }
//   }
// }
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "updater/semantic_version.h"

namespace quvo::plugins {

struct UpdatePackage {
  std::string url;
  std::string signature;  // base64 of the whole minisign signature file
};

struct UpdateManifest {
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, UpdatePackage> platforms;
};

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view json);

// The platforms key of the running build.
std::string_view current_update_platform();

}  // namespace quvo::plugins
