# Single instance: hand a later launch's arguments to the running process.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

add_library(quvo_single_instance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/single_instance/hand_over_payload.cpp)
target_include_directories(quvo_single_instance PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_single_instance PUBLIC quvo_defaults quvo_plugin_common)
if(WIN32)
  target_sources(quvo_single_instance PRIVATE ${CMAKE_CURRENT_LIST_DIR}/single_instance/single_instance_win.cpp)
  target_link_libraries(quvo_single_instance PUBLIC user32 shell32)
else()
  target_sources(quvo_single_instance PRIVATE ${CMAKE_CURRENT_LIST_DIR}/single_instance/single_instance_linux.cpp)
  target_link_libraries(quvo_single_instance PUBLIC PkgConfig::QUVO_PLUGIN_GLIB)
endif()

add_executable(single_instance_probe ${CMAKE_CURRENT_LIST_DIR}/single_instance/single_instance_probe.cpp)
target_link_libraries(single_instance_probe PRIVATE quvo_single_instance)
quvo_set_unicode_entry(single_instance_probe)

quvo_add_test(single_instance_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/single_instance/single_instance_test.cpp
  LIBS quvo_single_instance quvo_plugin_testing)
add_dependencies(single_instance_test single_instance_probe)
