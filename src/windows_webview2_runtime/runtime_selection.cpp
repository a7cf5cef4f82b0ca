/*
 * Picks the installed WebView2 Runtime a process starts with, and later confirms or withdraws that
 * pick. Selection judges any earlier boot attempt, tries the candidate, the active and the
 * previous version in that order, saves the state and only then points the browser folder variable
 * at the result. A candidate start leaves a boot attempt on disk; promotion or withdrawal clears
 * it, otherwise a later selection that finds its process gone rolls the version back. Processes
 * share the state file and the candidate marker, while RuntimeBoot carries the verified version
 * from selection to promotion, sparing a second hash.
 */
#include "runtime_selection.h"

#include <algorithm>

namespace quvo::webview2 {
namespace {

// Hashing reads 1 MiB at a time, so a large file never has to fit in memory.
constexpr std::size_t hash_piece_bytes = 1'048'576;

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

std::string rollback_error(std::string_view version) {
  return "Fixed Runtime " + std::string(version) +
         " did not reach the ready state and was rolled back";
}

constexpr std::string_view rollback_reason = "start-up did not reach the ready state";

// One critical file's path under the runtime folder, as the list writes it.
fs::path critical_path(const fs::path& runtime_dir, const CriticalFile& file) {
  return runtime_dir / path_from_utf8(file.path);
}

// Checks presence, links, location and size but not content, which verify_installed_runtime hashes
// afterwards. The first failed check ends the work and names the entry.
Check check_one_critical_file(FileSystem& files, const fs::path& runtime_dir,
                              const CriticalFile& entry) {
  const fs::path file = critical_path(runtime_dir, entry);
  // Links are refused before the path is made canonical, because that step would resolve them and
  // hide them.
  if (auto ok = ensure_no_link(files, file); !ok) {
    return ok;
  }
  const auto missing = [&](const std::string& error) {
    return fail("missing Runtime file " + entry.path + ": " + error);
  };
  auto status = files.status(file);
  if (!status) {
    return missing(status.error().text);
  }
  if (status->kind == EntryKind::missing) {
    return missing(missing_entry_error().text);
  }
  if (status->kind == EntryKind::link || status->kind == EntryKind::reparse_point) {
    return fail("Runtime file must not be a link: " + entry.path);
  }
  auto canonical_file = files.canonical(file);
  if (!canonical_file) {
    return fail("cannot canonicalize Runtime file " + entry.path + ": " +
                canonical_file.error().text);
  }
  // Both sides are made canonical, so a different spelling of the same folder cannot fail the
  // comparison.
  auto canonical_dir = files.canonical(runtime_dir);
  if (!canonical_dir) {
    return fail("cannot canonicalize Runtime directory: " + canonical_dir.error().text);
  }
  // Joining paths drops runtime_dir when entry.path is absolute, and ".." can climb out of it, so
  // the resolved place is what counts.
  if (!ensure_inside_root(*canonical_dir, *canonical_file, entry.path)) {
    return fail("Runtime file escapes managed directory: " + entry.path);
  }
  // Read again: the entry may have been swapped since the first look.
  auto again = files.status(file);
  if (!again) {
    return missing(again.error().text);
  }
  if (again->kind == EntryKind::missing) {
    return missing(missing_entry_error().text);
  }
  if (again->kind != EntryKind::file || again->size != entry.size) {
    return fail("Runtime file size mismatch: " + entry.path);
  }
  return {};
}

// The decision's steps over one read of the state and the marker.
struct Decision {
  RuntimeServices& services;
  RuntimeBoot& boot;
  // Changed in memory only; select_webview2_runtime writes it once, after all steps. Marker
  // removal, by contrast, reaches the disk at once.
  RuntimeState state;
  std::optional<CandidateMarker> marker;

  FileSystem& files() { return services.files; }
  const fs::path& root() { return boot.context.managed_root; }
  const std::string& pinned() { return boot.context.metadata.fixed_runtime.version; }

  // Goes through the cache in boot, so a version checked in adopt_marker is not hashed again in
  // take_candidate.
  std::expected<fs::path, std::string> verify(std::string_view version) {
    return verify_once(files(), boot.context, boot.verified, version);
  }

