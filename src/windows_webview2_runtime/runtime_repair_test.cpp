/*
 * Checks the repair on real folders with a scripted network and scripted tools. RepairWorld joins
 * a ScriptedClient, StandInTools and the collected error lines into a RepairServices; a test
 * queues replies, prepares files or the clock, runs the repair and then examines the folders,
 * repair.json, the requests and the tool calls. Replies and icacls.exe codes are used up in queue
 * order. Most cases go through repair_runtime, the download faults mainly through
 * download_runtime_archive, and the last test puts the real client in front of a loopback server.
 */
#include "runtime_repair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "runtime_world_test_support.h"
#include "testing/loopback_server.h"

namespace quvo::webview2 {
namespace {

namespace http = plugins::http;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::pinned_version;
using testing::read_text;
using testing::RuntimeWorld;
using testing::world_now_ms;
using testing::write_text;

const std::string pinned(pinned_version);
// Used both as the cabinet's top folder and as the archive's name without ".cab". It is built from
// `pinned`, so it must stay below it: globals of one file are initialised in order.
const std::string folder_name = "Microsoft.WebView2.FixedVersionRuntime." + pinned + ".x64";

fs::path host_path(const char* path) {
#ifdef _WIN32
  return fs::path(std::string("Z:") + path);  // Wine's drive Z: is the host's root
#else
  return fs::path(path);
#endif
}

const std::string cabinet = read_text(host_path(QUVO_RUNTIME_TEST_CAB));

bool entry_exists(const fs::path& path) {
  return testing::exists(path);
}

// One scripted response per request, in order.
struct ScriptedReply {
  int status = 200;
  std::string status_text = "OK";
  std::vector<http::Header> headers;
  std::vector<std::string> chunks;
  std::optional<std::string> transport_error;  // after the chunks
};

// Kept outside the client because the code under test creates and destroys its own client; the
// requests and counts must still be there afterwards.
struct Script {
  std::deque<ScriptedReply> replies;
  std::vector<http::Request> requests;
  // Counted before the sink sees the chunk, so a chunk that the sink refuses is included.
  std::size_t chunks_taken = 0;
};

class ScriptedClient final : public http::HttpClient {
 public:
  explicit ScriptedClient(Script& script) : script_(script) {}
  std::expected<void, http::HttpError> send(const http::Request& request, http::ResponseSink& sink,
                                            http::Cancellation&) override {
    script_.requests.push_back(request);
    // A request more than the test planned becomes a connection error instead of reading from an
    // empty queue.
    if (script_.replies.empty()) {
      return std::unexpected(http::HttpError{http::ErrorKind::kConnect, "no reply scripted"});
    }
    ScriptedReply reply = std::move(script_.replies.front());
    script_.replies.pop_front();
    // A refusal by the sink is reported as a mere cancellation, so the tests can tell that the
    // sink's own reason is the one that reaches the caller.
    if (!sink.on_head(http::ResponseHead{reply.status, reply.status_text, reply.headers})) {
      return std::unexpected(http::HttpError{http::ErrorKind::kCancelled, "request cancelled"});
    }
    for (const std::string& chunk : reply.chunks) {
      ++script_.chunks_taken;
      if (!sink.on_body(
              std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()))) {
        return std::unexpected(http::HttpError{http::ErrorKind::kCancelled, "request cancelled"});
      }
    }
    // Comes after all the chunks, so a transfer can fail even though every byte has arrived.
    if (reply.transport_error) {
      return std::unexpected(http::HttpError{http::ErrorKind::kNetwork, *reply.transport_error});
    }
    return {};
  }

 private:
  Script& script_;
};

// Without the length header the size check in on_head is passed by, and a body of the wrong size
// gets as far as the counting in on_body.
ScriptedReply archive_reply(std::string body = cabinet, bool with_length = true) {
  ScriptedReply reply;
  if (with_length) {
    reply.headers.push_back({"Content-Length", std::to_string(body.size())});
  }
  // In two pieces, so that a fault in the second one shows when the first was taken.
  const std::size_t half = body.size() / 2;
  reply.chunks = {body.substr(0, half), body.substr(half)};
  return reply;
}

// The stand-in for expand.exe and icacls.exe (Wine's expand.exe cannot do "-F:*").
class StandInTools final : public ToolRunner {
 public:
  // exit_1 and access_violation end before a file is written. The other values lay out the tree
  // and return 0, so their faults have to be found by the checks that follow.
  enum class Expand { lay_out, exit_1, access_violation, no_executable, link_inside };

