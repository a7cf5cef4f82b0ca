// The four remembered sign-in commands as handlers of the command dispatcher.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "src/lib/command_dispatcher.h"
#include "src/lib/remembered_login.h"

namespace quvo::shell {

// Handlers by command name, running their bodies against `env`.
std::vector<NamedCommand> remembered_login_commands(remembered_login::Environment env);

}  // namespace quvo::shell
