# Framework core: portable parts (context types, capability and allow-list matching, invoke
# dispatch, async runtime) build on every target; the WebKitGTK backend only on Linux.

# nlohmann-json is header-only; the MinGW build sees it through a private include folder so
# that the host's other headers stay out of its search path.
if(WIN32)
  set(quvo_json_include ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${quvo_json_include})
  file(CREATE_LINK /usr/include/nlohmann ${quvo_json_include}/nlohmann SYMBOLIC)
  add_library(quvo_json INTERFACE)
  target_include_directories(quvo_json SYSTEM INTERFACE ${quvo_json_include})
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(quvo_json INTERFACE)
  target_link_libraries(quvo_json INTERFACE nlohmann_json::nlohmann_json)
endif()

add_library(quvo_framework_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/invoke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_pattern.cpp)
target_include_directories(quvo_framework_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quvo_framework_core PUBLIC quvo_json PRIVATE quvo_defaults)
find_package(Threads REQUIRED)
target_link_libraries(quvo_framework_core PUBLIC Threads::Threads)