  std::expected<std::uint32_t, std::string> run(const fs::path& program,
                                                const std::vector<fs::path>& arguments) override {
    std::vector<std::string> call{program.filename().string()};
    for (const fs::path& argument : arguments) {
      call.push_back(argument.string());
    }
    // Recorded before `during` runs, so the list already includes the call that is in progress.
    calls.push_back(call);
    // Lets a test look at or change the world in the middle of an attempt, while the lock is held.
    if (during) {
      during();
    }
    if (program.filename() == "icacls.exe") {
      // An empty queue means success, so a test lists only the codes up to the failure it wants.
      const std::uint32_t code = icacls_codes.empty() ? 0 : icacls_codes.front();
      if (!icacls_codes.empty()) {
        icacls_codes.pop_front();
      }
      return code;
    }
    // Stands for a usage error: a wrong argument, or an archive that differs from the cabinet,
    // fails the attempt instead of passing unnoticed.
    if (arguments.size() != 3 || read_text(arguments[0]) != cabinet || arguments[1] != "-F:*") {
      return 2u;
    }
    switch (expand) {
      case Expand::exit_1:
        return 1u;
      case Expand::access_violation:
        return 0xC0000005u;
      default:
        break;
    }
    // The tree goes one level below the destination, as the install step expects to find it before
    // moving it up.
    const fs::path top = arguments[2] / folder_name;
    fs::create_directories(top);
    for (const auto& file : testing::runtime_files()) {
      if (expand == Expand::no_executable && file.path == "msedgewebview2.exe") {
        continue;
      }
      // The files come from an expanded copy of the cabinet on the host, so their contents can
      // pass the hash checks.
      write_text(top / file.path,
                 read_text(host_path(QUVO_RUNTIME_TEST_CAB_TREE) / folder_name / file.path));
    }
    if (expand == Expand::link_inside) {
      fs::create_directories(top / "locales");
      // The link leads back up to the extraction folder. `linked` stays false where the system
      // cannot make links, and the test then skips its checks.
      linked = testing::make_symlink(arguments[2], top / "locales" / "up");
    }
    return 0u;
  }

  Expand expand = Expand::lay_out;
  std::deque<std::uint32_t> icacls_codes;
  std::vector<std::vector<std::string>> calls;
  std::function<void()> during;
  bool linked = false;
};

// Fails just the second rename of the swap. Setting the old folder aside ends in a ".replaced-"
// name, and moving it back starts from one, so both still work.
class FailingRename : public testing::WorldFileSystem {
 public:
  FsResult<void> rename(const fs::path& from, const fs::path& to) override {
    if (from.filename().string().starts_with(".installing-") && to.filename() == pinned) {
      return std::unexpected(FsError{FsErrorKind::other, "Access is denied. (error 5)"});
    }
    return WorldFileSystem::rename(from, to);
  }
};

struct RepairWorld : RuntimeWorld {
  RepairWorld() {
    // Pins the size and hash of the test cabinet, so that the metadata describes the body which
    // archive_reply sends by default.
    archive_sha256 = testing::sha256_hex(cabinet);
    archive_size = cabinet.size();
  }

  // The result refers to this world's tools and script, so the world must outlive it. The file
  // system is a parameter so that a test can pass one that fails.
  RepairServices services(FileSystem& with) {
    RepairServices services{
        with,
        tools,
        [this]() -> std::expected<std::unique_ptr<http::HttpClient>, std::string> {
          // Each call gives a new client over the same script, so replies and records carry on
          // from one client to the next.
          return std::make_unique<ScriptedClient>(script);
        },
        [](std::function<void()> task) { task(); },
        [](std::string_view name) -> std::expected<fs::path, std::string> {
          return fs::path("C:/Windows/System32") / std::string(name);
        },
        DownloadSettings{},
        [this](std::string_view line) { printed.emplace_back(line); }};
    return services;
  }
  Check repair() {
    auto with = services(files);
    return repair_runtime(with, context());
  }

