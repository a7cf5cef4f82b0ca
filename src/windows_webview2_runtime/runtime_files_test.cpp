/*
 * Checks how the runtime's small JSON records are read and written in real scratch folders: which
 * input is refused, when the backup is used, and what is left on disk after a failure. The tests
 * use the system's file system directly, or a ProxyFileSystem subclass that pins the clock and
 * process id, reports a stale size or fails one chosen step. Those subclasses pass the real work
 * on, so the resulting files can still be inspected. Each test that touches the disk makes its own
 * ScratchDir, so no test depends on what another one left behind.
 */
#include "runtime_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managed_dir.h"
#include "runtime_test_support.h"

namespace quvo::webview2 {
namespace {

using ::testing::HasSubstr;
using testing::ProxyFileSystem;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// The macro must expand to a string literal, because the Windows branch joins it to the drive
// prefix at compile time. It must also be an absolute path in the host's form for that join to
// work.
fs::path testdata(std::string_view name) {
#ifdef _WIN32
  return fs::path("Z:" QUVO_RUNTIME_TESTDATA) / name;  // Wine's drive Z: is the host's root
#else
  return fs::path(QUVO_RUNTIME_TESTDATA) / name;
#endif
}

// The version is pasted in without escaping or checking, so tests can also build documents with a
// malformed version such as "1.0.0".
std::string state_with_active(std::string_view version) {
  return R"({"activeVersion": ")" + std::string(version) + R"("})";
}

// A fixed process id and clock, and a record of the files written.
class FixedFileSystem : public ProxyFileSystem {
 public:
  std::chrono::system_clock::time_point now() override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123));
  }
  std::uint32_t process_id() override { return 4242; }
  FsResult<void> write_new_file(const fs::path& p, std::string_view bytes) override {
    // Recorded before the write is tried, so a failed attempt is listed too.
    written.push_back(p);
    return ProxyFileSystem::write_new_file(p, bytes);
  }
  std::vector<fs::path> written;
};

