# The five plugins as the framework sees them (single instance, URL opener, process restart,
# native HTTP, updater), on top of the libraries of the other fragments here.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

add_library(quvo_framework_plugins STATIC
  ${CMAKE_CURRENT_LIST_DIR}/framework_plugins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance/single_instance_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opener/opener_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process/process_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/http_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater/updater_plugin.cpp)
target_include_directories(quvo_framework_plugins PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_framework_plugins PUBLIC quvo_framework_core quvo_single_instance
  quvo_system_opener quvo_http_client quvo_updater PRIVATE quvo_defaults)

quvo_add_test(framework_plugins_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http/http_plugin_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/framework_plugins_test.cpp
  LIBS quvo_framework_plugins quvo_framework_testing quvo_plugin_testing)
