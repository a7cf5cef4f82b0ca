// Two real processes over one managed root: a later launch that ends in the hand-over must
// leave the waiting candidate to the next first start.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime_world_test_support.h"
#include "testing/child_process.h"

#ifdef _WIN32
#define EXE ".exe"
#else
#define EXE ""
#endif

namespace quvo::webview2 {
namespace {

using testing::pinned_version;
using testing::read_text;
using testing::RuntimeWorld;
using testing::write_text;

std::string utf8(const fs::path& path) {
  return path_to_utf8(path).value_or("");
}

TEST(RuntimeSecondLaunch, AHandedOverLaunchLeavesTheCandidateToTheNextFirstStart) {
  RuntimeWorld world;
  world.install();
  world.write_marker(pinned_version);
  const fs::path folder = world.local_app_data().parent_path();
  write_text(folder / "metadata.json", world.metadata_document());
  // The process id keeps two runs of this test at the same time from meeting each other's running
  // instance.
  const std::string identifier = "com.quvo.rt" + std::to_string(system_file_system().process_id());
  const std::string record = utf8(folder / "record.txt");
  const auto launch = [&](const std::string& result) {
    return plugins::testing::start_beside_self(
        "runtime_start_probe" EXE, {identifier, utf8(world.local_app_data()),
                                    utf8(folder / "metadata.json"), utf8(folder / result)});
  };

  // This process has to stay alive until the second launch is over; it ends once record.txt.stop
  // appears.
  auto running =
      plugins::testing::start_beside_self("single_instance_probe" EXE, {identifier, record});
  // Waits up to 500 times 20 ms, about ten seconds. A launch made before the ready file exists
  // could itself become the first instance.
  for (int i = 0; i < 500 && !testing::exists(folder / "record.txt.ready"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(testing::exists(folder / "record.txt.ready"));

  EXPECT_EQ(launch("second.txt")->wait(), 0);
  EXPECT_FALSE(testing::exists(folder / "second.txt")) << "it ended inside the build";
  // The launch has ended, so an attempt left behind would carry a dead process id, and the next
  // selection would roll the candidate back as a failed start.
  RuntimeState state = world.state();
  EXPECT_EQ(state.candidate_version, std::string(pinned_version));
  EXPECT_FALSE(state.boot_attempt);
  EXPECT_TRUE(state.failed_versions.empty());

  // The running instance must be gone before the next launch, or that one would be handed over
  // too.
  write_text(folder / "record.txt.stop", "1");
  EXPECT_EQ(running->wait(), 0);

  EXPECT_EQ(launch("first.txt")->wait(), 0);
  // Promotion moves the version from candidate to active and clears the attempt, as the state
  // below confirms.
  EXPECT_EQ(read_text(folder / "first.txt"), "selection=candidate\npromoted\n");
  state = world.state();
  EXPECT_EQ(state.active_version, std::string(pinned_version));
  EXPECT_FALSE(state.candidate_version);
  EXPECT_FALSE(state.boot_attempt);
  EXPECT_TRUE(state.failed_versions.empty());
}

}  // namespace
}  // namespace quvo::webview2