  fs::path downloads() const { return root() / "downloads"; }
  fs::path archive() const { return downloads() / (folder_name + ".cab"); }
  fs::path lock() const { return root() / "repair.lock"; }
  RepairState record() const {
    auto state = parse_repair_state(read_text(root() / "repair.json"));
    EXPECT_TRUE(state) << state.error();
    return state.value_or(RepairState{});
  }
  // Leaves the record of an earlier attempt that ended without an error at the given time.
  void write_record(std::uint64_t at) {
    fs::create_directories(root());
    write_text(root() / "repair.json", to_json(RepairState{1, at, std::nullopt}).dump(2));
  }
  // Ages the lock by moving the world's clock and not the file's time. For 60 minutes the clock
  // stands one millisecond past the limit, for 59 almost a minute short of it.
  void set_lock_age(std::chrono::minutes age) {
    fs::create_directories(root());
    write_text(lock(), "99\n");
    // The file's time is the host's; the world's clock runs from it, rounded up to the next
    // whole millisecond so that "60 minutes" is not a fraction short.
    auto status = system_file_system().status(lock());
    files.now_ms = unix_ms_since_epoch((status->last_write + age).time_since_epoch()) + 1;
  }
  // Collects what an attempt may leave: ".part" files and names starting with a dot, which covers
  // the staging and replaced folders. A folder that does not exist adds nothing.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const fs::path& dir : {downloads(), versions()}) {
      if (!fs::exists(dir)) {
        continue;
      }
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".part") || name.starts_with(".")) {
          names.push_back(name);
        }
      }
    }
    return names;
  }

  StandInTools tools;
  Script script;
};

TEST(RuntimeRepair, DownloadsExpandsGrantsSwapsAndAnnouncesTheCandidate) {
  RepairWorld world;
  world.script.replies.push_back(archive_reply());
  // What an exit in the middle of the attempt would leave in "repair.json".
  std::optional<std::string> during_attempt;
  world.tools.during = [&] {
    // Only the first tool call is kept, which is expand.exe; repair.json must already hold the
    // unfinished text by then.
    if (!during_attempt) {
      during_attempt = world.record().last_error.value_or("null");
    }
  };
  ASSERT_TRUE(world.repair()) << world.printed.size();

  ASSERT_EQ(world.script.requests.size(), 1u);
  const http::Request& request = world.script.requests[0];
  EXPECT_EQ(request.url, world.url);
  EXPECT_EQ(request.method, "GET");
  EXPECT_FALSE(request.use_cookies);
  EXPECT_EQ(request.connect_timeout, std::chrono::seconds(20));
  EXPECT_EQ(request.total_timeout, std::chrono::seconds(1200));

  // The names end in 4242, the process id that the world's file system reports.
  const fs::path staging = world.versions() / (".installing-" + pinned + "-4242");
  const fs::path staged = staging / "runtime";
  // One expand.exe call and two grants. The grants name the staged folder, which shows that they
  // come before the swap.
  ASSERT_EQ(world.tools.calls.size(), 3u);
  EXPECT_THAT(world.tools.calls[0], ElementsAre("expand.exe", world.archive().string(), "-F:*",
                                                (staging / "extract").string()));
  EXPECT_THAT(world.tools.calls[1],
              ElementsAre("icacls.exe", staged.string(), "/grant", "*S-1-15-2-2:(OI)(CI)(RX)"));
  EXPECT_THAT(world.tools.calls[2],
              ElementsAre("icacls.exe", staged.string(), "/grant", "*S-1-15-2-1:(OI)(CI)(RX)"));

  EXPECT_TRUE(verify_installed_runtime(world.files, world.context(), pinned));
  // The marker names the version for the next start, and the record below has no error and carries
  // the time of the attempt.
  EXPECT_EQ(read_candidate_marker(world.files, world.root()), (CandidateMarker{1, pinned}));
  EXPECT_EQ(world.record(), (RepairState{1, world_now_ms, std::nullopt}));
  EXPECT_EQ(during_attempt, std::string(repair_unfinished_text));
  EXPECT_FALSE(entry_exists(world.archive()));
  EXPECT_FALSE(entry_exists(world.lock()));
  EXPECT_TRUE(world.leftovers().empty());
  EXPECT_TRUE(world.printed.empty());
}

