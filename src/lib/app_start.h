// Process start-up: the application context on its own thread, the application build and the
// event loop.
#pragma once

#include "framework/app_handle.h"

namespace quvo::shell {

// The executable's main function calls this and nothing else.
int app_main();

// Start-up in its fixed order; ends the process from the event loop or on a fatal failure.
[[noreturn]] void run();

// Called by the event loop for every run event on the main thread.
void run_event_hook(framework::AppHandle& app, const framework::RunEvent& event);

}  // namespace quvo::shell
