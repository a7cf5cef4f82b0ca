/*
 * Exercises the choice of a WebView2 runtime, its verification, its promotion and the withdrawal
 * of a boot attempt, by arranging a managed root and then reading back what is left of it. A
 * RuntimeWorld supplies the root, the environment, the process table and the services, and records
 * printed lines, hashed files and started repairs. Decision tests write the state, marker and
 * version folders first, call select_webview2_runtime, then compare the returned boot with the
 * environment variable and the stored state. Promotion tests either pass such a boot on or build
 * one by hand, so that promotion can be checked without a decision before it. Table cases get a
 * new world each, so the state of one case cannot leak into the next.
 */
#include "runtime_selection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "runtime_world_test_support.h"

namespace quvo::webview2 {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;
using testing::own_pid;
using testing::pinned_version;
using testing::read_text;
using testing::RuntimeWorld;
using testing::world_now_ms;
using testing::write_text;

const std::string pinned(pinned_version);
// Put into the environment variable before a decision, so an inherited value is present and a test
// can tell removal from never having been set.
const fs::path stale_folder = "stale-folder";

// The start time of 1 marks an attempt that was already stored. An attempt recorded by the
// decision carries world_now_ms instead, so a check on the time shows whether the entry was left
// alone.
ordered_json attempt(std::string_view version, std::uint32_t pid) {
  return {{"version", version}, {"pid", pid}, {"startedAtUnixMs", 1}};
}

ordered_json failure(std::string_view version, std::uint64_t at) {
  return {{"version", version}, {"failedAtUnixMs", at}, {"reason", "earlier"}};
}

// Keeps the stored order, which the tests rely on: entries run from oldest to newest, and both
// trimming and re-adding show up as a change of order.
std::vector<std::string> failed_names(const RuntimeState& state) {
  std::vector<std::string> names;
  for (const FailedVersion& failed : state.failed_versions) {
    names.push_back(failed.version);
  }
  return names;
}

// Flips the lowest bit of the middle byte and leaves the length as it was, so the size check still
// passes and only the hash can catch the change. The file must not be empty, as there would be no
// byte to flip.
void change_one_byte(const fs::path& file) {
  std::string bytes = read_text(file);
  bytes[bytes.size() / 2] ^= 1;
  write_text(file, bytes);
}

// Each case describes the disk before the decision, the kind of selection expected, and checks on
// the state afterwards. An empty kind means that the boot is still returned but carries no
// selection, which leaves the process on Evergreen.
TEST(RuntimeDecision, DiskStatesGiveTheirSelectionStateAndLines) {
  struct Case {
    std::string name;
    std::function<void(RuntimeWorld&)> arrange;
    std::optional<RuntimeSelectionKind> kind;
    std::function<void(const RuntimeWorld&, const RuntimeState&)> check;
  };
  const Case cases[] = {
      {"no state and no marker: the default state is written", [](RuntimeWorld&) {}, std::nullopt,
       [](const RuntimeWorld&, const RuntimeState& state) { EXPECT_EQ(state, RuntimeState{}); }},
      {"an attempt under the own id is alive: candidate and marker stay",
       [](RuntimeWorld& w) {
         w.install();
         w.write_marker(pinned);
         // The attempt names the process that is now deciding, and that counts as alive, so there
         // is no rollback. The candidate is not booted either, and with no active version stored
         // nothing is selected.
         w.write_state({{"candidateVersion", pinned}, {"bootAttempt", attempt(pinned, own_pid)}});
       },
       std::nullopt,
       [](const RuntimeWorld& w, const RuntimeState& state) {
         EXPECT_EQ(state.candidate_version, pinned);
         ASSERT_TRUE(state.boot_attempt);
         EXPECT_EQ(state.boot_attempt->pid, own_pid);
         // Still the arranged time and not world_now_ms, so the decision did not overwrite the
         // attempt with a new one.
         EXPECT_EQ(state.boot_attempt->started_at_unix_ms, 1u);
         EXPECT_TRUE(w.has_marker());
       }},
      {"an attempt of another live process: the active version is used",
       [](RuntimeWorld& w) {
         w.install();
         // Process 77 counts as running only because it is entered here. The later cases use the
         // same id without this step, which makes their attempt a dead one.
         w.processes.alive.insert(77);
         w.write_state({{"activeVersion", pinned},
                        {"candidateVersion", pinned},
                        {"bootAttempt", attempt(pinned, 77)}});
       },
       RuntimeSelectionKind::active,
       [](const RuntimeWorld&, const RuntimeState& state) {
         // The other process still owns the attempt, so this one starts on the active version and
         // must leave both the attempt and the candidate in place for it.
         EXPECT_EQ(state.boot_attempt->pid, 77u);
         EXPECT_EQ(state.candidate_version, pinned);
       }},
      {"a dead attempt after five other failures: rolled back, five kept, newest last",
       [](RuntimeWorld& w) {
         w.install();
         w.write_marker(pinned);
         ordered_json failures = ordered_json::array();
         for (int i = 1; i <= 5; ++i) {
           failures.push_back(failure("1.0.0." + std::to_string(i), i));
         }
         w.write_state({{"candidateVersion", pinned},
                        {"bootAttempt", attempt(pinned, 77)},
                        {"failedVersions", failures}});
       },
       std::nullopt,
       [](const RuntimeWorld& w, const RuntimeState& state) {
         EXPECT_THAT(failed_names(state),
                     ElementsAre("1.0.0.2", "1.0.0.3", "1.0.0.4", "1.0.0.5", pinned));
         EXPECT_EQ(state.failed_versions.back().failed_at_unix_ms, world_now_ms);
         EXPECT_FALSE(state.candidate_version);
         EXPECT_FALSE(state.boot_attempt);
         ASSERT_TRUE(state.last_error);
         EXPECT_NE(state.last_error->find(pinned), std::string::npos);
         // The marker names the same version that was just rolled back. If it were still adopted,
         // the version would be forgiven and booted again straight after its failure.
         EXPECT_FALSE(w.has_marker()) << "the marker read before the rollback is discarded";
       }},
      {"a dead attempt: an earlier entry of the same version moves to the end",
       [](RuntimeWorld& w) {
         w.write_state({{"candidateVersion", pinned},
                        {"bootAttempt", attempt(pinned, 77)},
                        {"failedVersions",
                         {failure("1.0.0.1", 1), failure(pinned, 2), failure("1.0.0.3", 3)}}});
       },
       std::nullopt,
       [](const RuntimeWorld&, const RuntimeState& state) {
         EXPECT_THAT(failed_names(state), ElementsAre("1.0.0.1", "1.0.0.3", pinned));
       }},
      {"a marker of another version is deleted and clears the candidate",
       [](RuntimeWorld& w) {
         w.install();
         w.write_marker("152.0.0.0");
         // The candidate itself is installed and intact, so it is the marker's disagreement with
         // the pinned version that clears it, not a failed verification.
         w.write_state({{"candidateVersion", pinned}});
       },
       std::nullopt,
       [](const RuntimeWorld& w, const RuntimeState& state) {
         EXPECT_FALSE(state.candidate_version);
         EXPECT_FALSE(state.boot_attempt);
         EXPECT_FALSE(w.has_marker());
       }},
      {"a marker of the pinned version is adopted, forgiven and booted",
       [](RuntimeWorld& w) {
         w.install();
         w.write_marker(pinned);
         w.write_state({{"failedVersions", {failure(pinned, 1), failure("1.0.0.9", 2)}}});
       },
       RuntimeSelectionKind::candidate,
       [](const RuntimeWorld& w, const RuntimeState& state) {
         EXPECT_EQ(state.candidate_version, pinned);
         // The attempt is stored before the engine has started. If this process dies before the
         // ready event, a later start finds the attempt with a dead process id and rolls the
         // candidate back.
         EXPECT_EQ(state.boot_attempt, (BootAttempt{pinned, own_pid, world_now_ms}));
         EXPECT_THAT(failed_names(state), ElementsAre("1.0.0.9"));
         // Booting the candidate does not use up the marker; it is removed when the candidate is
         // promoted.
         EXPECT_TRUE(w.has_marker());
       }},
      {"a candidate failing verification falls through to the active version silently",
       [](RuntimeWorld& w) {
         w.install();
         w.write_marker("152.0.0.0");
         w.write_state({{"activeVersion", pinned}, {"candidateVersion", "152.0.0.0"}});
       },
       RuntimeSelectionKind::active,
       [](const RuntimeWorld& w, const RuntimeState& state) {
         EXPECT_FALSE(state.candidate_version);
         EXPECT_FALSE(state.boot_attempt);
         EXPECT_FALSE(state.last_error);
         EXPECT_FALSE(w.has_marker());
       }},
      {"an active whose largest critical file has one changed byte is rejected",
       [](RuntimeWorld& w) {
         w.install();
         // The changed file keeps its size, so the rejection has to come from the hash, as the
         // expected text shows.
         change_one_byte(w.runtime_dir() / "msedge.dll");
         w.write_state({{"activeVersion", pinned}});
       },
       std::nullopt,
       [](const RuntimeWorld&, const RuntimeState& state) {
         EXPECT_EQ(state.last_error,
                   "active Fixed Runtime rejected: Runtime file hash mismatch: msedge.dll");
         EXPECT_FALSE(state.active_version);
       }},
      {"a rejected active falls through to the previous version",
       [](RuntimeWorld& w) {
         w.install();
         // The active version has no folder and is dropped from the state. The previous version is
         // used but stays stored as previous; it becomes active only through promotion.
         w.write_state({{"activeVersion", "152.0.0.0"}, {"previousVersion", pinned}});
       },
       RuntimeSelectionKind::previous,
       [](const RuntimeWorld&, const RuntimeState& state) {
         EXPECT_FALSE(state.active_version);
         EXPECT_EQ(state.previous_version, pinned);
         ASSERT_TRUE(state.last_error);
         EXPECT_TRUE(state.last_error->starts_with("active Fixed Runtime rejected: "));
       }},
      {"a rejected previous version is recorded and dropped",
       [](RuntimeWorld& w) {
         w.write_state({{"previousVersion", "100.0.0.0"}});
       },
       std::nullopt,
       [](const RuntimeWorld&, const RuntimeState& state) {
         EXPECT_FALSE(state.previous_version);
         EXPECT_EQ(state.last_error,
                   "previous Fixed Runtime rejected: Runtime 100.0.0.0 is below "
                   "the supported minimum");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeWorld world;
    // Set in each case, so that the cases without a selection prove the variable is removed and
    // those with one prove it is replaced.
    world.environment.values[std::string(browser_folder_variable)] = stale_folder;
    c.arrange(world);
    auto services = world.services();
    auto boot = select_webview2_runtime(services, world.metadata_document());
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->context.managed_root, world.root());
    // The macro evaluates the streamed message only when the check fails, so front() is not
    // reached on an empty vector. Rejections during a usable decision go into last_error and are
    // not printed.
    EXPECT_TRUE(world.printed.empty()) << world.printed.front();
    const auto variable = world.environment.get(browser_folder_variable);
    if (c.kind) {
      ASSERT_TRUE(boot->selection);
      EXPECT_EQ(boot->selection->kind, *c.kind);
      // The pinned version is the expected one for every kind, because a runtime passes
      // verification only if its manifest matches the embedded metadata.
      EXPECT_EQ(boot->selection->version, pinned);
      EXPECT_EQ(variable, boot->selection->runtime_dir);
      EXPECT_EQ(fs::absolute(*variable), fs::absolute(world.runtime_dir()));
    } else {
      EXPECT_FALSE(boot->selection);
      EXPECT_FALSE(variable) << "removed at the start, set only with a selection";
    }
    c.check(world, world.state());
  }
}

// Here the result has no boot at all, unlike a decision that merely finds no runtime: without a
// root there is no context that promotion or repair could work with.
TEST(RuntimeDecision, WithoutAUsableRootNothingIsChosenOrWritten) {
  struct Case {
    std::string name;
    // Unset and empty are separate inputs with separate lines. An empty path is a value that was
    // found, and it is refused for not being absolute.
    std::optional<fs::path> local_app_data;
    std::string line;
  };
  const fs::path relative = "quvo-relative-local-app-data";
  const Case cases[] = {
      {"unset", std::nullopt, "LOCALAPPDATA is unavailable; using Evergreen WebView2"},
      {"empty", fs::path(),
       "Fixed WebView2 root rejected; using Evergreen: LOCALAPPDATA must be an absolute path"},
      {"relative", relative,
       "Fixed WebView2 root rejected; using Evergreen: LOCALAPPDATA must be an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeWorld world;
    world.environment.values[std::string(browser_folder_variable)] = stale_folder;
    if (c.local_app_data) {
      world.environment.values[std::string(local_app_data_variable)] = *c.local_app_data;
    } else {
      world.environment.values.erase(std::string(local_app_data_variable));
    }
    auto services = world.services();
    EXPECT_FALSE(select_webview2_runtime(services, world.metadata_document()));
    EXPECT_THAT(world.printed, ElementsAre(c.line));
    // The stale value is gone even though the decision gave up early, so the removal does not
    // depend on a usable root.
    EXPECT_FALSE(world.environment.get(browser_folder_variable));
    EXPECT_TRUE(fs::is_empty(world.local_app_data()));
    // A relative value would be resolved against the working directory, so this checks that no
    // folder was created there.
    EXPECT_FALSE(testing::exists(relative));
  }

  RuntimeWorld world;
  auto services = world.services();
  // The root is usable this time and only the metadata is bad. The check is on the prefix, as the
  // rest of the line is the text of the particular rejection.
  EXPECT_FALSE(select_webview2_runtime(services, "{}"));
  ASSERT_EQ(world.printed.size(), 1u);
  EXPECT_TRUE(world.printed[0].starts_with("Fixed WebView2 metadata rejected; using Evergreen: "))
      << world.printed[0];
}

// Fails the write of one file name.
class FailingWrites : public testing::WorldFileSystem {
 public:
  // State is saved by renaming a finished file onto its final name, so failing that rename is
  // enough to fail the save. Renames to other names go through to the real implementation.
  FsResult<void> rename(const fs::path& from, const fs::path& to) override {
    if (to.filename() == failing) {
      return std::unexpected(FsError{FsErrorKind::other, "disk full"});
    }
    return WorldFileSystem::rename(from, to);
  }
  // Compared with the last component of the target path only, so the folder does not matter.
  std::string failing = "state.json";
};

// The active version is intact and would be chosen, but a choice that cannot be stored is not
// used. The boot still comes back with its context, without a selection and with the variable
// unset.
TEST(RuntimeDecision, AFailedStateWriteDropsTheChoice) {
  RuntimeWorld world;
  world.install();
  world.write_state({{"activeVersion", pinned}});
  FailingWrites files;
  // Built by hand because world.services() would hand out the world's own file system. The repair
  // callback is left empty, and calling an empty std::function throws, so the test also relies on
  // no repair being started.
  RuntimeServices services{files,
                           world.environment,
                           world.processes,
                           [&](std::string_view line) { world.printed.emplace_back(line); },
                           {}};
  auto boot = select_webview2_runtime(services, world.metadata_document());
  ASSERT_TRUE(boot);
  EXPECT_FALSE(boot->selection);
  EXPECT_FALSE(world.environment.get(browser_folder_variable));
  EXPECT_THAT(world.printed, ElementsAre("Fixed WebView2 selection failed; using Evergreen: "
                                         "cannot persist WebView2 state: disk full"));
}

// The cases follow the order of the checks: version number, minimum, folders, manifest, then for
// the critical files presence, size and hash. Each arrangement satisfies the checks before the one
// it is meant to fail.
TEST(RuntimeVerification, EachStepRefusesWithItsText) {
  struct Case {
    std::string name;
    std::string version;
    std::function<void(RuntimeWorld&)> arrange;
    // Compared with starts_with, since several messages end in the operating system's or the
    // parser's own text.
    std::string error;  // a prefix
  };
  const auto manifest_path = [](RuntimeWorld& w) {
    return w.runtime_dir() / "quvo-webview2-runtime.json";
  };
  const Case cases[] = {
      {"not a version", "151.0", [](RuntimeWorld& w) { w.install(); },
       "invalid four-part Runtime version: 151.0"},
      {"below the minimum", "151.0.4129.100", [](RuntimeWorld& w) { w.install("151.0.4129.100"); },
       "Runtime 151.0.4129.100 is below the supported minimum"},
      {"no version folder", pinned, [](RuntimeWorld& w) { fs::create_directories(w.versions()); },
       "cannot inspect Runtime version root: "},
      {"no runtime folder", pinned,
       [](RuntimeWorld& w) { fs::create_directories(w.versions() / pinned); },
       "cannot inspect Runtime directory: "},
      {"no manifest", pinned,
       [&](RuntimeWorld& w) {
         w.install();
         fs::remove(manifest_path(w));
       },
       "cannot read installed Runtime manifest: "},
      {"a manifest of another format", pinned,
       [&](RuntimeWorld& w) {
         w.install();
         write_text(manifest_path(w), R"({"schemaVersion": 1})");
       },
       "installed Runtime manifest is invalid: "},
      {"a manifest of another version", "152.0.0.0",
       [](RuntimeWorld& w) { w.install("152.0.0.0", "152.0.0.0"); },
       "installed Runtime manifest does not match embedded metadata"},
      {"a manifest of another architecture", pinned,
       [&](RuntimeWorld& w) {
         w.install();
         std::string text = read_text(manifest_path(w));
         // The text stays valid JSON, so it gets past the parser and fails only at the comparison
         // with the metadata. Should "x64" not occur, find returns npos and replace throws, so the
         // case cannot pass unnoticed with an unchanged manifest.
         text.replace(text.find("x64"), 3, "arm64");
         write_text(manifest_path(w), text);
       },
       "installed Runtime manifest does not match embedded metadata"},
      {"a missing critical file", pinned,
       [](RuntimeWorld& w) {
         w.install();
         fs::remove(w.runtime_dir() / "icudtl.dat");
       },
       "missing Runtime file icudtl.dat: "},
      {"a critical file that is a folder", pinned,
       [](RuntimeWorld& w) {
         w.install();
         fs::remove(w.runtime_dir() / "icudtl.dat");
         // A folder is present under the right name, so it is not reported as missing; it fails at
         // the size check.
         fs::create_directory(w.runtime_dir() / "icudtl.dat");
       },
       "Runtime file size mismatch: icudtl.dat"},
      {"a critical file one byte short", pinned,
       [](RuntimeWorld& w) {
         w.install();
         // The expected size is 300 bytes. The reported error is the size, which shows that a file
         // of the wrong length is turned down before its hash is compared.
         write_text(w.runtime_dir() / "msedgewebview2.exe", std::string(299, 'x'));
       },
       "Runtime file size mismatch: msedgewebview2.exe"},
      {"a changed byte", pinned,
       [](RuntimeWorld& w) {
         w.install();
         change_one_byte(w.runtime_dir() / "icudtl.dat");
       },
       "Runtime file hash mismatch: icudtl.dat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeWorld world;
    c.arrange(world);
    auto verified = verify_installed_runtime(world.files, world.context(), c.version);
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().starts_with(c.error)) << verified.error();
  }

  // The counterpart to the cases above: an installation left as it was passes, so their errors
  // come from what each one changed and not from the fixture.
  RuntimeWorld world;
  world.install();
  auto verified = verify_installed_runtime(world.files, world.context(), pinned);
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(*verified, world.runtime_dir());
}

TEST(RuntimeVerification, ALinkedCriticalFileIsRefused) {
  RuntimeWorld world;
  world.install();
  const fs::path dll = world.runtime_dir() / "msedge.dll";
  const fs::path outside = world.local_app_data() / "msedge.dll";
  // The file is moved out and linked back, so its name, size and bytes all still match. Only the
  // check for links can refuse it.
  fs::rename(dll, outside);
  if (!testing::make_symlink(outside, dll)) {
    // Creating symbolic links can need a privilege on Windows, so a system that refuses is skipped
    // and not counted as a failure.
    GTEST_SKIP() << "this system makes no links";
  }
  auto verified = verify_installed_runtime(world.files, world.context(), pinned);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error(), "managed Runtime path must not be a symbolic link");
}

TEST(RuntimeVerification, CriticalFileListsAreEqualOnlyEntryForEntryInOrder) {
  const std::vector<CriticalFile> list = {{"a", 1, "x"}, {"b", 2, "y"}};
  EXPECT_TRUE(critical_files_equal(list, list));
  // The same two entries swapped: a comparison as sets would wrongly accept this. The lines below
  // vary the length, then only the size, then only the hash.
  EXPECT_FALSE(critical_files_equal(list, std::vector<CriticalFile>{list[1], list[0]}));
  EXPECT_FALSE(critical_files_equal(list, std::vector<CriticalFile>{list[0]}));
  EXPECT_FALSE(critical_files_equal(list, std::vector<CriticalFile>{list[0], {"b", 3, "y"}}));
  EXPECT_FALSE(critical_files_equal(list, std::vector<CriticalFile>{list[0], {"b", 2, "z"}}));
}

// A start on the candidate hashes each critical file once, from the decision to promotion.
TEST(RuntimeVerification, AVersionIsHashedOncePerProcess) {
  RuntimeWorld world;
  world.install();
  world.write_marker(pinned);
  auto services = world.services();
  auto boot = select_webview2_runtime(services, world.metadata_document());
  ASSERT_TRUE(boot && boot->selection);
  // The boot is moved along with its record of verified versions. With an empty record promotion
  // would have to hash the files again, and each name would be listed twice below.
  promote_runtime_on_ready(services, std::move(*boot));
  EXPECT_THAT(world.files.hashed, ElementsAre("msedge.dll", "msedgewebview2.exe", "icudtl.dat"));
  EXPECT_EQ(world.state().active_version, pinned);
  EXPECT_EQ(world.repairs_started, 0);
}

struct Promoted {
  RuntimeState state;
  int repairs = 0;
  std::vector<std::string> printed;
};

// Builds the boot directly, so a test can pair any kind of selection with any stored state. The
// record of verified versions starts empty, so the runtime must really be installed for the pinned
// version to count as active.
Promoted promote(RuntimeWorld& world, RuntimeSelectionKind kind) {
  auto services = world.services();
  RuntimeBoot boot{world.context(), RuntimeSelection{pinned, world.runtime_dir(), kind}, {}};
  promote_runtime_on_ready(services, std::move(boot));
  return {world.state(), world.repairs_started, world.printed};
}

TEST(RuntimePromotion, CandidateBecomesActiveAndTheOldActivePrevious) {
  RuntimeWorld world;
  world.install();
  world.install("151.0.4129.102", "151.0.4129.102");
  world.install("151.0.4129.103", "151.0.4129.103");
  world.write_marker(pinned);
  // Promotion shifts the versions by one place: pinned becomes active, 151.0.4129.102 moves from
  // active to previous, and 151.0.4129.103 drops out of the state and so loses its folder.
  world.write_state({{"activeVersion", "151.0.4129.102"},
                     {"previousVersion", "151.0.4129.103"},
                     {"candidateVersion", pinned},
                     {"bootAttempt", attempt(pinned, own_pid)},
                     {"failedVersions", {failure(pinned, 1)}},
                     {"lastError", "earlier"}});
  const Promoted promoted = promote(world, RuntimeSelectionKind::candidate);
  // Starts from the default state and sets two fields, so the comparison also demands that the
  // candidate, the attempt, the failure entry for the promoted version and the last error are
  // gone.
  RuntimeState expected;
  expected.active_version = pinned;
  expected.previous_version = "151.0.4129.102";
  EXPECT_EQ(promoted.state, expected);
  EXPECT_FALSE(world.has_marker());
  EXPECT_TRUE(testing::exists(world.versions() / "151.0.4129.102"));
  EXPECT_FALSE(testing::exists(world.versions() / "151.0.4129.103"))
      << "the earlier previous is pruned";
  EXPECT_EQ(promoted.repairs, 0);
}

TEST(RuntimePromotion, ActiveOnlyClearsTheErrorAndPrunes) {
  RuntimeWorld world;
  world.install();
  // This version is installed but not named in the state, so it is pruned. The stored previous
  // version, 151.0.4129.103, is the reverse: it has no folder, yet its entry is kept.
  world.install("151.0.4129.102", "151.0.4129.102");
  world.write_state({{"activeVersion", pinned},
                     {"previousVersion", "151.0.4129.103"},
                     {"failedVersions", {failure("1.0.0.1", 1)}},
                     {"lastError", "earlier"}});
  const Promoted promoted = promote(world, RuntimeSelectionKind::active);
  EXPECT_EQ(promoted.state.active_version, pinned);
  EXPECT_EQ(promoted.state.previous_version, "151.0.4129.103");
  EXPECT_THAT(failed_names(promoted.state), ElementsAre("1.0.0.1"));
  EXPECT_FALSE(promoted.state.last_error);
  EXPECT_FALSE(testing::exists(world.versions() / "151.0.4129.102"));
}

// Pinned is both the promoted version and the stored active one. Moving the old active version to
// previous would name it twice and offer no real fallback, so previous is left empty.
TEST(RuntimePromotion, TheOldActiveEqualToThePromotedLeavesNoPrevious) {
  RuntimeWorld world;
  world.install();
  world.write_state({{"activeVersion", pinned}, {"previousVersion", "151.0.4129.102"}});
  EXPECT_FALSE(promote(world, RuntimeSelectionKind::previous).state.previous_version);
}

TEST(RuntimePromotion, PruningPassesOverWhatIsNoVersionFolder) {
  RuntimeWorld world;
  world.install();
  // Of the four entries only this one is both a folder and named by a plain four-part version. The
  // others fail on one point each: a file with a version name, a name that is no version, and an
  // installation folder with a version inside its name.
  fs::create_directories(world.versions() / "1.0.0.0" / "runtime");
  write_text(world.versions() / "2.0.0.0", "a file");
  fs::create_directories(world.versions() / "notes");
  fs::create_directories(world.versions() / ".installing-1.0.0.0-7");
  world.write_state({{"activeVersion", pinned}});
  promote(world, RuntimeSelectionKind::active);
  EXPECT_FALSE(testing::exists(world.versions() / "1.0.0.0"));
  EXPECT_TRUE(testing::exists(world.versions() / "2.0.0.0"));
  EXPECT_TRUE(testing::exists(world.versions() / "notes"));
  EXPECT_TRUE(testing::exists(world.versions() / ".installing-1.0.0.0-7"));
  EXPECT_TRUE(testing::exists(world.runtime_dir()));
}

// The boots carry no selection, so there is nothing to commit and only the repair is decided. A
// pinned version on the failure list is not fetched again, while a failure of another version does
// not hold the repair back.
TEST(RuntimePromotion, TheRepairStartsUnlessPinnedIsActiveOrFailed) {
  struct Case {
    std::string name;
    ordered_json state;
    int repairs;
  };
  const Case cases[] = {
      {"nothing active", ordered_json::object(), 1},
      {"pinned active", {{"activeVersion", pinned}}, 0},
      {"pinned failed before", {{"failedVersions", {failure(pinned, 1)}}}, 0},
      {"another version failed", {{"failedVersions", {failure("1.0.0.1", 1)}}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeWorld world;
    // The runtime is on disk in each case, yet with nothing active the repair still starts: being
    // installed does not count until the state names the version as active.
    world.install();
    world.write_state(c.state);
    auto services = world.services();
    promote_runtime_on_ready(services, RuntimeBoot{world.context(), std::nullopt, {}});
    EXPECT_EQ(world.repairs_started, c.repairs);
  }
}

// Pruning must follow a successful save. Removing folders according to a state that was never
// stored could delete a version that the file on disk still names.
TEST(RuntimePromotion, AFailedWriteIsPrintedAndNothingIsPruned) {
  RuntimeWorld world;
  world.install();
  // Named nowhere in the state, so a promotion that got as far as pruning would remove it.
  fs::create_directories(world.versions() / "1.0.0.0");
  world.write_state({{"activeVersion", pinned}});
  FailingWrites files;
  std::vector<std::string> printed;
  RuntimeServices services{files,
                           world.environment,
                           world.processes,
                           [&](std::string_view line) { printed.emplace_back(line); },
                           {}};
  promote_runtime_on_ready(services, RuntimeBoot{world.context(),
                                                 RuntimeSelection{pinned, world.runtime_dir(),
                                                                  RuntimeSelectionKind::active},
                                                 {}});
  EXPECT_THAT(printed,
              ElementsAre("WebView2 Runtime promotion failed: cannot persist WebView2 state: "
                          "disk full"));
  EXPECT_TRUE(testing::exists(world.versions() / "1.0.0.0"));
}

// A second launch boots the waiting candidate, then ends in the hand-over: its attempt must go,
// or the next first start takes it for a failed boot and never installs the version again.
TEST(RuntimeHandOver, AHandedOverLaunchWithdrawsItsOwnAttemptOnly) {
  RuntimeWorld world;
  world.install();
  world.write_marker(pinned);
  auto services = world.services();
  auto second = select_webview2_runtime(services, world.metadata_document());
  ASSERT_TRUE(second && second->selection);
  ASSERT_EQ(second->selection->kind, RuntimeSelectionKind::candidate);
  withdraw_own_boot_attempt(world.files, *second);
  EXPECT_FALSE(world.state().boot_attempt);
  // Only the attempt is withdrawn. The candidate stays stored, so the next start can still boot
  // it.
  EXPECT_EQ(world.state().candidate_version, pinned);

  // With a new id, an attempt left over from the launch above would belong to another process and
  // not to the one deciding.
  world.files.pid = 5000;  // the next first start
  auto next = select_webview2_runtime(services, world.metadata_document());
  ASSERT_TRUE(next && next->selection);
  EXPECT_EQ(next->selection->kind, RuntimeSelectionKind::candidate);
  EXPECT_TRUE(world.state().failed_versions.empty());
  promote_runtime_on_ready(services, std::move(*next));
  EXPECT_EQ(world.state().active_version, pinned);

  // An attempt another process recorded meanwhile stays.
  world.write_state({{"candidateVersion", pinned}, {"bootAttempt", attempt(pinned, 6000)}});
  withdraw_own_boot_attempt(world.files, *second);
  EXPECT_EQ(world.state().boot_attempt->pid, 6000u);
}

TEST(RuntimeState, ForgettingAFailedVersionKeepsTheOthersInOrder) {
  RuntimeState state;
  // The version to forget occurs twice, with another entry between, so stopping at the first match
  // would leave the second one behind.
  state.failed_versions = {
      {"1.0.0.1", 1, "a"}, {"1.0.0.2", 2, "b"}, {"1.0.0.1", 3, "c"}, {"1.0.0.3", 4, "d"}};
  forget_failed_version(state, "1.0.0.1");
  EXPECT_THAT(failed_names(state), ElementsAre("1.0.0.2", "1.0.0.3"));
}

}  // namespace
}  // namespace quvo::webview2