TEST(RuntimeRepair, ACachedArchiveIsUsedOnlyWhenWhole) {
  struct Case {
    std::string name;
    std::string cached;
    std::size_t requests;
  };
  // The short archive is caught by its size. The changed one has the right size, so only the hash
  // can reject it.
  const Case cases[] = {
      {"a valid archive needs no request", cabinet, 0},
      {"one byte short is fetched again", cabinet.substr(0, cabinet.size() - 1), 1},
      {"one changed byte is fetched again",
       [] {
         std::string bytes = cabinet;
         bytes[bytes.size() / 2] ^= 1;
         return bytes;
       }(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairWorld world;
    fs::create_directories(world.downloads());
    write_text(world.archive(), c.cached);
    // A reply is queued in every case, so it is the number of requests that shows whether the
    // cached file was used.
    world.script.replies.push_back(archive_reply());
    ASSERT_TRUE(world.repair());
    EXPECT_EQ(world.script.requests.size(), c.requests);
    EXPECT_TRUE(read_candidate_marker(world.files, world.root()));
  }
}

TEST(RuntimeRepair, DownloadFaultsLeaveNoPartialFile) {
  std::string changed = cabinet;
  // Flips one bit and leaves the length alone, so the size checks pass and the hash has to fail.
  changed[10] ^= 1;
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string error;
    std::size_t chunks_taken;
  };
  ScriptedReply not_found;
  not_found.status = 404;
  not_found.status_text = "Not Found";
  ScriptedReply wrong_length = archive_reply();
  // The lower-case name also shows that the header is found regardless of case.
  wrong_length.headers = {{"content-length", "12"}};
  ScriptedReply cut = archive_reply();
  // The body arrives whole and would pass the hash, but a transfer that reports an error must
  // still fail.
  cut.transport_error = "connection reset";
  const Case cases[] = {
      {"no content length is accepted", archive_reply(cabinet, false), "", 2},
      {"one extra byte is cut at once", archive_reply(cabinet + "!", false),
       "Runtime download exceeded the pinned size", 2},
      {"a declared length other than the pinned size", wrong_length,
       "Runtime response size mismatch: 12", 0},
      {"one changed byte", archive_reply(changed),
       "Runtime download failed size or SHA-256 verification", 2},
      {"one byte short", archive_reply(cabinet.substr(1), false),
       "Runtime download failed size or SHA-256 verification", 2},
      {"a broken transfer", cut, "connection reset", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairWorld world;
    fs::create_directories(world.downloads());
    world.script.replies.push_back(c.reply);
    auto services = world.services(world.files);
    auto downloaded =
        download_runtime_archive(services, world.metadata().fixed_runtime, world.archive());
    // An empty expected text stands for success.
    EXPECT_EQ(downloaded ? "" : downloaded.error(), c.error);
    // 0 means refused at the head, before any body. 2 means the second chunk was delivered,
    // including the case where the sink refuses it.
    EXPECT_EQ(world.script.chunks_taken, c.chunks_taken);
    // The archive's own name may appear only after a successful download; in the other cases the
    // partial file must be gone as well.
    EXPECT_EQ(entry_exists(world.archive()), c.error.empty());
    EXPECT_TRUE(world.leftovers().empty());
  }

  // A 404 fails before any file exists: the partial download is never created.
  RepairWorld world;
  world.script.replies.push_back(not_found);
  auto repaired = world.repair();
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), "HTTP status 404 Not Found for " + world.url);
  // The folder was created by the attempt, but nothing was put in it.
  EXPECT_TRUE(fs::is_empty(world.downloads()));
  // The text is shorter than the limit for stored errors, so record and result are equal.
  EXPECT_EQ(world.record().last_error, repaired.error());
}

