# The shell's start-up and command handler, and the quvo-admin executable.
include(${PROJECT_SOURCE_DIR}/config/app_context.cmake)

# Portable: built and tested on every target.
add_library(quvo_shell_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context_thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jump_list_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_plugins.cpp)
target_link_libraries(quvo_shell_commands PUBLIC quvo_framework_core quvo_framework_plugins
  quvo_windows_jump_list quvo_webview2_runtime PRIVATE quvo_defaults quvo_remembered_login_commands quvo_attachment_upload)

quvo_add_test(shell_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_dispatcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/context_thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jump_list_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shell_plugins_test.cpp
  LIBS quvo_shell_commands quvo_framework_testing)

# The second-launch tests of the runtime choice start this beside the runtime tests, with the
# single-instance probe as the running process.
add_executable(runtime_start_probe ${CMAKE_CURRENT_LIST_DIR}/testing/runtime_start_probe.cpp)
target_link_libraries(runtime_start_probe PRIVATE quvo_shell_commands quvo_framework_testing
  quvo_defaults)
quvo_set_unicode_entry(runtime_start_probe)

if(NOT WIN32)
  add_library(quvo_shell_start STATIC ${CMAKE_CURRENT_LIST_DIR}/app_start.cpp)
  target_link_libraries(quvo_shell_start PUBLIC quvo_shell_commands quvo_app_context quvo_framework
    PRIVATE quvo_defaults)
  # The WebKitGTK module it carries builds on the whole framework core: every object of it is
  # linked in here, once.
  add_executable(quvo-admin ${CMAKE_CURRENT_LIST_DIR}/main.cpp
    $<TARGET_OBJECTS:quvo_framework_core>)
  target_link_libraries(quvo-admin PRIVATE quvo_shell_start quvo_defaults)
endif()
