/*
 * Gives each test a scratch folder of its own, a thread with a chosen stack size, and short
 * helpers to write, read and look for files. ScratchDir creates its folder on construction and
 * clears it on destruction through remove_tree, which each platform implements separately.
 */
#include "runtime_test_support.h"

#include <pthread.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace quvo::webview2::testing {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps concurrent test runs apart, the counter keeps folders within one run
  // apart.
  std::string name = "quvo-webview2-" + std::to_string(system_file_system().process_id()) + "-" +
                     std::to_string(counter++);
  if (info != nullptr) {
    name += std::string("-") + info->name();
  }
  // Names of parameterised tests hold slashes, which would turn one folder into nested ones.
  for (char& c : name) {
    if (c == '/') {
      c = '_';
    }
  }
  path_ = fs::temp_directory_path() / name;
  remove_tree(path_);
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  remove_tree(path_);
}

void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  auto start = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // The thread gets only a pointer to `body`, so the join below must come before this function
  // returns.
  ASSERT_EQ(pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool exists(const fs::path& path) {
  auto status = system_file_system().status(path);
  return status && status->kind != EntryKind::missing;
}

}  // namespace quvo::webview2::testing