TEST(RuntimeRepair, TheLockKeepsAttemptsApartUntilItIsAbandoned) {
  struct Case {
    std::string name;
    std::chrono::minutes age;
    bool attempt;
  };
  const Case cases[] = {
      {"another process holds it", std::chrono::minutes(0), false},
      {"59 minutes old", std::chrono::minutes(59), false},
      {"60 minutes old is taken over", std::chrono::minutes(60), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairWorld world;
    world.set_lock_age(c.age);
    world.script.replies.push_back(archive_reply());
    // A held lock is not an error, so success is expected in all the cases; the files and requests
    // show whether an attempt was made.
    ASSERT_TRUE(world.repair());
    EXPECT_EQ(entry_exists(world.root() / "repair.json"), c.attempt);
    EXPECT_EQ(world.script.requests.size(), c.attempt ? 1u : 0u);
    // An attempt removes its own lock at the end, while a lock held by another process has to
    // stay.
    EXPECT_EQ(entry_exists(world.lock()), !c.attempt);
  }
}

TEST(RuntimeRepair, OneAttemptInSixHours) {
  struct Case {
    std::string name;
    std::uint64_t last_attempt;
    bool attempt;
  };
  // The limit is 21,600,000 ms. Five hours are 18,000,000 and wait, seven are 25,200,000 and run;
  // a time one millisecond ahead counts as nothing elapsed and waits.
  const Case cases[] = {
      {"five hours ago", world_now_ms - 5 * 3'600'000, false},
      {"seven hours ago", world_now_ms - 7 * 3'600'000, true},
      {"in the future", world_now_ms + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairWorld world;
    world.write_record(c.last_attempt);
    world.script.replies.push_back(archive_reply());
    ASSERT_TRUE(world.repair());
    // A skipped attempt must leave the stored time alone, or each start would push the next
    // attempt further away.
    EXPECT_EQ(world.record().last_attempt_unix_ms, c.attempt ? world_now_ms : c.last_attempt);
    EXPECT_EQ(world.script.requests.size(), c.attempt ? 1u : 0u);
  }
}

TEST(RuntimeRepair, NothingToDoWhenPinnedIsActiveOrAMarkerWaits) {
  RepairWorld active;
  // The pinned version is both installed and named as active in the state.
  active.install();
  active.write_state({{"activeVersion", pinned}});
  ASSERT_TRUE(active.repair());
  RepairWorld waiting;
  waiting.write_marker(pinned);
  ASSERT_TRUE(waiting.repair());
  for (RepairWorld* world : {&active, &waiting}) {
    EXPECT_TRUE(world->script.requests.empty());
    // Both cases return before the record is written, so the interval does not start, and the lock
    // is released all the same.
    EXPECT_FALSE(entry_exists(world->root() / "repair.json"));
    EXPECT_FALSE(entry_exists(world->lock()));
  }
}

TEST(RuntimeRepair, ExpandAndLayoutFaults) {
  struct Case {
    std::string name;
    StandInTools::Expand expand;
    std::string error;
    bool staging_stays;
  };
  // The first three drop the staging folder at once. A link found in the tree returns without
  // that, and the folder waits for the next holder of the lock.
  const Case cases[] = {
      {"exit code 1", StandInTools::Expand::exit_1, "expand.exe failed with status exit code: 1",
       false},
      {"a crash", StandInTools::Expand::access_violation,
       "expand.exe failed with status 0xC0000005", false},
      {"no msedgewebview2.exe", StandInTools::Expand::no_executable,
       "expanded Runtime has an unexpected directory layout", false},
      {"a link in the tree", StandInTools::Expand::link_inside,
       "managed Runtime path must not be a symbolic link", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairWorld world;
    world.tools.expand = c.expand;
    world.script.replies.push_back(archive_reply());
    auto repaired = world.repair();
    if (c.expand == StandInTools::Expand::link_inside && !world.tools.linked) {
      continue;  // this system makes no links
    }
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error(), c.error);
    EXPECT_EQ(entry_exists(world.versions() / (".installing-" + pinned + "-4242")),
              c.staging_stays);
    // None of these faults gets as far as the swap, so neither a version folder nor a marker may
    // appear.
    EXPECT_FALSE(entry_exists(world.versions() / pinned));
    EXPECT_FALSE(read_candidate_marker(world.files, world.root()));
  }
}

TEST(RuntimeRepair, TheSecondGrantRunsOnlyAfterTheFirst) {
  RepairWorld world;
  // The single code goes to the first grant. A second grant would find the queue empty and
  // succeed, so the count of calls below shows that it did not run.
  world.tools.icacls_codes = {5};
  world.script.replies.push_back(archive_reply());
  auto repaired = world.repair();
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), "icacls.exe failed for *S-1-15-2-2:(OI)(CI)(RX): exit code: 5");
  EXPECT_EQ(world.tools.calls.size(), 2u);  // expand.exe and one icacls.exe
}

