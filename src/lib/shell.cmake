# The shell's start-up and command handler, and the quvo-admin executable.
add_library(quvo_shell_lib STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shell_plugins.cpp)
target_link_libraries(quvo_shell_lib PUBLIC quvo_framework_core PRIVATE quvo_defaults)
