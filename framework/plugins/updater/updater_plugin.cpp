/*
 * Offers the updater to pages as four operations: check, download, install and
 * download_and_install. A successful check stores the update it found under a numeric rid and
 * returns that rid; the other three take it back, so a page never passes in a URL or signature of
 * its own. A download stores its verified package under the same rid, which is where a later
 * install finds it. The mutex guards both maps and the rid counter, while network and file work
 * runs in blocking jobs outside it. The Windows branch registers the same names but answers each
 * with a refusal.
 */
#include "updater/updater_plugin.h"

#include <cmath>

#ifdef _WIN32
#include "updater/passive_installer.h"
#else
#include "updater/updater.h"
#endif

namespace quvo::plugins {

#ifdef _WIN32
// The Windows build has no Ed25519 verifier (no libsodium for MinGW, none in BCrypt), and an
// unverified package must never run: every update is refused.
struct AvailableUpdate {};
struct VerifiedPackage {};
#endif

namespace {
using framework::InvokeRequest;
using framework::Json;
// Bounds the updates kept for pages that check repeatedly and never install.
constexpr std::size_t kMaxHeldUpdates = 8;
constexpr auto kDefaultCheckTimeout = std::chrono::milliseconds(30'000);
// Ten minutes, as a double so that it can be compared with the page's number before any cast.
constexpr double kLongestCheckMs = 10 * 60 * 1000;
}  // namespace

UpdaterPlugin::UpdaterPlugin(ClientSource client) : client_(std::move(client)) {}
UpdaterPlugin::~UpdaterPlugin() = default;

std::expected<void, std::string> UpdaterPlugin::setup(framework::AppHandle&,
                                                      framework::SetupControl&) {
#ifndef _WIN32
  std::error_code ec;
  // On failure the path is left empty and set-up still succeeds: check and download keep working,
  // and only the install step refuses.
  executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  return {};
}

std::vector<framework::Operation> UpdaterPlugin::operations() {
  using framework::Operation;
  using framework::OperationCall;
  using framework::Runs;
#ifdef _WIN32
  std::vector<Operation> ops;
  for (const char* name : {"check", "download", "install", "download_and_install"}) {
    // The names stay registered so that a page gets the reason for the refusal. The handler only
    // builds an error, so it can run on the main thread.
    ops.push_back(Operation::returning(
        name, Runs::main_thread,
        [](framework::AppHandle&, const InvokeRequest&) -> framework::InvokeResult {
          return std::unexpected(framework::invoke_error(
              "updates are refused: this build cannot verify update signatures"));
        }));
  }
  return ops;
#else
  // Yields null both when no source was given and when the source has no client yet; callers turn
  // that into a rejection.
  auto client = [this] { return client_ ? client_() : nullptr; };
  auto config = [](framework::AppHandle& app) {
    const auto& settings = app.context().updater;
    // Positional: endpoints, pubkey, current_version, download_dir. The legacy size limit is left
    // out and keeps its 8 MiB default.
    return UpdaterConfig{settings.endpoints, settings.pubkey, app.context().package.version.text,
                         app.app_data_dir() / "updates"};
  };
  std::vector<Operation> ops;
  ops.push_back(Operation{
      "check", Runs::async_runtime, [this, client, config](OperationCall call) {
        auto timeout = kDefaultCheckTimeout;
        if (const Json* t = call.request.arg("timeout"); t != nullptr && t->is_number()) {
          // Checked before the cast: NaN, negative and huge values keep the default or the cap.
          const double ms = t->get<double>();
          // For example 5000 gives five seconds and 1e300 is cut to 600000 ms, while -1 keeps the
          // 30 second default.
          if (std::isfinite(ms) && ms > 0)
            timeout =
                std::chrono::milliseconds(static_cast<long long>(std::min(ms, kLongestCheckMs)));
        }
        auto http = client();
        if (!http)
          return call.responder.reject("updates are unavailable: native HTTP is not set up");
        framework::AppHandle& app = call.app;
        // The job holds its own shared_ptr to the client, because Updater keeps only a reference
        // to it.
        app.runtime().spawn_blocking(
            [this, http, timeout, settings = config(app), responder = call.responder] {
              Updater updater(*http, settings);
              http::Cancellation cancellation;
              auto found = updater.check(timeout, cancellation);
              if (!found)
                return responder.reject(found.error());
              // Null tells the page that there is no newer version, as opposed to a failed check,
              // which rejects.
              if (!found->has_value())
                return responder.resolve(Json(nullptr));
              auto update = std::make_shared<AvailableUpdate>(std::move(**found));
              std::uint64_t rid;
              {
                // Taken only now, after the network work, so a slow check does not block other
                // operations.
                std::lock_guard lock(mutex_);
                rid = next_rid_++;
                updates_[rid] = update;
                // Rids only grow and the map is ordered, so begin() is the oldest. The ninth check
                // drops rid 1 and keeps 2 to 9; a later call with rid 1 is told "unknown or
                // released update".
                while (updates_.size() > kMaxHeldUpdates)
                  updates_.erase(updates_.begin());
              }
              Json reply{{"rid", rid},
                         {"version", update->version},
                         {"currentVersion", settings.current_version}};
              reply["notes"] = update->notes ? Json(*update->notes) : Json(nullptr);
              reply["date"] = update->date ? Json(*update->date) : Json(nullptr);
              responder.resolve(std::move(reply));
            });
      }});

  // download, install and download_and_install share one body: which steps run.
  for (const auto& [name, do_download, do_install] :
       {std::tuple{"download", true, false}, std::tuple{"install", false, true},
        std::tuple{"download_and_install", true, true}}) {
    ops.push_back(Operation{
        name, Runs::async_runtime,
        [this, client, config, do_download, do_install](OperationCall call) {
          auto rid_arg = framework::id_arg(call.request, "rid");
          if (!rid_arg)
            return call.responder.reply(std::unexpected(rid_arg.error()));
          const std::uint64_t rid = *rid_arg;
          std::shared_ptr<AvailableUpdate> update;
          std::shared_ptr<VerifiedPackage> package;
          {
            // Copying the shared_ptrs under the lock keeps both objects alive for the job even if
            // a later check evicts this rid.
            std::lock_guard lock(mutex_);
            if (auto it = updates_.find(rid); it != updates_.end())
              update = it->second;
            if (auto it = downloaded_.find(rid); it != downloaded_.end())
              package = it->second;
          }
          if (!update)
            return call.responder.reject("unknown or released update");
          // Plain install depends on an earlier download under the same rid; download_and_install
          // makes its own package below.
          if (!do_download && !package)
            return call.responder.reject("the update has not been downloaded");
          auto http = client();
          // Installing needs no network, so http may be null from here on and is dereferenced only
          // when do_download is set.
          if (do_download && !http)
            return call.responder.reject("updates are unavailable: native HTTP is not set up");
          framework::AppHandle& app = call.app;
          app.runtime().spawn_blocking([this, &app, http, update, package, rid, do_download,
                                        do_install, settings = config(app),
                                        label = call.request.label,
                                        responder = call.responder]() mutable {
            if (do_download) {
              Updater updater(*http, settings);
              http::Cancellation cancellation;
              // Captures locals of this job by reference, so it must not be called once the job
              // has ended.
              auto emit = [&](const DownloadEvent& e) {
                Json payload{{"rid", rid}};
                switch (e.kind) {
                  case DownloadEvent::Kind::kStarted:
                    payload["event"] = "Started";
                    payload["data"] = {{"contentLength", e.content_length ? Json(*e.content_length)
                                                                          : Json(nullptr)}};
                    break;
                  case DownloadEvent::Kind::kProgress:
                    payload["event"] = "Progress";
                    payload["data"] = {{"chunkLength", e.chunk_length}};
                    break;
                  case DownloadEvent::Kind::kFinished:
                    payload["event"] = "Finished";
                    break;
                }
                app.emit_to(label, "quvo:updater-progress", payload);
              };
              auto downloaded = updater.download(*update, emit, cancellation);
              if (!downloaded)
                return responder.reject(downloaded.error());
              package = std::make_shared<VerifiedPackage>(std::move(*downloaded));
              // Held to the end of this block only, so the lock is released before the install
              // step. A repeated download replaces the package stored for the rid.
              std::lock_guard lock(mutex_);
              downloaded_[rid] = package;
            }
            if (do_install) {
              if (executable_.empty())
                return responder.reject("the running executable is unknown");
              // The console restarts the app afterwards; the old image keeps running until then.
              if (auto installed = replace_executable(*package, executable_); !installed) {
                return responder.reject(installed.error());
              }
              std::error_code ec;
              // The error code is not read: the executable is already replaced, and a leftover
              // package should not turn that into a failure.
              std::filesystem::remove(package->path, ec);
            }
            responder.resolve(Json(nullptr));
          });
        }});
  }
  return ops;
#endif
}

}  // namespace quvo::plugins
