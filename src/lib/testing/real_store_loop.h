// Lets the platform's credential store deliver its answers in a test.
#pragma once

#ifndef _WIN32
#include <glib.h>
#endif

namespace quvo::testing {

// The Secret Service answers on the default GLib main context; the Windows store answers
// before its calls return, so there nothing is left to wait for.
inline bool turn_real_store_loop() {
#ifdef _WIN32
  return false;
#else
  g_main_context_iteration(nullptr, TRUE);
  return true;
#endif
}

}  // namespace quvo::testing
