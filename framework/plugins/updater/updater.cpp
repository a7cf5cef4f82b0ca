#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "http/http_url.h"
#include "http/redirect.h"
#include "updater/minisign.h"

namespace quvo::plugins {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t kMaxManifestBytes = 1 << 20;

std::string describe(const http::HttpError& e) {
  return e.message;
}

// Safe local name for a package: the URL's last segment, or a fixed name.
std::string package_file_name(const std::string& url) {
  auto parsed = http::parse_http_url(url);
  std::string name = parsed ? parsed->path.substr(parsed->path.rfind('/') + 1) : "";
  const bool safe = !name.empty() && name != "." && name != ".." &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                    });
  return safe ? name : "update-package";
}

// Follows redirects hop by hop (never from https down to http).
std::expected<void, http::HttpError> send_following(http::HttpClient& client, http::Request request,
                                                    http::ResponseSink& sink,
                                                    http::Cancellation& cancellation) {
  for (int hop = 0; hop <= http::kMaxRedirects; ++hop) {
    http::HopSink hop_sink(sink);
    if (auto sent = client.send(request, hop_sink, cancellation); !sent)
      return sent;
    if (!hop_sink.redirect())
      return {};
    auto next = http::next_hop(request, *hop_sink.redirect());
    if (!next)
      return std::unexpected(http::HttpError{http::ErrorKind::kInvalidRequest, next.error()});
    request = std::move(**next);
  }
  return std::unexpected(http::HttpError{http::ErrorKind::kNetwork, "too many redirects"});
}

class FileSink final : public http::ResponseSink {
 public:
  FileSink(std::ofstream& out, MinisignVerifier& verifier,
           const std::function<void(const DownloadEvent&)>& on_event)
      : out_(out), verifier_(verifier), on_event_(on_event) {}
  bool on_head(http::ResponseHead head) override {
    status = head.status;
    if (status != 200)
      return true;  // the body is an error page; discard it
    std::optional<std::uint64_t> length;
    if (const std::string* value = http::find_header(head.headers, "content-length")) {
      try {
        length = std::stoull(*value);
      } catch (...) {
      }
    }
    if (on_event_)
      on_event_({DownloadEvent::Kind::kStarted, length, 0});
    return true;
  }
  bool on_body(std::span<const std::uint8_t> chunk) override {
    if (status != 200)
      return true;
    out_.write(reinterpret_cast<const char*>(chunk.data()),
               static_cast<std::streamsize>(chunk.size()));
    if (!out_)
      return false;
    verifier_.update(chunk);
    if (on_event_)
      on_event_({DownloadEvent::Kind::kProgress, std::nullopt, chunk.size()});
    return true;
  }
  int status = 0;

 private:
  std::ofstream& out_;
  MinisignVerifier& verifier_;
  const std::function<void(const DownloadEvent&)>& on_event_;
};

}  // namespace