TEST(RuntimeRepair, AFailingVersionFolderIsReplaced) {
  RepairWorld world;
  world.install();
  std::string dll = read_text(world.runtime_dir() / "msedge.dll");
  // Changes one byte and keeps the size, so the installed version fails verification and the
  // repair goes on to replace it.
  dll[0] ^= 1;
  write_text(world.runtime_dir() / "msedge.dll", dll);
  // A file that the new tree lacks: if it is gone afterwards, the folder was replaced as a whole
  // and not written over.
  write_text(world.versions() / pinned / "old-only", "x");
  world.script.replies.push_back(archive_reply());
  ASSERT_TRUE(world.repair());
  EXPECT_TRUE(verify_installed_runtime(world.files, world.context(), pinned));
  EXPECT_FALSE(entry_exists(world.versions() / pinned / "old-only"));
  EXPECT_TRUE(world.leftovers().empty());
}

TEST(RuntimeRepair, AFailedSwapRestoresTheOldFolder) {
  RepairWorld world;
  world.install();
  write_text(world.versions() / pinned / "old-only", "x");
  // Damages the installed runtime; if it verified, the install would write the marker and return
  // before reaching the swap.
  write_text(world.runtime_dir() / "icudtl.dat", "broken");
  world.script.replies.push_back(archive_reply());
  FailingRename files;
  auto services = world.services(files);
  auto repaired = repair_runtime(services, world.context());
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error(), "cannot atomically install Runtime: Access is denied. (error 5)");
  // The file proves that this is the old folder moved back and not a new one.
  EXPECT_TRUE(entry_exists(world.versions() / pinned / "old-only"));
  EXPECT_FALSE(entry_exists(world.versions() / (".replaced-" + pinned + "-4242")));
  // The staged tree stays after a failed swap; remove_leftovers clears it in a later attempt.
  EXPECT_TRUE(entry_exists(world.versions() / (".installing-" + pinned + "-4242")));
}

TEST(RuntimeRepair, LeftoversOfAttemptsCutShortAreRemovedOnceTheLockIsHeld) {
  RepairWorld world;
  fs::create_directories(world.downloads());
  // The ids 999 and 998 differ from this process's 4242, so leftovers must be recognised whatever
  // process made them.
  write_text(world.downloads() / (folder_name + ".cab.999.part"), "partial");
  write_text(world.downloads() / "notes.txt", "kept");
  for (const char* name : {".installing-151.0.4129.101-999", ".replaced-151.0.4129.101-998"}) {
    fs::create_directories(world.versions() / name / "runtime");
  }
  world.write_marker(pinned);  // the attempt then ends at once
  ASSERT_TRUE(world.repair());
  EXPECT_TRUE(world.leftovers().empty());
  // A file in the same folder that does not follow the partial file's naming must survive.
  EXPECT_TRUE(entry_exists(world.downloads() / "notes.txt"));

  RepairWorld locked;  // without the lock nothing is touched
  fs::create_directories(locked.versions() / ".installing-151.0.4129.101-999");
  // A lock one minute old counts as held, so the attempt returns before the cleaning.
  locked.set_lock_age(std::chrono::minutes(1));
  ASSERT_TRUE(locked.repair());
  EXPECT_THAT(locked.leftovers(), ElementsAre(".installing-151.0.4129.101-999"));
}

TEST(RuntimeRepair, ALockTakenOverByAnotherProcessIsLeftToIt) {
  RepairWorld world;
  world.script.replies.push_back(archive_reply());
  // Puts another process's id into the lock during the attempt. At the end the content is no
  // longer "4242\n", so the guard must leave the file.
  world.tools.during = [&] { write_text(world.lock(), "777\n"); };
  ASSERT_TRUE(world.repair());
  EXPECT_EQ(read_text(world.lock()), "777\n");
}

