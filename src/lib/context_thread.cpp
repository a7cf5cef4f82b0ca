/*
 * Runs a build function on a thread with a chosen stack size and hands its result back through a
 * job struct on the caller's stack. The caller joins before it reads the job or returns, so the
 * struct outlives the thread and needs no lock.
 */
#include "src/lib/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <optional>

namespace quvo::shell {
namespace {

struct ContextThreadJob {
  std::function<std::expected<framework::AppContext, std::string>()> build;
  std::optional<framework::AppContext> context;
  std::string error;
};

void* context_creation_thread_body(void* data) {
  auto* job = static_cast<ContextThreadJob*>(data);
  // An exception that left a thread's start function would end the process, so every one becomes
  // error text.
  try {
    auto context = job->build();
    if (context) {
      job->context = std::move(*context);
    } else {
      job->error = std::move(context.error());
    }
  } catch (const std::exception& e) {
    job->error = e.what();
  } catch (...) {
    job->error = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::expected<framework::AppContext, ContextThreadFailure> build_context_on_thread(
    std::function<std::expected<framework::AppContext, std::string>()> build) {
  ContextThreadJob job{std::move(build), std::nullopt, {}};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return std::unexpected(ContextThreadFailure::thread_not_created);
  }
  pthread_t thread;
  // If the stack size is refused, no thread starts, rather than one with the default stack.
  bool created = pthread_attr_setstacksize(&attributes, kContextThreadStackBytes) == 0 &&
                 pthread_create(&thread, &attributes, context_creation_thread_body, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!created)
    return std::unexpected(ContextThreadFailure::thread_not_created);
#if defined(__linux__)
  pthread_setname_np(thread, "quvo-context");
#endif
  pthread_join(thread, nullptr);
  // The missing context marks failure, not the error text, which may be empty.
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 job.error.c_str());
    return std::unexpected(ContextThreadFailure::creation_failed);
  }
  return std::move(*job.context);
}

}  // namespace quvo::shell
