/*
 * Turns the Runtime manager's records into JSON and back, and reads and writes them through a
 * FileSystem. A read goes from read_json_limited to a parse function, which runs the matching
 * read_ function over the text; the state and the candidate marker then pass a further check of
 * schema and versions. A write goes through to_json and write_json_atomically. Nothing is cached
 * between calls, so each read goes back to the file. The keys that the read_ functions accept and
 * those that to_json writes have to be changed together.
 */
#include "runtime_files.h"

#include "managed_dir.h"
#include "runtime_json.h"

namespace quvo::webview2 {
namespace {

using nlohmann::ordered_json;

// Upper limits given to the reader so that the casts to narrower types below lose nothing: without
// one, 300 cast to std::uint8_t would become 44.
constexpr std::uint64_t u8_max = 0xFF;
constexpr std::uint64_t u32_max = 0xFFFF'FFFF;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

template <class T>
std::unexpected<std::string> error_of(const std::expected<T, std::string>& result) {
  return std::unexpected(result.error());
}

ordered_json nullable(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::expected<BootAttempt, std::string> read_boot_attempt(RecordReader& reader) {
  BootAttempt attempt;
  if (auto version = reader.texts({{"version", &attempt.version}}); !version) {
    return std::unexpected(version.error());
  }
  auto pid = reader.number("pid", u32_max);
  if (!pid) {
    return error_of(pid);
  }
  auto started = reader.number("startedAtUnixMs", u64_max);
  if (!started) {
    return error_of(started);
  }
  attempt.pid = static_cast<std::uint32_t>(*pid);
  attempt.started_at_unix_ms = *started;
  return attempt;
}

std::expected<FailedVersion, std::string> read_failed_version(const nlohmann::json& value,
                                                              const std::string& where) {
  return read_record<FailedVersion>(
      value, where, [](RecordReader& reader) -> std::expected<FailedVersion, std::string> {
        FailedVersion failed;
        if (auto version = reader.texts({{"version", &failed.version}}); !version) {
          return std::unexpected(version.error());
        }
        auto failed_at = reader.number("failedAtUnixMs", u64_max);
        if (!failed_at) {
          return error_of(failed_at);
        }
        failed.failed_at_unix_ms = *failed_at;
        if (auto reason = reader.texts({{"reason", &failed.reason}}); !reason) {
          return std::unexpected(reason.error());
        }
        return failed;
      });
}

std::expected<RuntimeState, std::string> read_state(RecordReader& reader) {
  RuntimeState state;
  auto schema = reader.optional_number("schemaVersion", u8_max);
  if (!schema) {
    return error_of(schema);
  }
  // A document without the number counts as schema 1. Another number is kept as read here and
  // turned down later by state_accepted.
  state.schema_version = static_cast<std::uint8_t>(schema->value_or(1));
  // Each key is paired with the address of its field in state, so the loop can fill the three
  // alike and stop at the first fault.
  std::pair<std::string_view, std::optional<std::string>*> versions[] = {
      {"activeVersion", &state.active_version},
      {"previousVersion", &state.previous_version},
      {"candidateVersion", &state.candidate_version},
  };
  for (auto& [key, out] : versions) {
    auto version = reader.nullable_text(key);
    if (!version) {
      return error_of(version);
    }
    *out = std::move(*version);
  }
  auto boot = reader.child("bootAttempt", false, true);
  if (!boot) {
    return error_of(boot);
  }
  // to_json writes null when there is no boot attempt, and a null pointer here leaves boot_attempt
  // empty.
  if (*boot != nullptr) {
    auto attempt = read_record<BootAttempt>(**boot, "RuntimeState.bootAttempt", read_boot_attempt);
    if (!attempt) {
      return error_of(attempt);
    }
    state.boot_attempt = std::move(*attempt);
  }
  auto failed = reader.child("failedVersions", false, false);
  if (!failed) {
    return error_of(failed);
  }
  if (*failed != nullptr) {
    auto list =
        read_list<FailedVersion>(**failed, "RuntimeState.failedVersions", read_failed_version);
    if (!list) {
      return error_of(list);
    }
    state.failed_versions = std::move(*list);
  }
  auto last_error = reader.nullable_text("lastError");
  if (!last_error) {
    return error_of(last_error);
  }
  state.last_error = std::move(*last_error);
  return state;
}

std::expected<CandidateMarker, std::string> read_marker(RecordReader& reader) {
  CandidateMarker marker;
  // Here the number must be present: unlike the state and the repair record, a marker gets no
  // default schema.
  auto schema = reader.number("schemaVersion", u8_max);
  if (!schema) {
    return error_of(schema);
  }
  marker.schema_version = static_cast<std::uint8_t>(*schema);
  if (auto version = reader.texts({{"version", &marker.version}}); !version) {
    return std::unexpected(version.error());
  }
  return marker;
}

std::expected<RepairState, std::string> read_repair(RecordReader& reader) {
  auto schema = reader.optional_number("schemaVersion", u8_max);
  if (!schema) {
    return error_of(schema);
  }
  auto attempt = reader.optional_number("lastAttemptUnixMs", u64_max);
  if (!attempt) {
    return error_of(attempt);
  }
  auto last_error = reader.nullable_text("lastError");
  if (!last_error) {
    return error_of(last_error);
  }
  // The values must follow the field order in RepairState. A missing time becomes 0, which stands
  // for no attempt so far.
  return RepairState{static_cast<std::uint8_t>(schema->value_or(1)), attempt->value_or(0),
                     std::move(*last_error)};
}

std::expected<InstalledRuntimeManifest, std::string> read_manifest(RecordReader& reader) {
  InstalledRuntimeManifest manifest;
  auto schema = reader.number("schemaVersion", u8_max);
  if (!schema) {
    return error_of(schema);
  }
  manifest.schema_version = static_cast<std::uint8_t>(*schema);
  if (auto ok = reader.texts({{"version", &manifest.version},
                              {"architecture", &manifest.architecture},
                              {"archiveSha256", &manifest.archive_sha256}});
      !ok) {
    return std::unexpected(ok.error());
  }
  auto list = reader.child("criticalFiles", true, false);
  if (!list) {
    return error_of(list);
  }
  // criticalFiles is asked for with the first flag true, and the pointer is then used without the
  // null test that the children in read_state get.
  auto files =
      read_list<CriticalFile>(**list, "InstalledRuntimeManifest.criticalFiles", read_critical_file);
  if (!files) {
    return error_of(files);
  }
  manifest.critical_files = std::move(*files);
  return manifest;
}

// A state document counts only with schema 1 and every version text valid, in this order.
bool state_accepted(const RuntimeState& state) {
  if (state.schema_version != 1) {
    return false;
  }
  std::vector<const std::string*> versions;
  for (const auto* version :
       {&state.active_version, &state.previous_version, &state.candidate_version}) {
    if (*version) {
      versions.push_back(&**version);
    }
  }
  if (state.boot_attempt) {
    versions.push_back(&state.boot_attempt->version);
  }
  for (const FailedVersion& failed : state.failed_versions) {
    versions.push_back(&failed.version);
  }
  // One invalid version, even in the list of failed ones, rejects the whole document, and
  // read_runtime_state then goes on to the next file. With no versions all_of is true, so an empty
  // state of schema 1 is accepted.
  return std::all_of(versions.begin(), versions.end(), [](const std::string* version) {
    return parse_runtime_version(*version).has_value();
  });
}

}  // namespace

std::expected<RuntimeState, std::string> parse_runtime_state(std::string_view text) {
  return parse_record<RuntimeState>(text, "RuntimeState", read_state);
}

std::expected<CandidateMarker, std::string> parse_candidate_marker(std::string_view text) {
  return parse_record<CandidateMarker>(text, "CandidateMarker", read_marker);
}

std::expected<RepairState, std::string> parse_repair_state(std::string_view text) {
  return parse_record<RepairState>(text, "RepairState", read_repair);
}

std::expected<InstalledRuntimeManifest, std::string> parse_installed_manifest(
    std::string_view text) {
  return parse_record<InstalledRuntimeManifest>(text, "InstalledRuntimeManifest", read_manifest);
}

// ordered_json keeps keys in the order of their first assignment, so moving a line here changes
// the written file.
ordered_json to_json(const RuntimeState& state) {
  ordered_json out;
  out["schemaVersion"] = state.schema_version;
  out["activeVersion"] = nullable(state.active_version);
  out["previousVersion"] = nullable(state.previous_version);
  out["candidateVersion"] = nullable(state.candidate_version);
  if (state.boot_attempt) {
    ordered_json attempt;
    attempt["version"] = state.boot_attempt->version;
    attempt["pid"] = state.boot_attempt->pid;
    attempt["startedAtUnixMs"] = state.boot_attempt->started_at_unix_ms;
    out["bootAttempt"] = std::move(attempt);
  } else {
    out["bootAttempt"] = nullptr;
  }
  // Set before the loop so that a state without failures is written with an empty array and not
  // without the key.
  out["failedVersions"] = ordered_json::array();
  for (const FailedVersion& failed : state.failed_versions) {
    ordered_json entry;
    entry["version"] = failed.version;
    entry["failedAtUnixMs"] = failed.failed_at_unix_ms;
    entry["reason"] = failed.reason;
    out["failedVersions"].push_back(std::move(entry));
  }
  out["lastError"] = nullable(state.last_error);
  return out;
}

ordered_json to_json(const CandidateMarker& marker) {
  ordered_json out;
  out["schemaVersion"] = marker.schema_version;
  out["version"] = marker.version;
  return out;
}

ordered_json to_json(const RepairState& repair) {
  ordered_json out;
  out["schemaVersion"] = repair.schema_version;
  out["lastAttemptUnixMs"] = repair.last_attempt_unix_ms;
  out["lastError"] = nullable(repair.last_error);
  return out;
}

ordered_json to_json(const InstalledRuntimeManifest& manifest) {
  ordered_json out;
  out["schemaVersion"] = manifest.schema_version;
  out["version"] = manifest.version;
  out["architecture"] = manifest.architecture;
  out["archiveSha256"] = manifest.archive_sha256;
  out["criticalFiles"] = critical_files_to_json(manifest.critical_files);
  return out;
}

std::uint64_t now_unix_ms(FileSystem& files) {
  return unix_ms_since_epoch(files.now().time_since_epoch());
}

FsResult<std::string> read_json_limited(FileSystem& files, const fs::path& path) {
  if (auto no_link = ensure_no_link(files, path); !no_link) {
    return invalid_data(no_link.error());
  }
  auto status = files.status(path);
  if (!status) {
    return std::unexpected(status.error());
  }
  // Tested before the kind, or a missing file would be reported as too large.
  if (status->kind == EntryKind::missing) {
    return std::unexpected(missing_entry_error());
  }
  const auto too_large = [] { return invalid_data("JSON file exceeds the allowed size"); };
  // A folder gets the same error as an oversized file. A file of exactly 262,144 bytes passes.
  if (status->kind != EntryKind::file || status->size > json_file_limit) {
    return too_large();
  }
  // The file may have grown since its size was read: read one byte past the limit, no more.
  auto bytes = files.read_file(path, json_file_limit + 1);
  // If the extra byte arrives, 262,145 in all, the file has outgrown the limit. A read error skips
  // this test and is returned as it is.
  if (bytes && bytes->size() > json_file_limit) {
    return too_large();
  }
  return bytes;
}

RuntimeState read_runtime_state(FileSystem& files, const fs::path& root) {
  for (std::string_view name : {state_file_name, state_backup_file_name}) {
    auto bytes = read_json_limited(files, root / path_from_utf8(name));
    // A missing, unreadable, malformed or unaccepted file moves the loop on to the next name. From
    // the default state at the end a caller cannot tell whether there was no file or two bad ones.
    if (!bytes) {
      continue;
    }
    auto state = parse_runtime_state(*bytes);
    if (state && state_accepted(*state)) {
      return std::move(*state);
    }
  }
  return RuntimeState{};
}

std::expected<void, std::string> write_runtime_state(FileSystem& files, const fs::path& root,
                                                     const RuntimeState& state) {
  const auto failed = [](const std::string& text) {
    return std::unexpected("cannot persist WebView2 state: " + text);
  };
  const fs::path state_path = root / path_from_utf8(state_file_name);
  const fs::path backup_path = root / path_from_utf8(state_backup_file_name);
  // The link test comes before the copy, or the copy would read through a planted link.
  if (auto no_link = ensure_no_link(files, state_path); !no_link) {
    return failed(no_link.error());
  }
  auto status = files.status(state_path);
  if (!status) {
    return failed(status.error().text);
  }
  // On the first write there is no state.json and so nothing to back up.
  if (status->kind != EntryKind::missing) {
    if (auto no_link = ensure_no_link(files, backup_path); !no_link) {
      return failed(no_link.error());
    }
    auto backup = files.status(backup_path);
    if (!backup) {
      return failed(backup.error().text);
    }
    // The old backup is removed so that the copy starts with a free name. If the removal or the
    // copy fails, the call returns before state.json is replaced.
    if (backup->kind != EntryKind::missing) {
      if (auto removed = files.remove(backup_path); !removed) {
        return failed(removed.error().text);
      }
    }
    if (auto copied = files.copy_file(state_path, backup_path); !copied) {
      return failed(copied.error().text);
    }
  }
  if (auto written = write_json_atomically(files, state_path, to_json(state)); !written) {
    return failed(written.error().text);
  }
  return {};
}

std::optional<CandidateMarker> read_candidate_marker(FileSystem& files, const fs::path& root) {
  auto bytes = read_json_limited(files, root / path_from_utf8(candidate_file_name));
  if (!bytes) {
    return std::nullopt;
  }
  auto marker = parse_candidate_marker(*bytes);
  // The failed parse is tested first because the other two conditions read the marker. A missing,
  // damaged or unaccepted marker gives the same answer, nullopt.
  if (!marker || marker->schema_version != 1 || !parse_runtime_version(marker->version)) {
    return std::nullopt;
  }
  return std::move(*marker);
}

std::expected<void, std::string> write_candidate_marker(FileSystem& files, const fs::path& root,
                                                        std::string_view version) {
  // Refused here, since read_candidate_marker would ignore a marker with such a version and the
  // candidate would be lost without an error.
  if (auto parsed = parse_runtime_version(version); !parsed) {
    return std::unexpected(parsed.error());
  }
  const CandidateMarker marker{1, std::string(version)};
  if (auto written =
          write_json_atomically(files, root / path_from_utf8(candidate_file_name), to_json(marker));
      !written) {
    return std::unexpected("cannot persist WebView2 candidate: " + written.error().text);
  }
  return {};
}

void remove_candidate_marker(FileSystem& files, const fs::path& root) {
  // A failed removal is not reported; the marker then stays and the next read_candidate_marker can
  // still return it.
  static_cast<void>(files.remove(root / path_from_utf8(candidate_file_name)));
}

std::expected<RepairState, std::string> read_repair_state(FileSystem& files, const fs::path& path) {
  // Unlike the state and marker reads, this one reports a missing or damaged file as an error and
  // leaves the choice to the caller.
  auto bytes = read_json_limited(files, path);
  if (!bytes) {
    return std::unexpected(bytes.error().text);
  }
  return parse_repair_state(*bytes);
}

FsResult<void> write_json_atomically(FileSystem& files, const fs::path& path,
                                     const ordered_json& record) {
  const fs::path parent = path.parent_path();
  // A bare name such as "state.json" has an empty parent and is refused, as is a path ending in a
  // separator.
  if (parent.empty() || !path.has_filename()) {
    return std::unexpected(FsError{FsErrorKind::invalid_input, "path has no parent"});
  }
  // The parent may not exist yet, which ensure_no_link accepts. It is tested before
  // create_directories so that no folder is made through a link, and once more with the target
  // afterwards, because another process may have changed it meanwhile.
  if (auto no_link = ensure_no_link(files, parent); !no_link) {
    return invalid_data(no_link.error());
  }
  if (auto made = create_directories(files, parent); !made) {
    return made;
  }
  for (const fs::path* checked : {&parent, &path}) {
    if (auto no_link = ensure_no_link(files, *checked); !no_link) {
      return invalid_data(no_link.error());
    }
  }
  const std::string name = path_to_utf8(path.filename()).value_or("state");
  // The temporary file shares the target's folder, so the rename stays within one folder. Process
  // 42 writing state.json at 1700000000000 uses ".state.json.42.1700000000000.tmp"; the process id
  // keeps concurrent writers apart.
  const fs::path temporary =
      parent / path_from_utf8("." + name + "." + std::to_string(files.process_id()) + "." +
                              std::to_string(now_unix_ms(files)) + ".tmp");
  // Done before the file is created, so a record that cannot be turned into text leaves no
  // temporary file.
  auto text = to_pretty_json(record);
  if (!text) {
    return invalid_data(text.error());
  }
  text->push_back('\n');
  if (auto written = files.write_new_file(temporary, *text); !written) {
    return written;
  }
  // One rename replaces the target: there is never a moment without it.
  if (auto renamed = files.rename(temporary, path); !renamed) {
    return renamed;
  }
  // An error from here comes after the rename: the new content is already in place, though its
  // directory entry may not be on disk yet.
  return files.flush_directory(parent);
}

}  // namespace quvo::webview2
