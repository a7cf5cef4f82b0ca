// Process start-up: the application context on its own thread, the application build and the
// event loop.
#pragma once

#include "framework/app_handle.h"

namespace quvo::shell {

// The executable's main function calls this and nothing else.
int app_main();

// Start-up in its fixed order; ends the process from the event loop or on a fatal failure.
[[noreturn]] void run();

}  // namespace quvo::shell