  // Step 7: true when a live attempt holds the candidate.
  bool judge_boot_attempt() {
    if (!state.boot_attempt) {
      return false;
    }
    // A copy, because the reset below destroys the original while its version is still needed.
    const BootAttempt attempt = *state.boot_attempt;
    // A live holder may still reach the ready state, so its candidate is neither judged nor
    // shared; this process's own id counts as live too.
    if (attempt.pid == files().process_id() || services.processes.is_alive(attempt.pid)) {
      return true;
    }
    state.candidate_version.reset();
    state.boot_attempt.reset();
    state.last_error = rollback_error(attempt.version);
    // Dropping an older entry first keeps the version in the list once, at the end where the
    // newest belong.
    forget_failed_version(state, attempt.version);
    state.failed_versions.push_back(
        FailedVersion{attempt.version, now_unix_ms(files()), std::string(rollback_reason)});
    // Keeps the newest entries: with a limit of n and n + 1 entries, only the first is erased. The
    // size test also keeps the iterator from stepping before begin().
    if (state.failed_versions.size() > failed_versions_kept) {
      state.failed_versions.erase(
          state.failed_versions.begin(),
          state.failed_versions.end() - static_cast<std::ptrdiff_t>(failed_versions_kept));
    }
    // The marker goes both on disk and in memory. Otherwise adopt_marker, which runs next, could
    // take the same version back and wipe the failure just recorded.
    remove_candidate_marker(files(), root());
    marker.reset();
    return false;
  }

  // Turns a marker into the state's candidate. Without a marker the recorded candidate stands; a
  // rejected marker clears it, even if it named another version.
  void adopt_marker() {
    if (!marker) {
      return;
    }
    // The version is compared first, so a marker for another version costs no hashing.
    if (marker->version == pinned() && verify(marker->version)) {
      state.candidate_version = marker->version;
      // A verified marker gives a version that failed before a new chance.
      forget_failed_version(state, marker->version);
      return;
    }
    state.candidate_version.reset();
    remove_candidate_marker(files(), root());
  }

  // Verifies the candidate and notes the boot attempt in the state. The attempt counts for other
  // processes only after the caller has written the state.
  std::optional<RuntimeSelection> take_candidate() {
    if (!state.candidate_version) {
      return std::nullopt;
    }
    const std::string version = *state.candidate_version;
    auto dir = verify(version);
    if (!dir) {
      // A candidate that fails verification was never started, so it gets no entry in
      // failed_versions and a later repair may install it again.
      state.candidate_version.reset();
      remove_candidate_marker(files(), root());
      return std::nullopt;
    }
    state.boot_attempt = BootAttempt{version, files().process_id(), now_unix_ms(files())};
    return RuntimeSelection{version, std::move(*dir), RuntimeSelectionKind::candidate};
  }

