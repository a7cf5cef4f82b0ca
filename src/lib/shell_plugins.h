// The plugins the shell installs, in the order they are set up.
#pragma once

#include <memory>
#include <vector>

#include "framework/plugin.h"

namespace quvo::shell {

// Single instance, URL opener, process control, native HTTP, updater; each is added here as it
// is built.
std::vector<std::unique_ptr<framework::Plugin>> make_shell_plugins();

}  // namespace quvo::shell
