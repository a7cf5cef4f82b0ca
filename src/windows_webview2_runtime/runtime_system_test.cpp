/*
 * Exercises the platform seams against the real system: hashing, command-line quoting, process
 * liveness, environment variables and starting a tool. digest_of feeds a hash piece by piece, so
 * that one input can be compared across piece sizes and with the hash of a file in a scratch
 * folder. The tool runner has one test for Windows and another for POSIX, because each needs a
 * program that its system provides.
 */
#include "runtime_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime_selection.h"
#include "runtime_test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quvo::webview2 {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// `piece` must be above 0, or the loop would not advance. The last piece may be shorter, and empty
// input makes no update at all, which must still give the digest of nothing. A failure becomes
// "failed", which equals no real digest.
std::string digest_of(std::string_view bytes, std::size_t piece) {
  Sha256 hash;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    hash.update(std::span<const char>(part.data(), part.size()));
  }
  return hash.finish_hex().value_or("failed");
}

TEST(Sha256, StandardVectorsInAnyPieces) {
  const std::string million(1'000'000, 'a');
  struct Case {
    std::string_view input;
    std::string digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // SHA-256 works on blocks of 64 bytes: 64 ends each full piece on a block boundary, 7 makes
    // pieces straddle it, and 1 << 20 exceeds the longest input, so that goes in at once.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}, std::size_t{64}}) {
      // A million letters in sevens would take 142,858 updates, so only the larger pieces are
      // tried on it.
      if (piece < 64 && c.input.size() > 100'000) {
        continue;
      }
      EXPECT_EQ(digest_of(c.input, piece), c.digest) << c.input.size() << " in " << piece;
    }
  }
}

TEST(Sha256, AFileIsHashedAcrossPieces) {
  ScratchDir dir;
  write_text(dir.path() / "million", std::string(1'000'000, 'a'));
  EXPECT_EQ(sha256_file_hex(system_file_system(), dir.path() / "million"),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  std::string big(2'500'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // The pattern repeats every 251 bytes, which divides no power of two, so neighbouring pieces
    // of such a size differ and swapping them would change the digest.
    big[i] = static_cast<char>(i * 31 % 251);
  }
  write_text(dir.path() / "big", big);
  EXPECT_EQ(sha256_file_hex(system_file_system(), dir.path() / "big"), digest_of(big, big.size()));
  auto missing = sha256_file_hex(system_file_system(), dir.path() / "missing");
  EXPECT_FALSE(missing);
}

TEST(CommandLine, EveryWordArrivesWhole) {
  struct Case {
    std::vector<std::wstring> words;
    std::wstring line;
  };
  const Case cases[] = {
      {{L"C:\\Windows\\system32\\expand.exe", L"C:\\Users\\A B\\x.cab", L"-F:*"},
       L"\"C:\\Windows\\system32\\expand.exe\" \"C:\\Users\\A B\\x.cab\" \"-F:*\""},
      {{L"a", L""}, L"\"a\" \"\""},
      {{L"C:\\dir\\"}, L"\"C:\\dir\\\\\""},
      {{L"say \"hi\""}, L"\"say \\\"hi\\\"\""},
      {{L"a\\\\\"b"}, L"\"a\\\\\\\\\\\"b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_command_line(c.words), c.line);
  }
}

TEST(Processes, OwnIsAliveAndImpossibleIdsAreDead) {
  Processes& processes = system_processes();
  EXPECT_TRUE(processes.is_alive(system_file_system().process_id()));
  EXPECT_FALSE(processes.is_alive(0));
#ifndef _WIN32
  // Beyond pid_t these would name process groups.
  EXPECT_FALSE(processes.is_alive(4294967295u));
  // One past 2147483647, the largest 32-bit pid_t, so this holds the edge of the range check.
  EXPECT_FALSE(processes.is_alive(2147483648u));
#endif
}

TEST(Environment, UnsetEmptyAndSetAreThreeAnswers) {
  Environment& environment = system_environment();
  const std::string name = "QUVO_RUNTIME_TEST_VARIABLE";
  environment.remove(name);
  EXPECT_FALSE(environment.get(name));
  environment.set(name, fs::path("C:/with space/运行时"));
  EXPECT_EQ(environment.get(name), fs::path("C:/with space/运行时"));
  // The environment belongs to the whole process, so this also leaves nothing behind for later
  // tests.
  environment.remove(name);
  EXPECT_FALSE(environment.get(name));
}

#ifdef _WIN32
// A planted expand.exe beside the program or in the working folder must not run in place of
// the system's: the system's copies a plain file, a planted one here is no program at all.
TEST(ToolRunner, RunsTheSystemToolByItsFullPathWithArgumentsWhole) {
  ScratchDir dir;
  const fs::path from = dir.path() / "source folder" / "a file.txt";
  const fs::path to = dir.path() / "target folder" / "a copy.txt";
  fs::create_directories(from.parent_path());
  fs::create_directories(to.parent_path());
  write_text(from, "runtime bytes");
  wchar_t program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  const fs::path beside_program = fs::path(program).parent_path() / "expand.exe";
  const fs::path in_working = dir.path() / "expand.exe";
  for (const fs::path& planted : {beside_program, in_working}) {
    write_text(planted, "MZ not a program");
  }
  const fs::path working = fs::current_path();
  fs::current_path(dir.path());

  auto tool = system_tool_path("expand.exe");
  ASSERT_TRUE(tool) << tool.error();
  auto code = system_tool_runner().run(*tool, {from, to});

  // Windows does not delete a folder that is a process's working folder, so the test steps out
  // before ScratchDir removes it. The file planted beside the program lies outside that folder and
  // needs its own removal.
  fs::current_path(working);
  fs::remove(beside_program);
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(read_text(to), "runtime bytes");
  EXPECT_EQ(tool->parent_path(), fs::path(L"C:\\windows\\system32"));
}
#else
// The shell takes the word after the script as $0, so "with space" becomes $1. Code 7 comes back
// only if it arrived as one argument; split at the space, it would give 1.
TEST(ToolRunner, ReturnsTheExitCodeAndHandsArgumentsOverWhole) {
  auto code = system_tool_runner().run(
      "/bin/sh", {"-c", "test \"$1\" = 'with space' && exit 7; exit 1", "sh", "with space"});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7u);
  // A program that cannot be started must come back as an error, not as an exit code.
  EXPECT_FALSE(system_tool_runner().run("/nonexistent/expand.exe", {}));
}
#endif

}  // namespace
}  // namespace quvo::webview2