  // entry refers to a field of state, so resetting it drops the rejected version from what is
  // written later.
  std::optional<RuntimeSelection> take_installed(std::optional<std::string>& entry,
                                                 RuntimeSelectionKind kind, std::string_view name) {
    if (!entry) {
      return std::nullopt;
    }
    const std::string version = *entry;
    auto dir = verify(version);
    if (!dir) {
      // If both active and previous are rejected, the message for previous replaces the one for
      // active.
      state.last_error = std::string(name) + " Fixed Runtime rejected: " + dir.error();
      entry.reset();
      return std::nullopt;
    }
    return RuntimeSelection{version, std::move(*dir), kind};
  }
};

}  // namespace

// Returns nullopt when there is no usable context at all. Once a context exists, a boot is
// returned even without a selection, so promote_runtime_on_ready can still start a repair.
std::optional<RuntimeBoot> select_webview2_runtime(RuntimeServices& services,
                                                   std::string_view metadata_document,
                                                   ReleaseLocation release) {
  // Removed before anything can fail, so an inherited value does not survive into the paths that
  // fall back to Evergreen.
  services.environment.remove(browser_folder_variable);
  auto metadata = validate_runtime_metadata(metadata_document, release);
  if (!metadata) {
    services.print_error("Fixed WebView2 metadata rejected; using Evergreen: " + metadata.error());
    return std::nullopt;
  }
  const std::optional<fs::path> local_app_data = services.environment.get(local_app_data_variable);
  if (!local_app_data) {
    services.print_error("LOCALAPPDATA is unavailable; using Evergreen WebView2");
    return std::nullopt;
  }
  // A relative path would make the managed root depend on the current directory.
  if (!local_app_data->is_absolute()) {
    services.print_error(
        "Fixed WebView2 root rejected; using Evergreen: LOCALAPPDATA must be an absolute path");
    return std::nullopt;
  }

  RuntimeBoot boot{
      RuntimeContext{*metadata, *local_app_data, managed_root_path(*local_app_data, *metadata)},
      std::nullopt,
      {}};
  FileSystem& files = services.files;
  // Moves boot out, so the caller must return the result at once and not touch boot or root again.
  const auto selection_failed = [&](const std::string& error) {
    services.print_error("Fixed WebView2 selection failed; using Evergreen: " + error);
    boot.selection.reset();
    return std::optional<RuntimeBoot>(std::move(boot));
  };
  if (auto ok = ensure_managed_root(files, boot.context); !ok) {
    return selection_failed(ok.error());
  }
  const fs::path& root = boot.context.managed_root;
  if (auto ok = ensure_runtime_dir(files, root, versions_dir_path(root), label_versions_root);
      !ok) {
    return selection_failed(ok.error());
  }

  Decision decision{services, boot, read_runtime_state(files, root),
                    read_candidate_marker(files, root)};
  std::optional<RuntimeSelection> chosen;
  // While a live attempt holds the candidate, marker and candidate stay untouched and this process
  // goes on to the active version.
  if (!decision.judge_boot_attempt()) {
    decision.adopt_marker();
    chosen = decision.take_candidate();
  }
  if (!chosen) {
    chosen = decision.take_installed(decision.state.active_version, RuntimeSelectionKind::active,
                                     "active");
  }
  if (!chosen) {
    chosen = decision.take_installed(decision.state.previous_version,
                                     RuntimeSelectionKind::previous, "previous");
  }
  // Written even when nothing was chosen, to keep rollbacks and rejected entries. It comes before
  // the variable is set: a candidate must not start without its attempt on disk, and a failed
  // write leaves the variable unset.
  if (auto written = write_runtime_state(files, root, decision.state); !written) {
    return selection_failed(written.error());
  }
  if (chosen) {
    services.environment.set(browser_folder_variable, chosen->runtime_dir);
  }
  boot.selection = std::move(chosen);
  return boot;
}

// Runs once start-up has succeeded: records the selected version as active, prunes old ones, then
// starts a repair if the pinned version is not active and has not failed. It owns boot because
// verification may update the cache inside.
void promote_runtime_on_ready(RuntimeServices& services, RuntimeBoot boot) {
  FileSystem& files = services.files;
  const RuntimeContext& context = boot.context;
  const fs::path& root = context.managed_root;
  if (boot.selection) {
    const RuntimeSelection& selected = *boot.selection;
    // Read afresh, since another process may have written the state after the selection.
    RuntimeState state = read_runtime_state(files, root);
    if (selected.kind != RuntimeSelectionKind::active) {
      const std::optional<std::string> old_active = state.active_version;
      state.active_version = selected.version;
      // With active A and selected candidate B, the result is active B and previous A. If the
      // selected version was active already, previous stays empty rather than naming the same
      // version twice.
      state.previous_version =
          old_active && *old_active != selected.version ? old_active : std::nullopt;
      state.candidate_version.reset();
      state.boot_attempt.reset();
      forget_failed_version(state, selected.version);
      // A marker left behind would make the next start adopt the promoted version as a candidate
      // again.
      remove_candidate_marker(files, root);
    }
    state.last_error.reset();
    if (auto written = write_runtime_state(files, root, state); !written) {
      services.print_error("WebView2 Runtime promotion failed: " + written.error());
    } else {
      // Only after a successful write: until then the state on disk may still name a folder that
      // the new state would let go.
      prune_runtime_versions(files, root, state);
    }
  }
  if (is_pinned_runtime_active(files, context, &boot.verified)) {
    return;
  }
  const RuntimeState fresh = read_runtime_state(files, root);
  const std::string& pinned = context.metadata.fixed_runtime.version;
  // A pinned version whose start failed is not installed again until it leaves the list.
  const bool failed_before =
      std::any_of(fresh.failed_versions.begin(), fresh.failed_versions.end(),
                  [&](const FailedVersion& failed) { return failed.version == pinned; });
  if (!failed_before && services.start_repair) {
    services.start_repair(context);
  }
}

// For a launch that ends early without the Runtime being at fault. The candidate itself stays
// recorded, so the next start can try it; with the attempt left in place, that start would roll it
// back.
void withdraw_own_boot_attempt(FileSystem& files, const RuntimeBoot& boot) {
  if (!boot.selection || boot.selection->kind != RuntimeSelectionKind::candidate) {
    return;  // this decision recorded no attempt
  }
  const fs::path& root = boot.context.managed_root;
  RuntimeState state = read_runtime_state(files, root);
  // Another process may have taken over meanwhile: only our own attempt goes.
  if (!state.boot_attempt || state.boot_attempt->pid != files.process_id()) {
    return;
  }
  state.boot_attempt.reset();
  static_cast<void>(write_runtime_state(files, root, state));
}

// Full check of one installed version, from cheap to costly: version, folders, manifest, file
// sizes and last the hashes. On success it gives the folder that holds the Runtime's files.
std::expected<fs::path, std::string> verify_installed_runtime(FileSystem& files,
                                                              const RuntimeContext& context,
                                                              std::string_view version) {
  const RuntimeMetadata& metadata = context.metadata;
  auto parsed = parse_runtime_version(version);
  if (!parsed) {
    return fail(parsed.error());
  }
  auto minimum = parse_runtime_version(metadata.minimum_fixed_version);
  // Compared as parsed versions, because as text "99" sorts above "100". A minimum that cannot be
  // parsed rejects every version.
  if (!minimum || *parsed < *minimum) {
    return fail("Runtime " + std::string(version) + " is below the supported minimum");
  }
  const fs::path& root = context.managed_root;
  const fs::path versions = versions_dir_path(root);
  auto version_dir = version_dir_path(root, version);
  if (!version_dir) {
    return fail(version_dir.error());
  }
  const fs::path runtime_dir = *version_dir / path_from_utf8(runtime_subdir_name);
  using Dir = std::pair<const fs::path*, std::string_view>;
  // Goes from the outer folder to the inner one, so each is checked before anything beneath it is
  // read.
  for (const auto& [dir, label] :
       {Dir{&versions, label_versions_root}, Dir{&*version_dir, label_version_root},
        Dir{&runtime_dir, label_runtime_dir}}) {
    if (auto ok = check_existing_runtime_dir(files, root, *dir, label); !ok) {
      return fail(ok.error());
    }
  }
  auto bytes = read_json_limited(files, runtime_dir / path_from_utf8(installed_manifest_file_name));
  if (!bytes) {
    return fail("cannot read installed Runtime manifest: " + bytes.error().text);
  }
  auto manifest = parse_installed_manifest(*bytes);
  if (!manifest) {
    return fail("installed Runtime manifest is invalid: " + manifest.error());
  }
  // After this match the sizes and hashes in the manifest equal those in the metadata, so the
  // checks below can use the manifest's list.
  if (auto ok = manifest_matches_metadata(*manifest, version, metadata.fixed_runtime); !ok) {
    return fail(ok.error());
  }
  if (auto ok = check_critical_files(files, runtime_dir, manifest->critical_files); !ok) {
    return fail(ok.error());
  }
  for (const CriticalFile& entry : manifest->critical_files) {
    auto digest = sha256_file_hex(files, critical_path(runtime_dir, entry));
    if (!digest) {
      return fail("cannot hash Runtime file " + entry.path + ": " + digest.error());
    }
    // A plain text comparison, so both digests need the same letter case.
    if (*digest != entry.sha256) {
      return fail("Runtime file hash mismatch: " + entry.path);
    }
  }
  return runtime_dir;
}

// Remembers one verified version. A hit returns without reading the disk, a success for another
// version replaces the entry, and a failure leaves it alone and is tried again next time.
std::expected<fs::path, std::string> verify_once(FileSystem& files, const RuntimeContext& context,
                                                 VerifiedVersions& verified,
                                                 std::string_view version) {
  if (verified.version && *verified.version == version) {
    return verified.runtime_dir;
  }
  auto dir = verify_installed_runtime(files, context, version);
  if (dir) {
    verified.version = std::string(version);
    verified.runtime_dir = *dir;
  }
  return dir;
}

// True only if the pinned version is recorded as active and also verifies. A null verified means a
// full check with hashing on each call.
bool is_pinned_runtime_active(FileSystem& files, const RuntimeContext& context,
                              VerifiedVersions* verified) {
  const RuntimeState state = read_runtime_state(files, context.managed_root);
  const std::string& pinned = context.metadata.fixed_runtime.version;
  if (!state.active_version || *state.active_version != pinned) {
    return false;
  }
  if (verified != nullptr) {
    return verify_once(files, context, *verified, pinned).has_value();
  }
  return verify_installed_runtime(files, context, pinned).has_value();
}

// Stops at the first file that fails; an empty list passes.
Check check_critical_files(FileSystem& files, const fs::path& runtime_dir,
                           std::span<const CriticalFile> critical_files) {
  for (const CriticalFile& entry : critical_files) {
    if (auto ok = check_one_critical_file(files, runtime_dir, entry); !ok) {
      return ok;
    }
  }
  return {};
}

// A read that fails partway returns the error, never the digest of the pieces read so far.
std::expected<std::string, std::string> sha256_file_hex(FileSystem& files, const fs::path& path) {
  Sha256 hash;
  auto read = files.read_pieces(path, hash_piece_bytes,
                                [&](std::span<const char> piece) { hash.update(piece); });
  if (!read) {
    return fail(read.error().text);
  }
  return hash.finish_hex();
}

// The validations after the comparison cover the metadata too, since its values are equal by then.
Check manifest_matches_metadata(const InstalledRuntimeManifest& manifest, std::string_view version,
                                const FixedRuntimeMetadata& fixed) {
  const bool matches = manifest.schema_version == 1 && manifest.version == version &&
                       manifest.version == fixed.version && manifest.architecture == "x64" &&
                       manifest.architecture == fixed.architecture &&
                       manifest.archive_sha256 == fixed.sha256 &&
                       critical_files_equal(manifest.critical_files, fixed.critical_files);
  if (!matches) {
    return fail("installed Runtime manifest does not match embedded metadata");
  }
  if (auto ok = validate_sha256_hex(manifest.archive_sha256); !ok) {
    return fail(ok.error());
  }
  if (auto ok = validate_critical_file_list(manifest.critical_files); !ok) {
    return fail(ok.error());
  }
  return {};
}

// Order counts: the same files listed differently are unequal. Passing both ends makes lists of
// different length unequal without reading past the shorter one.
bool critical_files_equal(std::span<const CriticalFile> a, std::span<const CriticalFile> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Does nothing if the version is not listed. The view must not point into the list itself, whose
// strings move or vanish during the erase.
void forget_failed_version(RuntimeState& state, std::string_view version) {
  std::erase_if(state.failed_versions,
                [&](const FailedVersion& failed) { return failed.version == version; });
}

// Deletes version folders the state no longer names. This is best effort: errors are ignored, and
// a folder that stays is tried again at the next pruning.
void prune_runtime_versions(FileSystem& files, const fs::path& root, const RuntimeState& state) {
  const fs::path versions = versions_dir_path(root);
  if (!check_existing_runtime_dir(files, root, versions, label_versions_root)) {
    return;
  }
  auto names = files.list_directory(versions);
  if (!names) {
    return;
  }
  for (const fs::path& name : *names) {
    const std::optional<std::string> text = path_to_utf8(name);
    if (!text || !parse_runtime_version(*text)) {
      continue;  // not a version, the staging folders among them
    }
    // An empty optional equals no text, so an unset field protects nothing.
    if (*text == state.active_version || *text == state.previous_version ||
        *text == state.candidate_version) {
      continue;
    }
    static_cast<void>(remove_runtime_dir(files, root, versions / name));
  }
}

}  // namespace quvo::webview2
