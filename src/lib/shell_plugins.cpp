#include "src/lib/shell_plugins.h"

namespace quvo::shell {

std::vector<std::unique_ptr<framework::Plugin>> make_shell_plugins() {
  std::vector<std::unique_ptr<framework::Plugin>> plugins;
  return plugins;
}

}  // namespace quvo::shell
