#include "src/lib/context_thread.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quvo::shell {
namespace {

// Touches most of the stack, which would overflow the 1 MiB default thread stack of Windows
// and the smaller ones some C libraries use.
[[gnu::noinline]] std::size_t use_stack(std::size_t bytes) {
  volatile char* block = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t i = 0; i < bytes; i += 4096)
    block[i] = static_cast<char>(i);
  return bytes;
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  auto context = build_context_on_thread([]() -> std::expected<framework::AppContext, std::string> {
    use_stack(6 * 1024 * 1024);
    framework::AppContext context;
    context.package.identifier = "com.example.test";
    return context;
  });
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->package.identifier, "com.example.test");
}

TEST(ContextThread, FailureOnTheThreadIsReported) {
  auto failed = build_context_on_thread([]() -> std::expected<framework::AppContext, std::string> {
    return std::unexpected("pattern does not parse");
  });
  EXPECT_EQ(failed.error(), ContextThreadFailure::creation_failed);
  auto thrown = build_context_on_thread([]() -> std::expected<framework::AppContext, std::string> {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(thrown.error(), ContextThreadFailure::creation_failed);
}

}  // namespace
}  // namespace quvo::shell