TEST(RuntimeClock, UnixMillisecondsSaturateAndStopAt1970) {
  using namespace std::chrono;
  // A negative duration must stop at 0; cast to unsigned it would become a huge time instead.
  EXPECT_EQ(unix_ms_since_epoch(milliseconds(-1)), 0u);
  EXPECT_EQ(unix_ms_since_epoch(seconds(-5)), 0u);
  EXPECT_EQ(unix_ms_since_epoch(nanoseconds(0)), 0u);
  // One whole second gives 1000 and the remaining 999,999,999 ns are cut to 999 ms, so the sum is
  // 1999 and is not rounded up to 2000.
  EXPECT_EQ(unix_ms_since_epoch(nanoseconds(1'999'999'999)), 1999u);
  EXPECT_EQ(unix_ms_since_epoch(milliseconds(1'700'000'000'123)), 1'700'000'000'123u);
  // Multiplying this many seconds by 1,000 would wrap around, so the result is pinned to the
  // largest value.
  EXPECT_EQ(unix_ms_since_epoch(seconds(std::numeric_limits<std::int64_t>::max())),
            std::numeric_limits<std::uint64_t>::max());
  // The last whole second that fits: the 64-bit maximum divided by 1,000 is
  // 18,446,744,073,709,551, which equals the input and so is still multiplied rather than
  // saturated.
  EXPECT_EQ(unix_ms_since_epoch(seconds(18'446'744'073'709'551LL)), 18'446'744'073'709'551'000u);
  FixedFileSystem files;
  EXPECT_EQ(now_unix_ms(files), 1'700'000'000'123u);
}

TEST(RuntimeFiles, LimitedReadTakesExactly262144Bytes) {
  ScratchDir dir;
  const std::string document = state_with_active("1.0.0.0");
  // Trailing spaces are legal JSON whitespace, so the padded document still parses and only its
  // length is under test. The backup names another version, which shows which of the two files was
  // used.
  write_text(dir.path() / "state.json",
             document + std::string(json_file_limit - document.size(), ' '));
  write_text(dir.path() / "state.json.bak", state_with_active("2.0.0.0"));
  EXPECT_EQ(read_runtime_state(system_file_system(), dir.path()).active_version, "1.0.0.0");

  // One byte over the limit: the direct read reports the error, while the state read treats the
  // file as unusable and takes the backup.
  write_text(dir.path() / "state.json",
             document + std::string(json_file_limit + 1 - document.size(), ' '));
  auto bytes = read_json_limited(system_file_system(), dir.path() / "state.json");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, FsErrorKind::invalid_data);
  EXPECT_EQ(bytes.error().text, "JSON file exceeds the allowed size");
  EXPECT_EQ(read_runtime_state(system_file_system(), dir.path()).active_version, "2.0.0.0");

  // A folder is refused with the same message as an oversized file, but a missing entry keeps its
  // own kind so that callers can tell it apart.
  fs::create_directory(dir.path() / "folder.json");
  EXPECT_EQ(read_json_limited(system_file_system(), dir.path() / "folder.json").error().text,
            "JSON file exceeds the allowed size");
  EXPECT_EQ(read_json_limited(system_file_system(), dir.path() / "missing.json").error().kind,
            FsErrorKind::not_found);
}

// The size is read first; a file that grows before it is read must still be refused.
TEST(RuntimeFiles, LimitedReadRefusesAFileThatGrewAfterItsSizeWasRead) {
  // Claims 2 bytes, the length of "{}", for a file that really holds 300,002. The size check
  // passes, so only a bound on the read itself can catch the excess.
  struct StaleSize : ProxyFileSystem {
    FsResult<EntryStatus> status(const fs::path& p) override {
      auto status = ProxyFileSystem::status(p);
      if (status && status->kind == EntryKind::file) {
        status->size = 2;
      }
      return status;
    }
  } files;
  ScratchDir dir;
  write_text(dir.path() / "state.json", "{}" + std::string(300'000, ' '));
  auto bytes = read_json_limited(files, dir.path() / "state.json");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().text, "JSON file exceeds the allowed size");
}

TEST(RuntimeFiles, StateReadFallsBackToTheBackupThenToTheDefault) {
  const std::string backup = state_with_active("2.0.0.0");
  // An absent state or backup means that file is not created at all, which differs from a file
  // with bad content.
  struct Case {
    std::optional<std::string> state;
    std::optional<std::string> backup;
    std::optional<std::string> active;  // of the result
  };
  // The backup counts only when state.json is missing or refused. A wrong schema version, an
  // unknown key, a three-part version, an incomplete boot attempt and a leading zero each refuse
  // the whole file. By contrast "{}" is a valid state without an active version, so it wins over a
  // backup that names 2.0.0.0.
  const Case cases[] = {
      {state_with_active("1.0.0.0"), backup, "1.0.0.0"},
      {R"({"schemaVersion": 2, "activeVersion": "1.0.0.0"})", backup, "2.0.0.0"},
      {R"({"activeVersion": "1.0.0.0", "channel": "beta"})", backup, "2.0.0.0"},
      {state_with_active("1.0.0"), backup, "2.0.0.0"},
      {R"({"bootAttempt": {"version": "1.0.0.0", "startedAtUnixMs": 5}})", backup, "2.0.0.0"},
      {R"({"failedVersions": [{"version": "01.0.0.0", "failedAtUnixMs": 1, "reason": ""}]})",
       backup, "2.0.0.0"},
      {"not json", backup, "2.0.0.0"},
      {std::nullopt, backup, "2.0.0.0"},
      {"{}", backup, std::nullopt},
      {R"({"schemaVersion": 2})", R"({"schemaVersion": 2})", std::nullopt},
      {state_with_active("1.0.0"), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    if (c.state) {
      write_text(dir.path() / "state.json", *c.state);
    }
    if (c.backup) {
      write_text(dir.path() / "state.json.bak", *c.backup);
    }
    const RuntimeState state = read_runtime_state(system_file_system(), dir.path());
    EXPECT_EQ(state.active_version, c.active) << c.state.value_or("(none)");
    // The whole state is compared, so no field from a refused document can slip into the default.
    if (!c.active) {
      EXPECT_EQ(state, RuntimeState{});
    }
  }
}

TEST(RuntimeFiles, StateWriteBacksUpThePreviousContent) {
  ScratchDir dir;
  RuntimeState state;
  state.active_version = "1.0.0.0";
  ASSERT_TRUE(write_runtime_state(system_file_system(), dir.path(), state));
  EXPECT_FALSE(testing::exists(dir.path() / "state.json.bak")) << "nothing to back up yet";
  EXPECT_EQ(read_runtime_state(system_file_system(), dir.path()), state);

  // The old content is backed up as it stands, without being parsed: "damaged" replaces "old
  // backup" even though it is no valid state.
  write_text(dir.path() / "state.json", "damaged");
  write_text(dir.path() / "state.json.bak", "old backup");
  state.active_version = "2.0.0.0";
  ASSERT_TRUE(write_runtime_state(system_file_system(), dir.path(), state));
  EXPECT_EQ(read_text(dir.path() / "state.json.bak"), "damaged");
  EXPECT_EQ(read_runtime_state(system_file_system(), dir.path()), state);
}

TEST(RuntimeFiles, StateWriteRefusesALinkedStateFileAndNeverReadsThroughIt) {
  ScratchDir dir;
  const fs::path secret = dir.path() / "elsewhere.txt";
  write_text(secret, "not yours");
  const fs::path root = dir.path() / "root";
  fs::create_directory(root);
  if (!testing::make_symlink(secret, root / "state.json")) {
    GTEST_SKIP() << "this system makes no file links";
  }
  // Asks how the file system under test sees the link. Where it is reported as a plain file there
  // is nothing to refuse, so the test cannot apply.
  const auto kind = system_file_system().status(root / "state.json")->kind;
  if (kind == EntryKind::file) {
    GTEST_SKIP() << "Wine shows a host link to a file as the file itself";
  }
  auto written = write_runtime_state(system_file_system(), root, RuntimeState{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(),
            "cannot persist WebView2 state: managed Runtime path must not be a symbolic link");
  EXPECT_FALSE(testing::exists(root / "state.json.bak")) << "the link's target was copied";
  // The link must still be there and its target unchanged: the write may neither replace the link
  // nor go through it.
  EXPECT_EQ(system_file_system().status(root / "state.json")->kind, EntryKind::link);
  EXPECT_EQ(read_text(secret), "not yours");
}

TEST(RuntimeFiles, CandidateMarker) {
  ScratchDir dir;
  // The version is checked before anything is written, so a refused marker leaves no file.
  auto bad = write_candidate_marker(system_file_system(), dir.path(), "1.2.3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid four-part Runtime version: 1.2.3");
  EXPECT_FALSE(testing::exists(dir.path() / "candidate.json"));

  ASSERT_TRUE(write_candidate_marker(system_file_system(), dir.path(), "151.0.4129.101"));
  EXPECT_EQ(read_candidate_marker(system_file_system(), dir.path()),
            (CandidateMarker{1, "151.0.4129.101"}));
  // Each text breaks one rule: a leading zero in the version, an unsupported schema version, and
  // no schema version. The marker has no default for the last, unlike the runtime state and the
  // repair record.
  for (const char* text : {R"({"schemaVersion": 1, "version": "151.01.4129.101"})",
                           R"({"schemaVersion": 2, "version": "151.0.4129.101"})",
                           R"({"version": "151.0.4129.101"})"}) {
    write_text(dir.path() / "candidate.json", text);
    EXPECT_EQ(read_candidate_marker(system_file_system(), dir.path()), std::nullopt) << text;
  }
  remove_candidate_marker(system_file_system(), dir.path());
  EXPECT_FALSE(testing::exists(dir.path() / "candidate.json"));
  remove_candidate_marker(system_file_system(), dir.path());  // missing: ignored
}

// Unlike the state read, this one hands back an error instead of a default. Absent fields are
// filled in, with 1 for the schema version and 0 for the time, and a schema version of 7 is kept
// rather than refused. The error for a wrong number quotes the offending value.
TEST(RuntimeFiles, RepairRecordReadReportsItsFailure) {
  ScratchDir dir;
  const fs::path path = dir.path() / "repair.json";
  EXPECT_FALSE(read_repair_state(system_file_system(), path));
  write_text(path, R"({"lastAttemptUnixMs": 9})");
  EXPECT_EQ(read_repair_state(system_file_system(), path), (RepairState{1, 9, std::nullopt}));
  write_text(path, R"({"schemaVersion": 7})");
  EXPECT_EQ(read_repair_state(system_file_system(), path), (RepairState{7, 0, std::nullopt}));
  write_text(path, R"({"lastAttemptUnixMs": 1.5})");
  EXPECT_THAT(read_repair_state(system_file_system(), path).error(), HasSubstr("1.5"));
}

// Compares the output byte for byte with stored files, so a change in key order, spacing or
// escaping fails here even if the JSON would still mean the same.
TEST(RuntimeFiles, WrittenBytesMatchTheGoldenFiles) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  RuntimeState full;
  full.active_version = "151.0.4129.101";
  full.previous_version = "150.0.1.2";
  // The largest unsigned 32-bit and 64-bit values. The second would lose digits if it passed
  // through a double on the way out or back.
  full.boot_attempt = BootAttempt{"151.0.4129.101", 4294967295u, 18446744073709551615u};
  full.failed_versions = {{"149.0.0.1", 1600000000000, "start-up did not reach the ready state"},
                          {"0.0.0.0", 0, ""}};
  // Quotes, non-ASCII text, a line break and a tab pin down how strings are escaped.
  full.last_error = "active Fixed Runtime rejected: \"版本\"\n\ttab";
  const InstalledRuntimeManifest manifest{
      1, "151.0.4129.101", "x64", a, {{"msedge.dll", 342089544, b}, {"icudtl.dat", 1, a}}};
  struct Case {
    std::string golden;
    // The ordered type keeps keys in the order they were inserted; the plain json type would sort
    // them.
    nlohmann::ordered_json record;
  };
  const Case cases[] = {
      {"state_full.json", to_json(full)},
      {"state_default.json", to_json(RuntimeState{})},
      {"candidate.json", to_json(CandidateMarker{1, "151.0.4129.101"})},
      {"repair.json", to_json(RepairState{1, 1700000000123, "download failed"})},
      {"manifest.json", to_json(manifest)},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const fs::path target = dir.path() / c.golden;
    ASSERT_TRUE(write_json_atomically(system_file_system(), target, c.record)) << c.golden;
    EXPECT_EQ(read_text(target), read_text(testdata(c.golden))) << c.golden;
  }
  // What is written reads back as it was.
  EXPECT_EQ(parse_runtime_state(read_text(testdata("state_full.json"))), full);
  EXPECT_EQ(parse_installed_manifest(read_text(testdata("manifest.json"))), manifest);
}

TEST(RuntimeFiles, AtomicWriteNamesItsTemporaryFile) {
  ScratchDir dir;
  FixedFileSystem files;
  // The folder "sub" does not exist yet, so the write has to create it.
  ASSERT_TRUE(
      write_json_atomically(files, dir.path() / "sub" / "repair.json", to_json(RepairState{})));
  ASSERT_EQ(files.written.size(), 1u);
  // The name is a dot, the target's name, the process id, the clock in milliseconds and ".tmp". It
  // sits in the target's own folder, so the rename stays within one folder.
  EXPECT_EQ(files.written[0], dir.path() / "sub" / ".repair.json.4242.1700000000123.tmp");
  EXPECT_EQ(read_text(dir.path() / "sub" / "repair.json").back(), '\n');
  EXPECT_FALSE(testing::exists(files.written[0]));

  // A bare file name has an empty parent path, and is refused instead of being written to the
  // current folder.
  auto no_parent = write_json_atomically(files, "state.json", to_json(RepairState{}));
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, FsErrorKind::invalid_input);
  EXPECT_EQ(no_parent.error().text, "path has no parent");
}

#ifndef _WIN32
TEST(RuntimeFiles, AtomicWriteNamesTheTemporaryFileFromStateForANameThatIsNotUnicode) {
  ScratchDir dir;
  FixedFileSystem files;
  ASSERT_TRUE(write_runtime_state(files, dir.path(), RuntimeState{}));
  // The bytes FF FE are not valid UTF-8, so the target's name cannot go into the temporary name
  // and "state" stands in for it.
  ASSERT_TRUE(write_json_atomically(files, dir.path() / "\xff\xfe.json", to_json(RepairState{})));
  ASSERT_EQ(files.written.size(), 2u);
  EXPECT_EQ(files.written[0].filename(), ".state.json.4242.1700000000123.tmp");
  EXPECT_EQ(files.written[1].filename(), ".state.4242.1700000000123.tmp");
}
#endif

TEST(RuntimeFiles, AWriteThatCannotBeSerialisedChangesNothing) {
  ScratchDir dir;
  write_text(dir.path() / "state.json", state_with_active("1.0.0.0"));
  RuntimeState state;
  // The bytes C0 AF are never valid UTF-8, so the JSON text cannot be produced. The error has to
  // come before the existing file is touched.
  state.last_error = std::string("\xC0\xAF system message");
  auto written = write_runtime_state(system_file_system(), dir.path(), state);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), HasSubstr("cannot persist WebView2 state: cannot write JSON"));
  EXPECT_EQ(read_text(dir.path() / "state.json"), state_with_active("1.0.0.0"));
}

// Fails the n-th step that changes the disk, as a crash there would stop the write.
class FailingFileSystem : public ProxyFileSystem {
 public:
  // Steps count from 1, and only calls that change or flush the disk count; reads pass through
  // uncounted.
  explicit FailingFileSystem(int fail_at) : fail_at_(fail_at) {}
  FsResult<void> create_directory(const fs::path& p) override {
    return step() ? ProxyFileSystem::create_directory(p) : failure();
  }
  FsResult<void> write_new_file(const fs::path& p, std::string_view bytes) override {
    return step() ? ProxyFileSystem::write_new_file(p, bytes) : failure();
  }
  FsResult<void> copy_file(const fs::path& from, const fs::path& to) override {
    return step() ? ProxyFileSystem::copy_file(from, to) : failure();
  }
  FsResult<void> remove(const fs::path& p) override {
    return step() ? ProxyFileSystem::remove(p) : failure();
  }
  FsResult<void> rename(const fs::path& from, const fs::path& to) override {
    return step() ? ProxyFileSystem::rename(from, to) : failure();
  }
  FsResult<void> flush_directory(const fs::path& p) override {
    return step() ? ProxyFileSystem::flush_directory(p) : failure();
  }
  // True once the chosen step was reached. With fail_at 6 and a write of five steps it stays
  // false, which tells the caller that nothing was interrupted.
  bool failed() const { return steps_ >= fail_at_; }

 private:
  // Only the chosen step fails. Later ones work again, so any cleanup after the failure runs for
  // real.
  bool step() { return ++steps_ != fail_at_; }
  static std::unexpected<FsError> failure() {
    return std::unexpected(FsError{FsErrorKind::other, "interrupted"});
  }
  int fail_at_;
  int steps_ = 0;
};

TEST(RuntimeFiles, AnInterruptedStateWriteLeavesTheOldOrTheNewContent) {
  RuntimeState old_state;
  old_state.active_version = "1.0.0.0";
  RuntimeState new_state;
  new_state.active_version = "2.0.0.0";
  // Fails step 1, then step 2 and so on, each in a fresh folder, until a write finishes before the
  // chosen step is reached. The number of steps therefore need not be known here.
  for (int fail_at = 1;; ++fail_at) {
    ScratchDir dir;
    // This text is no valid state, so as long as it is still the backup, a read that falls back to
    // it yields neither of the two accepted states.
    write_text(dir.path() / "state.json.bak", "stale");
    ASSERT_TRUE(write_runtime_state(system_file_system(), dir.path(), old_state));
    FailingFileSystem files(fail_at);
    const bool written = write_runtime_state(files, dir.path(), new_state).has_value();
    // Reads state.json directly first, because read_runtime_state could hide a missing or torn
    // file by using the backup.
    auto bytes = read_json_limited(system_file_system(), dir.path() / "state.json");
    ASSERT_TRUE(bytes) << "state.json missing after failing step " << fail_at;
    auto on_disk = parse_runtime_state(*bytes);
    ASSERT_TRUE(on_disk) << "state.json torn after failing step " << fail_at;
    EXPECT_TRUE(*on_disk == old_state || *on_disk == new_state) << fail_at;
    const RuntimeState read = read_runtime_state(system_file_system(), dir.path());
    EXPECT_TRUE(read == old_state || read == new_state) << fail_at;
    if (!files.failed()) {
      ASSERT_TRUE(written);
      EXPECT_EQ(*on_disk, new_state);
      break;
    }
    // A failed step must be reported even if the new content is already in place.
    EXPECT_FALSE(written) << fail_at;
  }
}

}  // namespace
}  // namespace quvo::webview2
