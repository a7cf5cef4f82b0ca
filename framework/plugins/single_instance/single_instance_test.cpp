/*
 * Checks the hand-over at two levels: the payload's wire form inside the test process, and the
 * whole exchange between real probe processes. The two-process tests share a fixture that gives
 * each test its own identifier and folder, starts probes beside the test executable and stops them
 * afterwards. Probes report back through their exit status and a record file, and the tests steer
 * them with marker files next to that record. A test must wait for a later launch to end before it
 * reads the record.
 */
#include "single_instance/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "testing/child_process.h"

#ifdef _WIN32
#include <windows.h>

#include "common/text.h"
#define PROBE "single_instance_probe.exe"
#else
#include <unistd.h>
#define PROBE "single_instance_probe"
#endif

namespace quvo::plugins {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// A hand-over is the working directory, then the arguments, separated by bars and closed by a NUL.
// The cases fix the edges: bytes after the NUL are dropped, a missing NUL is accepted, empty
// arguments survive, and each broken UTF-8 sequence becomes U+FFFD.
TEST(HandOverPayload, DecodesTheWireForm) {
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  // Lengths are given explicitly because a std::string built from a plain literal would stop at
  // the first NUL. In "d||x|" the three bars after the directory yield three arguments: empty, "x"
  // and empty.
  const std::vector<Case> cases = {
      {std::string("C:\\work|quvo.exe|--quvo-jump-list=open-home\0", 44),
       "C:\\work",
       {"quvo.exe", "--quvo-jump-list=open-home"}},
      {std::string("|quvo.exe\0", 10), "", {"quvo.exe"}},
      {std::string("d|a\0|ignored after the NUL", 26), "d", {"a"}},
      {"d|without-nul", "d", {"without-nul"}},
      {std::string("d||x|\0", 6), "d", {"", "x", ""}},
      {std::string("d\xFF|a\xC3|\xE4\xB8\xAD\0", 11),
       "d\xEF\xBF\xBD",
       {"a\xEF\xBF\xBD", "\xE4\xB8\xAD"}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const HandOver got = decode_hand_over(c.bytes);
    EXPECT_EQ(got.working_directory, c.cwd) << c.bytes;
    EXPECT_EQ(got.arguments, c.args) << c.bytes;
  }
}

// Bars are not escaped, so three arguments go in and four come out. The empty last one still shows
// up, as the bar just before the NUL.
TEST(HandOverPayload, AnArgumentHoldingABarArrivesAsTwo) {
  const std::string wire = encode_hand_over("/home/op", {"/opt/quvo", "a|b", ""});
  EXPECT_EQ(wire, std::string("/home/op|/opt/quvo|a|b|\0", 24));
  EXPECT_THAT(decode_hand_over(wire).arguments, ElementsAre("/opt/quvo", "a", "b", ""));
}

// Fixture for tests that run a primary process and later launches against it. Tests use
// start_primary() first, then start() for the launches that should find it.
class TwoProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so the number keeps rising across the tests of one run; the process id keeps
    // parallel test runs apart.
    static int counter = 0;
#ifdef _WIN32
    const auto pid = GetCurrentProcessId();
#else
    const auto pid = ::getpid();
#endif
    // Short: the socket path must fit in sockaddr_un.
    identifier_ = "com.quvo.t" + std::to_string(pid) + "-" + std::to_string(++counter);
    folder_ = fs::temp_directory_path() / identifier_;
    fs::create_directories(folder_);
    record_ = (folder_ / "record.txt").string();
  }
  // The stop file has to come first: a running primary ends when it sees it, and waiting before
  // that would block for ever.
  void TearDown() override {
    std::ofstream(record_ + ".stop") << "1";
    for (auto& p : children_) {
      p->wait();
    }
    // A failed clean-up must not throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // The reference stays valid while more children are started, since the vector holds pointers and
  // growing it does not move the processes themselves.
  testing::ChildProcess& start(std::vector<std::string> args) {
    children_.push_back(testing::start_beside_self(PROBE, args));
    return *children_.back();
  }

  // Starts the running instance and waits until it is ready for hand-overs.
  testing::ChildProcess& start_primary(const std::string& mode = "") {
    auto& p = mode.empty() ? start({identifier_, record_}) : start({mode, identifier_, record_});
    // Gives up after 1000 turns of 20 ms, about 20 seconds, or at once when the process has
    // already ended.
    for (int i = 0; i < 1000 && !fs::exists(record_ + ".ready"); ++i) {
      if (p.poll()) {
        ADD_FAILURE() << "the running instance ended early with status " << *p.poll();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(fs::exists(record_ + ".ready"));
    return p;
  }

  // Gives an empty list when the record was never created, which is how a test sees that no
  // hand-over arrived.
  std::vector<std::string> recorded() {
    std::ifstream in(record_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  std::string identifier_;
  fs::path folder_;
  std::string record_;
  std::vector<std::unique_ptr<testing::ChildProcess>> children_;
};

TEST_F(TwoProcesses, SecondLaunchHandsOverAfterTheCallbackReturnedAndExitsZero) {
  start_primary();
  auto& second = start(
      {identifier_, record_, "--quvo-jump-list=open-quotes", "x|y", "\xE8\xAE\xA2\xE5\x8D\x95"});
  // This wait also orders the test: the record may be incomplete until the second process has
  // ended.
  EXPECT_EQ(second.wait(), 0);
  // The callback writes "done" last, after a pause: it is there once the
  // second process has ended, so the second process waited for it.
  const auto lines = recorded();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "done");
  // A started probe inherits the test's working directory, so both sides name the same folder.
  EXPECT_EQ(lines.front(), "cwd=" + fs::current_path().string());
  // One cwd line, seven arg lines and "done". The seven are the program, the five arguments passed
  // and one more because "x|y" splits in two. It is an ASSERT since the indexes and iterators
  // below rely on the size.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_THAT(lines[1], ::testing::StartsWith("arg="));
  EXPECT_THAT(lines[1], ::testing::EndsWith(PROBE));
  const std::vector<std::string> rest(lines.begin() + 2, lines.end() - 1);
  EXPECT_THAT(
      rest, ElementsAreArray({"arg=" + identifier_, "arg=" + record_,
                              std::string("arg=--quvo-jump-list=open-quotes"), std::string("arg=x"),
                              std::string("arg=y"), std::string("arg=\xE8\xAE\xA2\xE5\x8D\x95")}));
}

// Each launch is waited for before the next starts, so this covers a primary that serves several
// hand-overs one after another, not launches that overlap.
TEST_F(TwoProcesses, EachLaunchIsHandedOverInTurn) {
  start_primary();
  EXPECT_EQ(start({identifier_, record_, "first"}).wait(), 0);
  EXPECT_EQ(start({identifier_, record_, "second"}).wait(), 0);
  const auto lines = recorded();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "done"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "arg=first"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "arg=second"), 1);
}

// In hold mode the lock is taken but nobody receives, so the later launch must report running on
// (3) rather than a hand-over or an error.
TEST_F(TwoProcesses, RunsOnWhenTheRunningProcessCannotBeReached) {
  start_primary("hold");
  EXPECT_EQ(start({identifier_, record_, "late"}).wait(), 3);
  EXPECT_TRUE(recorded().empty());
}

TEST_F(TwoProcesses, AfterTheRunningProcessReleasedTheNextLaunchRunsFirst) {
  auto& first = start_primary();
  std::ofstream(record_ + ".stop") << "1";
  EXPECT_EQ(first.wait(), 0);
  // Both markers must go before the next start. A leftover stop file would end the new primary,
  // and a leftover ready file would let start_primary() return before it can receive.
  fs::remove(record_ + ".stop");
  fs::remove(record_ + ".ready");
  start_primary();
  EXPECT_EQ(start({identifier_, record_, "again"}).wait(), 0);
  EXPECT_EQ(recorded().back(), "done");
}

#ifdef _WIN32
TEST_F(TwoProcesses, RunningProcessOwnsTheNamedMutexAndAHiddenTopLevelWindow) {
  start_primary();
  const auto wide = [](const std::string& s) { return utf8_to_wide(s).value(); };
  // OpenMutexW does not create anything, so a handle here proves that the other process holds the
  // name.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, wide(identifier_ + "-sim").c_str());
  EXPECT_NE(mutex, nullptr);
  if (mutex != nullptr) {
    CloseHandle(mutex);
  }
  HWND window = FindWindowW(wide(identifier_ + "-sic").c_str(), wide(identifier_ + "-siw").c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindowVisible(window));
  // No parent means top-level, which FindWindowW needs in order to find it from another process.
  EXPECT_EQ(GetParent(window), nullptr);
}
#else
TEST_F(TwoProcesses, ALaunchThatGetsNoAnswerRunsOnAfterAFewSeconds) {
  start_primary("mute");
  auto& late = start({identifier_, record_, "late"});
  // A bound far above the hand-over's own limit, so a launch that waits for ever fails here.
  for (int i = 0; i < 600 && !late.poll(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Without the kill, the teardown would wait for this process without end.
  if (!late.poll()) {
    late.kill();
    FAIL() << "the later launch is still waiting for an answer";
  }
  EXPECT_EQ(*late.poll(), 3);
}

// The /tmp fallback is shared by every user: a folder someone else made there, or one that
// others may enter, must not become the hand-over folder.
TEST_F(TwoProcesses, AFallbackFolderThatIsNotPrivateIsRefused) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string because the pointer from getenv may not outlive the unsetenv below. The
  // variable is unset in this process, and the probes inherit that.
  const std::optional<std::string> saved_runtime =
      runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  // The path must match the one the hand-over picks without a runtime folder: /tmp, then the
  // identifier, a dash and the user id.
  const fs::path fallback = fs::path("/tmp") / (identifier_ + "-" + std::to_string(::getuid()));
  const fs::path elsewhere = folder_ / "private";
  struct Case {
    const char* name;
    std::function<bool()> plant;  // false: cannot be set up here
  };
  const Case cases[] = {
      {"made by another user",
       [&] {
         fs::create_directory(fallback);
         fs::permissions(fallback, fs::perms::owner_all);
         // The mode is already owner-only, so the foreign owner is the one thing left to refuse.
         return ::chown(fallback.c_str(), 65534, 65534) == 0;
       }},
      {"open to others",
       [&] {
         fs::create_directory(fallback);
         // Set separately because the umask would strip bits from the mode given at creation.
         fs::permissions(fallback, fs::perms::all);
         return true;
       }},
      {"a link to a private folder",
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         // The target itself is private, so a check that follows the link would accept it.
         fs::create_directory_symlink(elsewhere, fallback);
         return true;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Removes what the case before planted. For the link this deletes the link and not its target,
    // hence the second call.
    fs::remove_all(fallback, ignored);
    fs::remove_all(elsewhere, ignored);
    if (!c.plant()) {
      continue;  // changing an owner needs root
    }
    // Status 2 is the probe's error exit: the launch must fail outright, not become primary or run
    // on.
    EXPECT_EQ(start({identifier_, record_}).wait(), 2);
    // The refusal must come before the lock file is made, whether reached directly or through the
    // link.
    EXPECT_FALSE(fs::exists(fallback / (identifier_ + "-sim.lock"), ignored));
    EXPECT_FALSE(fs::exists(elsewhere / (identifier_ + "-sim.lock"), ignored));
  }
  std::error_code ignored;
  fs::remove_all(fallback, ignored);
  // Later tests in this process read the variable again to find the folder.
  if (saved_runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
  }
}

TEST_F(TwoProcesses, HandOverFolderIsPrivateToTheUser) {
  start_primary();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path folder = runtime != nullptr && runtime[0] == '/'
                              ? fs::path(runtime) / identifier_
                              : fs::path("/tmp") / (identifier_ + "-" + std::to_string(::getuid()));
  // The mask drops special bits such as sticky, leaving the plain permissions to be compared with
  // 0700.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_socket(folder / (identifier_ + "-sic.sock")));
}
#endif

}  // namespace
}  // namespace quvo::plugins
