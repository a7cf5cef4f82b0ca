// Ends the process at once with a code, after flushing standard streams. Used where an exit
// must not be held up by threads still running (the async runtime's blocking pool).
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quvo::framework {

[[noreturn]] inline void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace quvo::framework
