// The updater plugin: check, download, install (or both) for pages, with progress events
// "quvo:updater-progress" {rid, event, data} sent to the calling window.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "framework/plugin.h"
#include "http/http_client.h"

namespace quvo::plugins {

struct AvailableUpdate;
struct VerifiedPackage;

class UpdaterPlugin final : public framework::Plugin {
 public:
  // The HTTP client to use, asked for at each call: the native HTTP plugin's, which exists once
  // that plugin is set up.
  using ClientSource = std::function<std::shared_ptr<http::HttpClient>()>;
  explicit UpdaterPlugin(ClientSource client);
  ~UpdaterPlugin() override;
  std::string_view name() const override { return "updater"; }
  std::expected<void, std::string> setup(framework::AppHandle& app,
                                         framework::SetupControl& control) override;
  std::vector<framework::Operation> operations() override;

  // The running executable, captured at set-up (before an update can replace it).
  const std::filesystem::path& executable() const { return executable_; }

 private:
  ClientSource client_;
  std::filesystem::path executable_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, std::shared_ptr<AvailableUpdate>> updates_;
  std::map<std::uint64_t, std::shared_ptr<VerifiedPackage>> downloaded_;
};

}  // namespace quvo::plugins
