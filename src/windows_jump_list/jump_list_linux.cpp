// Linux has no jump list: the state, commands and event work as on Windows, and the writer
// commits nothing, so thread, lock and sentences are the same code.
#include <pthread.h>

#include <cstdlib>
#include <fstream>

#include "jump_list_state.h"
#include "single_instance/single_instance.h"

namespace quvo::jump_list {

JumpListWriter system_jump_list_writer() {
  return [](const std::string&, const TaskList& tasks) -> std::expected<void, std::string> {
    // Only a driven shell: end-to-end tests read what Windows would have been given, one line
    // of action names per commit.
    const char* log = std::getenv("QUVO_AUTOMATION_JUMP_LIST_LOG");
    if (std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr && log != nullptr && *log != '\0') {
      std::string line;
      for (auto task : tasks)
        line.append(line.empty() ? "" : " ").append(action_name(task));
      std::ofstream(log, std::ios::app) << line << '\n';
    }
    return {};
  };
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
