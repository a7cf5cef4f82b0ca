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
#include "updater/update_manifest.h"

namespace quvo::plugins {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest URLs, tried in order
  std::string pubkey;                  // base64 minisign public key; empty refuses every update
  std::string current_version;         // the running build, e.g. "0.2.4"
  std::filesystem::path download_dir;  // where packages are kept until installed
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

class Updater {
 public:
  Updater(http::HttpClient& client, UpdaterConfig config);

  // Nothing when the offered version is not newer than the running one.
  std::expected<std::optional<AvailableUpdate>, std::string> check(
      std::chrono::milliseconds timeout, http::Cancellation& cancellation);

  // Downloads and verifies; returns the verified package's path. A package that
  // fails verification is deleted and the failure returned.
  std::expected<std::filesystem::path, std::string> download(
      const AvailableUpdate& update, const std::function<void(const DownloadEvent&)>& on_event,
      http::Cancellation& cancellation);

 private:
  http::HttpClient& client_;
  UpdaterConfig config_;
};

// Linux: replaces `executable` with the verified package in one rename.
std::expected<void, std::string> replace_executable(const std::filesystem::path& package,
                                                    const std::filesystem::path& executable);

}  // namespace quvo::plugins
