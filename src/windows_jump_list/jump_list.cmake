# The jump list: actions, the pending-action state, the rebuild thread and its writer (COM on
# Windows; on Linux a writer that commits nothing).
add_library(quvo_windows_jump_list STATIC
  ${CMAKE_CURRENT_LIST_DIR}/jump_list_action.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jump_list_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jump_list_update.cpp)
target_include_directories(quvo_windows_jump_list PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_windows_jump_list PUBLIC quvo_json quvo_plugin_common
  PRIVATE quvo_defaults quvo_single_instance)
if(WIN32)
  target_sources(quvo_windows_jump_list PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/jump_list_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jump_list_com_win.cpp)
  target_link_libraries(quvo_windows_jump_list PUBLIC ole32 oleaut32 shell32 uuid propsys)
else()
  target_sources(quvo_windows_jump_list PRIVATE ${CMAKE_CURRENT_LIST_DIR}/jump_list_linux.cpp)
endif()

set(quvo_jump_list_tests
  ${CMAKE_CURRENT_LIST_DIR}/jump_list_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jump_list_update_test.cpp)
if(WIN32)
  list(APPEND quvo_jump_list_tests ${CMAKE_CURRENT_LIST_DIR}/jump_list_com_win_test.cpp)
endif()
quvo_add_test(windows_jump_list_test SOURCES ${quvo_jump_list_tests} LIBS quvo_windows_jump_list)
