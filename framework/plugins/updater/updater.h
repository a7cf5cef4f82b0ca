// Self-update: read the release manifest, download the package with progress,
// verify it against the compiled-in minisign key, and hand it to the installer.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "updater/minisign.h"
#include "updater/update_manifest.h"

namespace quvo::plugins {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                  // base64 minisign public key; empty refuses every update
  std::string current_version;         // the running build, e.g. "0.2.4"
  std::filesystem::path download_dir;  // where packages are kept until installed (0700)
  // A legacy (not prehashed) signature covers the file itself, which must then be held in
  // memory: larger packages are refused unless signed prehashed (minisign's default).
  std::uint64_t max_legacy_signed_bytes = 8 << 20;
};

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  UpdatePackage package;
};

struct DownloadEvent {
  enum class Kind { kStarted, kProgress, kFinished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // kStarted, when the server said
  std::uint64_t chunk_length = 0;               // kProgress
};

// A downloaded package as it was verified: install re-checks the digest of what it copies.
struct VerifiedPackage {
  std::filesystem::path path;
  PackageDigest digest{};
};

// The version a signature's trusted comment binds: its "version:<semver>" field.
std::expected<SemanticVersion, std::string> signed_version(std::string_view trusted_comment);

class Updater {
 public:
  Updater(http::HttpClient& client, UpdaterConfig config);

  // Nothing when the offered version is not newer than the running one.
  std::expected<std::optional<AvailableUpdate>, std::string> check(
      std::chrono::milliseconds timeout, http::Cancellation& cancellation);

  // Checks that the signature names the offered version (never older than the running one),
  // then downloads and verifies. A package that fails verification is deleted and the failure
  // returned.
  std::expected<VerifiedPackage, std::string> download(
      const AvailableUpdate& update, const std::function<void(const DownloadEvent&)>& on_event,
      http::Cancellation& cancellation);

 private:
  http::HttpClient& client_;
  UpdaterConfig config_;
};

// Linux: replaces `executable` with the verified package in one rename, provided the bytes it
// copied are still the ones verified.
std::expected<void, std::string> replace_executable(const VerifiedPackage& package,
                                                    const std::filesystem::path& executable);

}  // namespace quvo::plugins
