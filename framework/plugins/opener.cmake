# URL opener: links to the system's default handler.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

add_library(quvo_system_opener STATIC ${CMAKE_CURRENT_LIST_DIR}/opener/system_opener.cpp)
target_include_directories(quvo_system_opener PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_system_opener PUBLIC quvo_defaults quvo_plugin_common)
if(WIN32)
  target_sources(quvo_system_opener PRIVATE ${CMAKE_CURRENT_LIST_DIR}/opener/system_opener_win.cpp)
  target_link_libraries(quvo_system_opener PUBLIC shell32)
else()
  target_sources(quvo_system_opener PRIVATE ${CMAKE_CURRENT_LIST_DIR}/opener/system_opener_linux.cpp)
  target_link_libraries(quvo_system_opener PUBLIC PkgConfig::QUVO_PLUGIN_GLIB)
endif()

quvo_add_test(system_opener_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/opener/system_opener_test.cpp
  LIBS quvo_system_opener)
