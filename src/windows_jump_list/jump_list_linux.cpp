// Linux has no jump list: the state, commands and event work as on Windows, and the writer
// commits nothing, so thread, lock and sentences are the same code.
#include <pthread.h>

#include "jump_list_state.h"
#include "single_instance/single_instance.h"

namespace quvo::jump_list {

JumpListWriter system_jump_list_writer() {
  return [](const std::string&, const TaskList&) -> std::expected<void, std::string> { return {}; };
}

void name_rebuild_thread() {
  // Linux keeps 15 bytes of a thread's name.
  pthread_setname_np(pthread_self(), std::string("quvo-windows-jump-list").substr(0, 15).c_str());
}

std::vector<OsString> own_os_arguments() {
  // The single-instance hand-over reads the same bytes, unrepaired.
  return plugins::current_launch().arguments;
}

ArgumentText argument_text(const OsString& argument) {
  return argument;
}

}  // namespace quvo::jump_list
