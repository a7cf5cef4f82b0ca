#include "src/lib/shell_plugins.h"

#include "framework/plugins/framework_plugins.h"

namespace quvo::shell {

std::vector<std::unique_ptr<framework::Plugin>> make_shell_plugins() {
  // The product's second-instance callback arrives with the jump-list state; until then a
  // later launch only hands over and ends.
  return plugins::make_framework_plugins([](framework::AppHandle&, const plugins::HandOver&) {});
}

}  // namespace quvo::shell
