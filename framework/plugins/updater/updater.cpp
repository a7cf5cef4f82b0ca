/*
 * Finds an update, downloads and verifies its package, and can swap it in for the running
 * executable. check() asks the configured endpoints for a manifest and returns an AvailableUpdate;
 * download() takes that and returns a VerifiedPackage; replace_executable() installs from it. The
 * digest made during the download travels with the package, so the last step can tell whether the
 * file has changed since. FileSink joins the HTTP transfer to the verifier, the hasher and the
 * file on disk.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "common/private_dir.h"
#include "http/http_url.h"
#include "http/redirect.h"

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
  // The name becomes part of a local path, so it must be non-empty, not a dot directory, and made
  // of a short list of characters without separators. An unparsable URL leaves it empty and takes
  // the fixed name as well.
  const bool safe = !name.empty() && name != "." && name != ".." &&
                    std::all_of(name.begin(), name.end(), [](char c) {
                      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
                    });
  return safe ? name : "update-package";
}

// Passes each chunk of a 200 response to the verifier, then the file, then the hasher, and reports
// progress last. It holds references, so those objects and the callback must outlive it. Returning
// false stops the transfer.
class FileSink final : public http::ResponseSink {
 public:
  FileSink(std::ofstream& out, MinisignVerifier& verifier, PackageHasher& hasher,
           const std::function<void(const DownloadEvent&)>& on_event)
      : out_(out), verifier_(verifier), hasher_(hasher), on_event_(on_event) {}
  bool on_head(http::ResponseHead head) override {
    status = head.status;
    if (status != 200)
      return true;  // the body is an error page; discard it
    std::optional<std::uint64_t> length;
    if (const std::string* value = http::find_header(head.headers, "content-length")) {
      std::uint64_t parsed = 0;
      // The header counts only if the whole value is a number. Otherwise the length stays unknown
      // and the limit is enforced chunk by chunk in on_body.
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), parsed);
      if (ec == std::errc{} && end == value->data() + value->size())
        length = parsed;
    }
    if (length && !verifier_.fits(*length)) {
      // Records why the transfer was stopped, so download() can name the size limit instead of a
      // general transfer error.
      too_large = true;
      return false;
    }
    if (on_event_)
      on_event_({DownloadEvent::Kind::kStarted, length, 0});
    return true;
  }
  bool on_body(std::span<const std::uint8_t> chunk) override {
    if (status != 200)
      return true;
    // Checked again per chunk because the length may have been absent or wrong.
    if (!verifier_.update(chunk)) {
      too_large = true;
      return false;
    }
    out_.write(reinterpret_cast<const char*>(chunk.data()),
               static_cast<std::streamsize>(chunk.size()));
    if (!out_)
      return false;
    // Comes after the write check, so the digest covers the chunks the stream accepted.
    hasher_.update(chunk);
    if (on_event_)
      on_event_({DownloadEvent::Kind::kProgress, std::nullopt, chunk.size()});
    return true;
  }
  int status = 0;
  bool too_large = false;

 private:
  std::ofstream& out_;
  MinisignVerifier& verifier_;
  PackageHasher& hasher_;
  const std::function<void(const DownloadEvent&)>& on_event_;
};

}  // namespace

// Walks the fields separated by spaces or tabs and takes the first that starts with "version:". In
// "timestamp:1 version:0.2.5" the first field is removed and the second gives 0.2.5. A malformed
// version there is an error; later fields are not tried.
std::expected<SemanticVersion, std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  while (!comment.empty()) {
    const std::size_t start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      break;
    comment.remove_prefix(start);
    const std::size_t end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with(kField)) {
      auto version = SemanticVersion::parse(field.substr(kField.size()));
      if (!version)
        return std::unexpected("the signature's version is " + version.error());
      return version;
    }
    comment.remove_prefix(field.size());
  }
  return std::unexpected("the signature's trusted comment names no version");
}

Updater::Updater(http::HttpClient& client, UpdaterConfig config)
    : client_(client), config_(std::move(config)) {}

// Tries the endpoints in order. A failed fetch, an oversized manifest or an unexpected status
// moves on to the next, while cancellation or a 200 response ends the search, even if its manifest
// is malformed. An empty optional means there is nothing newer.
std::expected<std::optional<AvailableUpdate>, std::string> Updater::check(
    std::chrono::milliseconds timeout, http::Cancellation& cancellation) {
  if (config_.pubkey.empty()) {
    return std::unexpected("no update public key is configured; updates are refused");
  }
  // The key is parsed just to report a bad configuration before any request; download() parses it
  // again for use.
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
    // Connecting may take at most 30 seconds, and never longer than the whole request: a timeout
    // of 10 seconds caps both.
    request.connect_timeout = std::min(timeout, std::chrono::milliseconds(30'000));
    request.use_cookies = false;
    http::BufferingSink sink(kMaxManifestBytes);
    auto sent = http::send_following(client_, request, sink, cancellation);
    // Tested before `sent`, so an oversized manifest is reported as such even if stopping it also
    // made the transfer fail.
    if (sink.too_large) {
      last_error = "the update manifest " + endpoint + " is larger than " +
                   std::to_string(kMaxManifestBytes) + " bytes";
      continue;
    }
    if (!sent) {
      last_error = "cannot fetch the update manifest " + endpoint + ": " + describe(sent.error());
      if (sent.error().kind == http::ErrorKind::kCancelled)
        return std::unexpected(last_error);
      continue;
    }
    // 204 is the endpoint's way to say it has no update.
    if (sink.head.status == 204)
      return std::nullopt;
    if (sink.head.status != 200) {
      last_error =
          "the update endpoint " + endpoint + " answered " + std::to_string(sink.head.status);
      continue;
    }
    auto manifest = parse_update_manifest(
        std::string_view(reinterpret_cast<const char*>(sink.body.data()), sink.body.size()));
    if (!manifest)
      return std::unexpected(manifest.error());
    // An equal version is not offered. Build metadata does not count, so 1.2.3+b is no update for
    // 1.2.3. This precedes the platform lookup, so a missing package is an error just for newer
    // versions.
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
  // Reached when no endpoint gave an answer; the text describes the last one tried.
  return std::unexpected(last_error);
}

// Works in stages: the checks that need no package bytes come first, then the download into a
// ".part" file, then the signature check, and last the rename to the final name. Once the transfer
// has begun, the error returns remove the partial file.
std::expected<VerifiedPackage, std::string> Updater::download(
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
  // The manifest is not signed; the version it offers counts only as the signature names it.
  auto offered = SemanticVersion::parse(update.version);
  auto current = SemanticVersion::parse(config_.current_version);
  // Must be read before the signature is moved into the verifier below.
  auto bound = signed_version(signature->trusted_comment);
  if (!offered || !current)
    return std::unexpected("the update's or the running version is not a semantic version");
  if (!bound)
    return std::unexpected(bound.error() + "; the update is refused");
  MinisignVerifier verifier(*key, std::move(*signature), config_.max_legacy_signed_bytes);
  // The versions compared below rest on the trusted comment, so its signature has to hold first.
  if (auto comment = verifier.check_trusted_comment(); !comment)
    return std::unexpected(comment.error() + "; the update is refused");
  // Keeps a manifest from presenting an old signed package as new: if it offers 0.2.6 but the
  // signature names 0.2.4, the update is refused.
  if (*bound != *offered) {
    return std::unexpected("the package is signed for version " + bound->text + ", not " +
                           offered->text + "; the update is refused");
  }
  // Repeats the test from check(), here on the signed version, because `update` comes from the
  // caller.
  if (*bound <= *current) {
    return std::unexpected("the package's version " + bound->text + " is not newer than " +
                           current->text + "; the update is refused");
  }

  if (auto dir = make_private_directory(config_.download_dir); !dir)
    return std::unexpected("cannot keep the update: " + dir.error());
  std::error_code ec;
  const fs::path final_path = config_.download_dir / package_file_name(update.package.url);
  const fs::path part_path = final_path.string() + ".part";
  // Removes an earlier package of the same name, so a failed download does not leave it behind
  // looking like the result. A missing file is no error here.
  fs::remove(final_path, ec);
  PackageHasher hasher;
  int status = 0;
  {
    std::ofstream out(part_path, std::ios::binary | std::ios::trunc);
    if (!out)
      return std::unexpected("cannot write " + part_path.string());
    http::Request request;
    request.url = update.package.url;
    request.use_cookies = false;
    request.idle_timeout = std::chrono::milliseconds(60'000);
    FileSink sink(out, verifier, hasher, on_event);
    auto sent = http::send_following(client_, request, sink, cancellation);
    // Closing flushes the buffered bytes; if that fails, the stream's state turns bad and the
    // `!out` test below catches it. It must therefore come before that test and before the rename.
    out.close();
    status = sink.status;
    if (sink.too_large) {
      fs::remove(part_path, ec);
      return std::unexpected("the update package is larger than a legacy signature may cover (" +
                             std::to_string(config_.max_legacy_signed_bytes) +
                             " bytes); the update is refused");
    }
    if (!sent || !out) {
      fs::remove(part_path, ec);
      return std::unexpected(
          "cannot download the update: " +
          (sent ? std::string("the package cannot be written") : describe(sent.error())));
    }
  }
  // FileSink discards the body of other statuses, so the partial file holds nothing worth
  // verifying.
  if (status != 200) {
    fs::remove(part_path, ec);
    return std::unexpected("the update package download answered " + std::to_string(status));
  }
  // Marks the end of the transfer, not success: the signature check still follows and may delete
  // the file.
  if (on_event)
    on_event({DownloadEvent::Kind::kFinished, std::nullopt, 0});
  if (auto verified = verifier.finish(); !verified) {
    fs::remove(part_path, ec);
    return std::unexpected(verified.error() + "; the package was deleted");
  }
  // Comes after verification, so this download gets its final name only once its signature has
  // matched.
  fs::rename(part_path, final_path, ec);
  if (ec) {
    fs::remove(part_path, ec);
    return std::unexpected("cannot keep the verified package: " + ec.message());
  }
  return VerifiedPackage{final_path, hasher.finish()};
}

// Copies the package to a temporary file beside the executable, hashing as it goes, and renames it
// into place. Sitting in the same directory keeps the rename within one file system, so the
// executable's path refers to either the old file or the complete new one.
std::expected<void, std::string> replace_executable(const VerifiedPackage& package,
                                                    const fs::path& executable) {
  const fs::path temp = executable.string() + ".update";
  std::error_code ec;
  // O_EXCL below refuses an existing file, so a leftover from an interrupted run must go first.
  fs::remove(temp, ec);
  // O_NOFOLLOW makes the open fail if the package path itself has become a symbolic link.
  const int in = ::open(package.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0)
    return std::unexpected("cannot open " + package.path.string() + ": " + std::strerror(errno));
  const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (out < 0) {
    ::close(in);
    return std::unexpected("cannot create " + temp.string() + ": " + std::strerror(errno));
  }
  // What is installed is what this copy read, so that is what the digest must cover.
  PackageHasher hasher;
  std::array<std::uint8_t, 1 << 16> buffer{};
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0)
      break;
    // A short write counts as a failure, since the copy would otherwise miss bytes that the hash
    // includes.
    if (n < 0 || ::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
      ok = false;
      break;
    }
    hasher.update({buffer.data(), static_cast<std::size_t>(n)});
  }
  // Forces the data to disk before the rename, so a crash cannot leave the executable's name on a
  // file with unwritten content.
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  // close stands first so that it runs even when `ok` is already false.
  ok = ::close(out) == 0 && ok;
  // Compared only after a complete copy; a partial one would differ as well and be reported as a
  // changed package.
  if (ok && hasher.finish() != package.digest) {
    fs::remove(temp, ec);
    return std::unexpected(
        "the package changed on disk after it was verified; the update is "
        "refused");
  }
  // The running process keeps its old image; the next start uses the new file.
  if (!ok || ::rename(temp.c_str(), executable.c_str()) != 0) {
    // Saved before the removal, which may overwrite errno.
    const std::string why = std::strerror(errno);
    fs::remove(temp, ec);
    return std::unexpected("cannot replace " + executable.string() + ": " + why);
  }
  return {};
}

}  // namespace quvo::plugins