Updater::Updater(http::HttpClient& client, UpdaterConfig config)
    : client_(client), config_(std::move(config)) {}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check(
    std::chrono::milliseconds timeout, http::Cancellation& cancellation) {
  if (config_.pubkey.empty()) {
    return std::unexpected("no update public key is configured; updates are refused");
  }
  if (auto key = parse_minisign_public_key(config_.pubkey); !key) {
    return std::unexpected(key.error());
  }
  auto current = SemanticVersion::parse(config_.current_version);
  if (!current)
    return std::unexpected("the running version " + current.error());
  if (config_.endpoints.empty())
    return std::unexpected("no update endpoint is configured");
  std::string last_error;
  for (const std::string& endpoint : config_.endpoints) {
    http::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.total_timeout = timeout;
    request.connect_timeout = std::min(timeout, std::chrono::milliseconds(30'000));
    request.use_cookies = false;
    struct Collect final : http::ResponseSink {
      bool on_head(http::ResponseHead h) override {
        head = std::move(h);
        return true;
      }
      bool on_body(std::span<const std::uint8_t> c) override {
        if (body.size() + c.size() > kMaxManifestBytes)
          return false;
        body.append(reinterpret_cast<const char*>(c.data()), c.size());
        return true;
      }
      http::ResponseHead head;
      std::string body;
    } sink;
    auto sent = send_following(client_, request, sink, cancellation);
    if (!sent) {
      last_error = "cannot fetch the update manifest " + endpoint + ": " + describe(sent.error());
      if (sent.error().kind == http::ErrorKind::kCancelled)
        return std::unexpected(last_error);
      continue;
    }
    if (sink.head.status == 204)
      return std::nullopt;
    if (sink.head.status != 200) {
      last_error =
          "the update endpoint " + endpoint + " answered " + std::to_string(sink.head.status);
      continue;
    }
    auto manifest = parse_update_manifest(sink.body);
    if (!manifest)
      return std::unexpected(manifest.error());
    if (manifest->version <= *current)
      return std::nullopt;
    const auto package = manifest->platforms.find(std::string(current_update_platform()));
    if (package == manifest->platforms.end()) {
      return std::unexpected("the update " + manifest->version.text + " has no package for " +
                             std::string(current_update_platform()));
    }
    return AvailableUpdate{manifest->version.text, manifest->notes, manifest->pub_date,
                           package->second};
  }
  return std::unexpected(last_error);
}

std::expected<fs::path, std::string> Updater::download(
    const AvailableUpdate& update, const std::function<void(const DownloadEvent&)>& on_event,
    http::Cancellation& cancellation) {
  if (config_.pubkey.empty()) {
    return std::unexpected("no update public key is configured; updates are refused");
  }
  auto key = parse_minisign_public_key(config_.pubkey);
  if (!key)
    return std::unexpected(key.error());
  auto signature = parse_minisign_signature(update.package.signature);
  if (!signature)
    return std::unexpected(signature.error() + "; the update is refused");

  std::error_code ec;
  fs::create_directories(config_.download_dir, ec);
  const fs::path final_path = config_.download_dir / package_file_name(update.package.url);
  const fs::path part_path = final_path.string() + ".part";
  fs::remove(final_path, ec);
  MinisignVerifier verifier(*key, std::move(*signature));
  int status = 0;
  {
    std::ofstream out(part_path, std::ios::binary | std::ios::trunc);
    if (!out)
      return std::unexpected("cannot write " + part_path.string());
    http::Request request;
    request.url = update.package.url;
    request.use_cookies = false;
    request.idle_timeout = std::chrono::milliseconds(60'000);
    FileSink sink(out, verifier, on_event);
    auto sent = send_following(client_, request, sink, cancellation);
    out.close();
    status = sink.status;
    if (!sent || !out) {
      fs::remove(part_path, ec);
      return std::unexpected(
          "cannot download the update: " +
          (sent ? std::string("the package cannot be written") : describe(sent.error())));
    }
  }
  if (status != 200) {
    fs::remove(part_path, ec);
    return std::unexpected("the update package download answered " + std::to_string(status));
  }
  if (on_event)
    on_event({DownloadEvent::Kind::kFinished, std::nullopt, 0});
  if (auto verified = verifier.finish(); !verified) {
    fs::remove(part_path, ec);
    return std::unexpected(verified.error() + "; the package was deleted");
  }
  fs::rename(part_path, final_path, ec);
  if (ec) {
    fs::remove(part_path, ec);
    return std::unexpected("cannot keep the verified package: " + ec.message());
  }
  return final_path;
}

std::expected<void, std::string> replace_executable(const fs::path& package,
                                                    const fs::path& executable) {
  const fs::path temp = executable.string() + ".update";
  std::error_code ec;
  fs::remove(temp, ec);
  const int in = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return std::unexpected("cannot open " + package.string() + ": " + std::strerror(errno));
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) {
    ::close(in);
    return std::unexpected("cannot create " + temp.string() + ": " + std::strerror(errno));
  }
  char buffer[1 << 16];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0)
      break;
    if (n < 0 || ::write(out, buffer, static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
  }
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  ok = ::close(out) == 0 && ok;
  // The running process keeps its old image; the next start uses the new file.
  if (!ok || ::rename(temp.c_str(), executable.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    fs::remove(temp, ec);
    return std::unexpected("cannot replace " + executable.string() + ": " + why);
  }
  return {};
}

}  // namespace quvo::plugins
