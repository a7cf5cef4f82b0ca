#include "process/process_plugin.h"

namespace quvo::plugins {

std::vector<framework::Operation> ProcessPlugin::operations() {
  return {framework::Operation::returning(
      "restart", framework::Runs::main_thread,
      [](framework::AppHandle& app, const framework::InvokeRequest&) -> framework::InvokeResult {
        // Every plugin releases what the new process needs (the single-instance
        // hand-over first), then the process is replaced; returning means it failed.
        app.restart();
        return std::unexpected(framework::invoke_error("the application could not be restarted"));
      })};
}

}  // namespace quvo::plugins