TEST(RuntimeRepair, ALongErrorIsStoredCutAndPrintedWhole) {
  RepairWorld world;
  ScriptedReply broken;
  broken.status = 200;
  // 510 letters, three characters of three bytes each and 87 letters: 606 bytes but 600
  // characters. The limit of 512 falls inside the Chinese text, so counting bytes would give
  // another result.
  std::string long_error = std::string(510, 'e') + "运行时" + std::string(87, 'f');
  ASSERT_EQ(long_error.size(), 606u);
  // The right length gets the reply past on_head; it has no chunks, so the transport error becomes
  // the result.
  broken.headers = {{"Content-Length", std::to_string(cabinet.size())}};
  broken.transport_error = long_error;
  world.script.replies.push_back(broken);
  auto services = world.services(world.files);
  repair_runtime_thread_main(services, world.context());
  // 510 letters and two of the three characters make 512, and the third is dropped whole.
  EXPECT_EQ(world.record().last_error, std::string(510, 'e') + "运行");
  EXPECT_THAT(world.printed,
              ElementsAre("WebView2 Runtime background repair failed: " + long_error));
}

TEST(RuntimeRepair, ErrorTextsAreCutAtCharactersAndStatusesFormatted) {
  EXPECT_EQ(truncate_error_text(std::string(600, 'a')), std::string(512, 'a'));
  EXPECT_EQ(truncate_error_text(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(truncate_error_text("ab运行", 3), "ab运");
  // Each emoji is four bytes but one scalar value, so a limit of 1 keeps the first one complete.
  EXPECT_EQ(truncate_error_text("😀😀", 1), "😀");
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  // The largest value without the top bit is still decimal; the next one, 0x80000000, switches to
  // hexadecimal.
  EXPECT_EQ(exit_status_text(2147483647u), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(0x80000000u), "0x80000000");
  EXPECT_EQ(exit_status_text(0xC0000005u), "0xC0000005");
  EXPECT_EQ(partial_download_path(fs::path("d") / "x.cab", 42), fs::path("d") / "x.cab.42.part");
}

// The real client against a loopback server: a redirect is followed, and a hop to http is
// refused where only https may go.
TEST(RuntimeDownload, TheRealClientFollowsARedirectAndRefusesAnHttpHop) {
  // "/start" redirects to "/archive.cab" on the same server, and any other target returns the
  // cabinet.
  plugins::testing::LoopbackServer server([](const plugins::testing::SeenRequest& request) {
    plugins::testing::Reply reply;
    if (request.target == "/start") {
      reply.status = 302;
      reply.reason = "Found";
      reply.headers = {{"Location", "/archive.cab"}};
      return reply;
    }
    reply.body = cabinet;
    return reply;
  });
  for (bool allow_http : {true, false}) {
    SCOPED_TRACE(allow_http ? "http allowed" : "https only");
    RepairWorld world;
    fs::create_directories(world.downloads());
    FixedRuntimeMetadata fixed = world.metadata().fixed_runtime;
    // Changes a copy of the metadata, so the size and hash still describe the cabinet that the
    // redirect leads to.
    fixed.url = server.url("/start");
    auto services = world.services(world.files);
    services.download.allow_plain_http_hops = allow_http;
    // Replaces the scripted client with the real one, using the same user agent as the repair
    // thread.
    services.make_client = [] {
      return std::expected<std::unique_ptr<http::HttpClient>, std::string>(
          http::make_http_client(http::HttpClientOptions{{}, std::string(download_user_agent)}));
    };
    auto downloaded = download_runtime_archive(services, fixed, world.archive());
    if (allow_http) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_EQ(read_text(world.archive()), cabinet);
    } else {
      ASSERT_FALSE(downloaded);
      // The first address is plain http as well, yet the error speaks of the redirect: the rule is
      // applied to the hop.
      EXPECT_THAT(downloaded.error(), HasSubstr("redirect refused"));
      EXPECT_FALSE(entry_exists(world.archive()));
    }
  }
  // Holds the requests of both runs; the first entry is the opening request of the run that allows
  // http.
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("User-Agent"), "QUVO-Admin-WebView2-Runtime/1");
  EXPECT_EQ(requests[0].header("Cookie"), "");
}

}  // namespace
}  // namespace quvo::webview2
