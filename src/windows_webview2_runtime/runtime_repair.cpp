#include "runtime_repair.h"

#include <cstdio>
#include <future>
#include <limits>
#include <thread>

#include "http/http_url.h"
#include "http/redirect.h"
#include "runtime_files.h"
#include "runtime_selection.h"

namespace quvo::webview2 {
namespace {

namespace http = plugins::http;

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// Deletes the lock file when the attempt ends, but only while it still holds this process's
// id: a process that took it over as abandoned owns it now.
class RepairLock {
 public:
  RepairLock(FileSystem& files, fs::path path, std::string content)
      : files_(files), path_(std::move(path)), content_(std::move(content)) {}
  // A copy would delete the lock file as soon as the first of the two guards ended, while the
  // attempt might still be running.
  RepairLock(const RepairLock&) = delete;
  RepairLock& operator=(const RepairLock&) = delete;
  ~RepairLock() {
    // The limit is one byte above the expected content, 6 for "4242\n", so that a longer file
    // cannot match on its first bytes alone.
    auto held = files_.read_file(path_, content_.size() + 1);
    if (held && *held == content_) {
      // A destructor has nobody to report a failure to. A file that stays behind blocks other
      // attempts only until it reaches repair_lock_abandoned_after.
      static_cast<void>(files_.remove(path_));
    }
  }

 private:
  FileSystem& files_;
  fs::path path_;
  // The exact bytes written to the lock file; they are what tells this holder from a later one.
  std::string content_;
};

// An empty optional is no match, so after a true result the caller may dereference the text.
bool starts_with(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->starts_with(prefix);
}

// What attempts cut short by an exit leave: partial downloads, staging and replaced folders.
// Only the lock holder runs this, so none of them is in use. Failures are passed over.
void remove_leftovers(FileSystem& files, const RuntimeContext& context) {
  const fs::path& root = context.managed_root;
  const fs::path downloads = root / path_from_utf8(downloads_dir_name);
  const std::string archive = context.metadata.fixed_runtime.archive_filename;
  // Names are deleted by path below, so a link on the way to the folder must be ruled out first;
  // otherwise the deletion could reach outside the root.
  if (ensure_no_links_along(files, root, downloads)) {
    if (auto names = files.list_directory(downloads)) {
      for (const fs::path& name : *names) {
        const auto text = path_to_utf8(name);
        // Matches the names partial_download_path builds for this archive, with any process id:
        // for "x.cab" both "x.cab.42.part" and "x.cab.999.part", but not "x.cab" itself.
        if (starts_with(text, archive + ".") && text->ends_with(".part")) {
          static_cast<void>(files.remove(downloads / name));
        }
      }
    }
  }
  const fs::path versions = versions_dir_path(root);
  if (auto names = files.list_directory(versions)) {
    for (const fs::path& name : *names) {
      const auto text = path_to_utf8(name);
      if (starts_with(text, installing_prefix) || starts_with(text, replaced_prefix)) {
        static_cast<void>(remove_runtime_dir(files, root, versions / name));
      }
    }
  }
}

// Gives for example "HTTP status 404 Not Found for" and the address; without a status text the
// number is followed directly by "for".
std::string status_text(const http::ResponseHead& head, const std::string& url) {
  std::string text = "HTTP status " + std::to_string(head.status);
  if (!head.status_text.empty()) {
    text += " " + head.status_text;
  }
  return text + " for " + url;
}

// Counts, hashes and writes each piece as it arrives; the partial file is created only for a
// response that may be the archive.
class ArchiveSink final : public http::ResponseSink {
 public:
  ArchiveSink(FileSystem& files, const FixedRuntimeMetadata& fixed, fs::path partial,
              std::string url)
      : files_(files), fixed_(fixed), partial_(std::move(partial)), url_(std::move(url)) {}

  bool on_head(http::ResponseHead head) override {
    // Statuses below 400 pass here. Whether the body is the archive is decided by its size and
    // hash, not by the status.
    if (head.status >= 400) {
      return stop(status_text(head, url_));
    }
    // The header may be absent; on_body then enforces the size by counting. If present, it is
    // compared as text with the pinned size, so a mismatch ends the transfer before a file is
    // created.
    if (const std::string* length = http::find_header(head.headers, "Content-Length")) {
      if (*length != std::to_string(fixed_.archive_size)) {
        return stop("Runtime response size mismatch: " + *length);
      }
    }
    // Creation fails if the name is already taken, which is why download_runtime_archive removes
    // the partial path beforehand.
    auto file = files_.create_new_file(partial_);
    if (!file) {
      return stop(file.error().text);
    }
    file_ = std::move(*file);
    return true;
  }

