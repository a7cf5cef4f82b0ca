#include "opener/system_opener.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#endif

namespace quvo::plugins {
namespace {

#ifndef _WIN32
// GIO finds the default https handler through XDG folders; a handler made for the
// test records what it was asked to open.
TEST(SystemOpener, HandsTheLinkToTheDefaultHandler) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / "quvo-opener-test";
  fs::remove_all(root);
  fs::create_directories(root / "data/applications");
  fs::create_directories(root / "config");
  const fs::path record = root / "opened.txt";
  const fs::path script = root / "record-url";
  // The handler renames a finished file into place, so the test never reads a half-written one.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << record.string()
                        << ".part' && mv '" << record.string() << ".part' '" << record.string()
                        << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(root / "data/applications/quvo-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(root / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=quvo-test-browser.desktop\n";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);

  auto opened = open_with_system("https://example.com/a?b=1");
  ASSERT_TRUE(opened) << opened.error();
  for (int i = 0; i < 250 && !fs::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(record);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "https://example.com/a?b=1");
  fs::remove_all(root);
}
#endif

}  // namespace
}  // namespace quvo::plugins
