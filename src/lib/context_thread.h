// The application context is built on a thread of its own with an 8 MiB stack.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

#include "framework/context.h"

namespace quvo::shell {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

enum class ContextThreadFailure { thread_not_created, creation_failed };

// Runs `build` on a new thread with an 8 MiB stack and joins it at once.
std::expected<framework::AppContext, ContextThreadFailure> build_context_on_thread(
    std::function<std::expected<framework::AppContext, std::string>()> build);

}  // namespace quvo::shell