  bool on_body(std::span<const std::uint8_t> chunk) override {
    if (!file_) {
      return false;
    }
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Saturates instead of wrapping. With total_ at max - 2 and a chunk of 5 bytes, 5 > 2 gives
    // max; a plain sum would wrap to 2 and pass the size check below.
    total_ = chunk.size() > max - total_ ? max : total_ + chunk.size();
    // Checked before hashing and writing, so the partial file does not grow beyond the pinned size
    // whatever the server sends.
    if (total_ > fixed_.archive_size) {
      return stop("Runtime download exceeded the pinned size");
    }
    const std::span<const char> bytes(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    hash_.update(bytes);
    if (auto written = file_->append(std::string_view(bytes.data(), bytes.size())); !written) {
      return stop(written.error().text);
    }
    return true;
  }

  // After the transfer: the sink's own failure comes first, then the client's.
  Check finish(const std::expected<void, http::HttpError>& sent) {
    // After a callback has returned false, the client's result may say no more than that the
    // transfer was cut off; error_ holds the reason.
    if (error_) {
      return fail(*error_);
    }
    if (!sent) {
      return fail(sent.error().message);
    }
    if (!file_) {
      return fail("Runtime download ended without a response");
    }
    // The hash covers the bytes received, not those that reached the disk, so a write failing only
    // at the end has to be caught here before the hash is judged.
    if (auto flushed = file_->finish(); !flushed) {
      return fail(flushed.error().text);
    }
    auto digest = hash_.finish_hex();
    // A surplus has already been refused in on_body, so a size difference at this point means a
    // short body.
    if (total_ != fixed_.archive_size || !digest || *digest != fixed_.sha256) {
      return fail("Runtime download failed size or SHA-256 verification");
    }
    return {};
  }

 private:
  // Returns false so that a callback can keep the reason and end the transfer in one statement.
  bool stop(std::string error) {
    error_ = std::move(error);
    return false;
  }

  FileSystem& files_;
  const FixedRuntimeMetadata& fixed_;
  fs::path partial_;
  std::string url_;
  // Null until on_head has accepted a response; on_body and finish read that as "no usable
  // response yet".
  std::unique_ptr<NewFile> file_;
  Sha256 hash_;
  std::uint64_t total_ = 0;
  std::optional<std::string> error_;
};

// An error means that the tool did not run. A non-zero exit status is still a success here: it is
// passed out in `code`, which is set only then, and the caller judges it.
Check run_tool(RepairServices& services, std::string_view tool,
               const std::vector<fs::path>& arguments, std::uint32_t& code) {
  auto program = services.tool_path(tool);
  if (!program) {
    return fail("cannot start " + std::string(tool) + ": " + program.error());
  }
  auto ran = services.tools.run(*program, arguments);
  if (!ran) {
    return fail("cannot start " + std::string(tool) + ": " + ran.error());
  }
  code = *ran;
  return {};
}

// Puts the staged folder in place by rename, after moving an existing version folder aside to
// `replaced`. The checks all come before the first rename, so a refusal by one of them leaves the
// installed folder where it was.
Check swap_into_place(FileSystem& files, const fs::path& root, const std::string& version,
                      const fs::path& staging, const fs::path& replaced) {
  auto version_dir = version_dir_path(root, version);
  if (!version_dir) {
    return fail(version_dir.error());
  }
  // The name must be free for the rename that sets the old version aside.
  if (auto ok = remove_runtime_dir(files, root, replaced); !ok) {
    return ok;
  }
  if (auto ok = ensure_no_links_along(files, root, *version_dir); !ok) {
    return ok;
  }
  auto status = files.status(*version_dir);
  if (!status) {
    return fail("cannot inspect installed Runtime root: " + status.error().text);
  }
  // Also decides later whether there is an old folder to put back.
  const bool had_version = status->kind != EntryKind::missing;
  if (had_version) {
    if (auto ok = check_existing_runtime_dir(files, root, *version_dir, label_installed_root);
        !ok) {
      return ok;
    }
    if (auto moved = files.rename(*version_dir, replaced); !moved) {
      return fail("cannot preserve previous Runtime directory: " + moved.error().text);
    }
  }
  // Between the two renames the version folder does not exist. If this one fails, the old folder
  // is moved back, and the error reported is that of the install, not of the move back. The
  // staging folder stays for a later remove_leftovers.
  if (auto moved = files.rename(staging, *version_dir); !moved) {
    if (had_version) {
      static_cast<void>(files.rename(replaced, *version_dir));
    }
    return fail("cannot atomically install Runtime: " + moved.error().text);
  }
  return {};
}

}  // namespace

// The process id keeps two processes from writing to the same partial file. Only the last
// extension is replaced, so dots of a version inside the name survive.
fs::path partial_download_path(const fs::path& archive, std::uint32_t pid) {
  fs::path partial = archive;
  partial.replace_extension(path_from_utf8(".cab." + std::to_string(pid) + ".part"));
  return partial;
}

// Counts start bytes and cuts just before the one that would exceed the limit. For "ab运行" and 3,
// the start bytes are at 0, 1, 2 and 5; at 5 three are already counted, so bytes 0 to 4, "ab运",
// are returned. Text of exactly `limit` characters comes back whole.
std::string truncate_error_text(std::string_view text, std::size_t limit) {
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A scalar value starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && scalars++ == limit) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

std::string exit_status_text(std::uint32_t code) {
  // Windows reports a crash as an exit code with the top bit set, and such codes are known by
  // their hexadecimal form.
  if ((code & 0x8000'0000u) == 0) {
    return "exit code: " + std::to_string(code);
  }
  // Room for "0x", eight digits and the terminating zero.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

void repair_runtime_thread_main(RepairServices& services, const RuntimeContext& context) {
  // An attempt that is skipped returns success and prints nothing. The text is printed whole; only
  // the stored record is cut.
  if (auto repaired = repair_runtime(services, context); !repaired && services.print_error) {
    services.print_error("WebView2 Runtime background repair failed: " + repaired.error());
  }
}

// Success does not mean that something was installed: it is also returned when another process
// holds the lock, the pinned runtime is active, a marker is waiting or the interval has not
// passed.
Check repair_runtime(RepairServices& services, const RuntimeContext& context) {
  FileSystem& files = services.files;
  const fs::path& root = context.managed_root;
  if (auto ok = ensure_managed_root(files, context); !ok) {
    return ok;
  }
  if (auto made = create_directories(files, root); !made) {
    return fail("cannot create Runtime repair root: " + made.error().text);
  }
  const fs::path lock = root / path_from_utf8(repair_lock_file_name);
  if (auto ok = ensure_no_links_along(files, root, lock); !ok) {
    return ok;
  }
  // The bound is inclusive: a lock written exactly 3600 seconds ago is removed, one of 59 minutes
  // is not. If the status cannot be read the file is left, and the creation below decides.
  if (auto status = files.status(lock);
      status && status->kind != EntryKind::missing &&
      status->last_write + repair_lock_abandoned_after <= files.now()) {
    static_cast<void>(files.remove(lock));
  }
  // Creating the file is what takes the lock. If another process creates it between the removal
  // above and this line, the call fails with already_exists and that process has the lock.
  auto created = files.create_new_file(lock);
  if (!created) {
    if (created.error().kind == FsErrorKind::already_exists) {
      return {};  // another process is repairing
    }
    return fail("cannot acquire Runtime repair lock: " + created.error().text);
  }
  const std::string lock_content = std::to_string(files.process_id()) + "\n";
  if (auto written = (*created)->append(lock_content); !written) {
    return fail(written.error().text);
  }
  if (auto finished = (*created)->finish(); !finished) {
    return fail(finished.error().text);
  }
  // Built only once the content is completely written, since the guard compares the file with it.
  // From here on, each return releases the lock.
  RepairLock guard(files, lock, lock_content);
  // Runs before the early returns below, so leftovers go even when there is nothing to install.
  remove_leftovers(files, context);

  // A waiting marker means an install is already announced for the next start. Both cases return
  // before repair.json is touched, so they do not use up the interval.
  if (is_pinned_runtime_active(files, context) || read_candidate_marker(files, root)) {
    return {};
  }
  const fs::path record = root / path_from_utf8(repair_file_name);
  const auto previous = read_repair_state(files, record);
  // Without a readable record, `last` is 0 and the attempt goes ahead.
  const std::uint64_t last = previous ? previous->last_attempt_unix_ms : 0;
  const std::uint64_t now = now_unix_ms(files);
  // A time in the future, as after the clock was set back, counts as 0 elapsed rather than
  // wrapping to a huge number. Five hours, 18,000,000 ms, is below 21,600,000 and returns; seven
  // hours, 25,200,000 ms, goes on.
  if (last != 0 && (now > last ? now - last : 0) < repair_interval_ms) {
    return {};
  }
  // Written before the work starts, so an attempt cut short by an exit still counts towards the
  // interval. If it cannot be written, no install is tried.
  RepairState state{1, now, std::string(repair_unfinished_text)};
  if (auto written = write_json_atomically(files, record, to_json(state)); !written) {
    return fail(written.error().text);
  }
  auto installed = install_fixed_runtime(services, context);
  state.last_error =
      installed ? std::nullopt : std::optional(truncate_error_text(installed.error()));
  // A failure here does not change the result; the record then still carries the unfinished text.
  static_cast<void>(write_json_atomically(files, record, to_json(state)));
  return installed;
}

Check install_fixed_runtime(RepairServices& services, const RuntimeContext& context) {
  FileSystem& files = services.files;
  const FixedRuntimeMetadata& fixed = context.metadata.fixed_runtime;
  const fs::path& root = context.managed_root;
  // A version that already verifies only lacks its announcement, so neither download nor swap is
  // needed.
  if (verify_installed_runtime(files, context, fixed.version)) {
    return write_candidate_marker(files, root, fixed.version);
  }
  const fs::path downloads = root / path_from_utf8(downloads_dir_name);
  const fs::path versions = versions_dir_path(root);
  if (auto ok = ensure_runtime_dir(files, root, downloads, label_downloads_root); !ok) {
    return ok;
  }
  if (auto ok = ensure_runtime_dir(files, root, versions, label_versions_root); !ok) {
    return ok;
  }
  const fs::path archive = downloads / path_from_utf8(fixed.archive_filename);
  if (auto ok = ensure_no_links_along(files, root, archive); !ok) {
    return ok;
  }
  // A missing, wrong-sized or altered archive is handled alike: removed and fetched anew. The
  // second check reads the new file back from disk, whereas the sink hashed the bytes in transit.
  if (!check_cached_archive(files, archive, fixed)) {
    static_cast<void>(files.remove(archive));
    if (auto ok = download_runtime_archive(services, fixed, archive); !ok) {
      return ok;
    }
    if (auto ok = check_cached_archive(files, archive, fixed); !ok) {
      return ok;
    }
  }

  const std::string pid = std::to_string(files.process_id());
  // Staging and replaced folders are siblings of the version folder, so the swap needs only
  // renames. Their prefixes let remove_leftovers find them, whichever process made them.
  const fs::path staging =
      versions / path_from_utf8(std::string(installing_prefix) + fixed.version + "-" + pid);
  const fs::path extraction = staging / path_from_utf8("extract");
  const fs::path staged_runtime = staging / path_from_utf8(runtime_subdir_name);
  const fs::path expanded = extraction / path_from_utf8(fixed.folder_name);
  const fs::path replaced =
      versions / path_from_utf8(std::string(replaced_prefix) + fixed.version + "-" + pid);
  const auto drop_staging = [&] { static_cast<void>(remove_runtime_dir(files, root, staging)); };

  // remove_leftovers ignores its failures, so a folder of the same name may still exist; here its
  // removal must succeed, or old files would mix with new ones.
  if (auto ok = remove_runtime_dir(files, root, staging); !ok) {
    return ok;
  }
  if (auto ok = ensure_runtime_dir(files, root, staging, label_staging_root); !ok) {
    return ok;
  }
  if (auto ok = ensure_runtime_dir(files, root, extraction, label_extraction_root); !ok) {
    return ok;
  }
  std::uint32_t code = 0;
  if (auto ok = run_tool(services, "expand.exe", {archive, "-F:*", extraction}, code); !ok) {
    return ok;
  }
  if (code != 0) {
    drop_staging();
    return fail("expand.exe failed with status " + exit_status_text(code));
  }
  // Finding the executable directly under the expected top folder shows that the cabinet had the
  // layout the steps below rely on.
  auto executable = files.status(expanded / path_from_utf8("msedgewebview2.exe"));
  if (!executable || executable->kind != EntryKind::file) {
    drop_staging();
    return fail("expanded Runtime has an unexpected directory layout");
  }
  // Comes before the tree is moved, written to, hashed or granted, so that those steps cannot
  // leave it through a link.
  if (auto ok = check_tree_has_no_links(files, expanded); !ok) {
    return ok;
  }
  if (auto moved = files.rename(expanded, staged_runtime); !moved) {
    return fail("cannot stage expanded Runtime: " + moved.error().text);
  }
  // The whole staging folder becomes the version folder, so the emptied extraction folder must not
  // travel with it.
  if (auto ok = remove_runtime_dir(files, root, extraction); !ok) {
    return ok;
  }
  const InstalledRuntimeManifest manifest{1, fixed.version, fixed.architecture, fixed.sha256,
                                          fixed.critical_files};
  if (auto written = write_json_atomically(
          files, staged_runtime / path_from_utf8(installed_manifest_file_name), to_json(manifest));
      !written) {
    return fail("cannot write installed Runtime manifest: " + written.error().text);
  }
  if (auto ok = check_expanded_hashes(files, staged_runtime, fixed.critical_files); !ok) {
    return ok;
  }
  if (auto ok = grant_appcontainer_read(services, staged_runtime); !ok) {
    return ok;
  }
  if (auto ok = swap_into_place(files, root, fixed.version, staging, replaced); !ok) {
    return ok;
  }
  // The new version is in place by now, so failures of these two removals are not errors; a
  // replaced folder that stays is left to remove_leftovers.
  static_cast<void>(remove_runtime_dir(files, root, replaced));
  static_cast<void>(files.remove(archive));
  // Verified once more at its final path, because the marker makes the next start consider this
  // version.
  if (auto verified = verify_installed_runtime(files, context, fixed.version); !verified) {
    return fail(verified.error());
  }
  return write_candidate_marker(files, root, fixed.version);
}

// Goes from cheap to costly: link, kind and size first, and the whole file is read for its hash
// only when those fit. A missing archive is an error too, so callers have a single question to
// ask.
Check check_cached_archive(FileSystem& files, const fs::path& archive,
                           const FixedRuntimeMetadata& fixed) {
  if (auto ok = ensure_no_link(files, archive); !ok) {
    return ok;
  }
  auto status = files.status(archive);
  if (!status) {
    return fail(status.error().text);
  }
  if (status->kind == EntryKind::missing) {
    return fail(missing_entry_error().text);
  }
  if (status->kind != EntryKind::file || status->size != fixed.archive_size) {
    return fail("cached Runtime archive size mismatch");
  }
  auto digest = sha256_file_hex(files, archive);
  if (!digest) {
    return fail(digest.error());
  }
  if (*digest != fixed.sha256) {
    return fail("cached Runtime archive SHA-256 mismatch");
  }
  return {};
}

Check download_runtime_archive(RepairServices& services, const FixedRuntimeMetadata& fixed,
                               const fs::path& archive) {
  FileSystem& files = services.files;
  const fs::path partial = partial_download_path(archive, files.process_id());
  static_cast<void>(files.remove(partial));
  // Stands as the result if run_blocking returns without having run the task.
  Check fetched = fail("Runtime download did not run");
  // The task refers to locals of this function, so it relies on run_blocking not returning before
  // the task has ended.
  services.run_blocking([&] {
    auto client = services.make_client();
    if (!client) {
      fetched = fail(client.error());
      return;
    }
    fetched = fetch_runtime_archive(services, **client, fixed, partial);
  });
  // The sink, and with it the open file, was destroyed when fetch_runtime_archive returned; on
  // Windows an open file can refuse deletion.
  if (!fetched) {
    static_cast<void>(files.remove(partial));
    return fetched;
  }
  // The archive's own name appears only through this rename, so a cut transfer cannot leave a
  // partial file under it.
  if (auto moved = files.rename(partial, archive); !moved) {
    return fail("cannot commit Runtime download: " + moved.error().text);
  }
  return {};
}

Check fetch_runtime_archive(RepairServices& services, http::HttpClient& client,
                            const FixedRuntimeMetadata& fixed, const fs::path& partial) {
  http::Request request;
  request.url = fixed.url;
  request.connect_timeout = services.download.connect_timeout;
  request.total_timeout = services.download.total_timeout;
  request.use_cookies = false;
  const bool allow_http = services.download.allow_plain_http_hops;
  // Given to send_following to judge the next request of a redirect. "https" passes, another
  // scheme only with allow_plain_http_hops, and an address that does not parse is refused.
  const auto https_only =
      [allow_http](const http::Request& next) -> std::expected<void, std::string> {
    auto url = http::parse_http_url(next.url);
    if (!url) {
      return std::unexpected(url.error());
    }
    if (url->scheme != "https" && !allow_http) {
      return std::unexpected("the Runtime download stays on https: " + next.url);
    }
    return {};
  };
  ArchiveSink sink(services.files, fixed, partial, fixed.url);
  http::Cancellation cancellation;
  auto sent = http::send_following(client, request, sink, cancellation, https_only);
  return sink.finish(sent);
}

// Runs icacls.exe once per grant and stops at the first failure. The asterisk marks a SID, which
// works in every display language; (OI)(CI) lets files and folders below inherit the read and
// execute right.
Check grant_appcontainer_read(RepairServices& services, const fs::path& folder) {
  for (std::string_view grant : {grant_restricted_packages, grant_all_packages}) {
    std::uint32_t code = 0;
    if (auto ok = run_tool(services, "icacls.exe",
                           {folder, path_from_utf8("/grant"), path_from_utf8(grant)}, code);
        !ok) {
      return ok;
    }
    if (code != 0) {
      return fail("icacls.exe failed for " + std::string(grant) + ": " + exit_status_text(code));
    }
  }
  return {};
}

// The whole list passes check_critical_files before the first file is hashed, so a plain fault
// shows without reading large files.
Check check_expanded_hashes(FileSystem& files, const fs::path& folder,
                            std::span<const CriticalFile> critical_files) {
  if (auto ok = check_critical_files(files, folder, critical_files); !ok) {
    return ok;
  }
  for (const CriticalFile& entry : critical_files) {
    auto digest = sha256_file_hex(files, folder / path_from_utf8(entry.path));
    if (!digest) {
      return fail(digest.error());
    }
    if (*digest != entry.sha256) {
      return fail("expanded Runtime file hash mismatch: " + entry.path);
    }
  }
  return {};
}

}  // namespace quvo::webview2

namespace quvo::webview2 {
namespace {

void print_to_stderr(std::string_view line) {
  // A string_view need not end in a zero byte, so its length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace

void start_repair_thread(const RuntimeContext& context,
                         std::function<void(std::function<void()>)> run_blocking) {
  // The thread is detached and can outlive the caller, so the body owns copies of the context and
  // the callable. It is mutable so that the callable can be moved into the services.
  auto body = [context, run_blocking = std::move(run_blocking)]() mutable {
    // Nothing thrown here may end the process.
    try {
      name_current_thread("quvo-webview2-repair");
      RepairServices services{
          system_file_system(),
          system_tool_runner(),
          []() -> std::expected<std::unique_ptr<plugins::http::HttpClient>, std::string> {
            auto client = plugins::http::make_http_client(
                plugins::http::HttpClientOptions{{}, std::string(download_user_agent)});
            if (!client) {
              return std::unexpected("cannot build the Runtime download client");
            }
            return client;
          },
          std::move(run_blocking),
          system_tool_path,
          DownloadSettings{},
          print_to_stderr};
      repair_runtime_thread_main(services, context);
    } catch (...) {
    }
  };
  try {
    std::thread(std::move(body)).detach();  // never joined: the exit does not wait for it
  } catch (...) {
    // A repair that cannot start waits for a later start of the program.
  }
}

RuntimeServices system_runtime_services(framework::AsyncRuntime& runtime) {
  const auto run_blocking = [&runtime](std::function<void()> task) {
    // The promise is shared because the waiting side may return and drop its hold as soon as
    // set_value wakes it, while the pool's thread is still inside that call.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    runtime.spawn_blocking([task = std::move(task), done] {
      task();
      done->set_value();
    });
    // Blocks the repair thread, which keeps the locals that the task refers to alive until it has
    // finished.
    finished.wait();
  };
  return RuntimeServices{system_file_system(), system_environment(), system_processes(),
                         print_to_stderr, [run_blocking](const RuntimeContext& context) {
                           start_repair_thread(context, run_blocking);
                         }};
}

}  // namespace quvo::webview2
