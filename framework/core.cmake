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
  ${CMAKE_CURRENT_LIST_DIR}/body_spool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download_target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/invoke.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_pattern.cpp)
target_include_directories(quvo_framework_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(quvo_framework_core PUBLIC quvo_json PRIVATE quvo_defaults)
find_package(Threads REQUIRED)
target_link_libraries(quvo_framework_core PUBLIC Threads::Threads)
target_sources(quvo_framework_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/core_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/event_hub.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_type.cpp)

if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec)

  # Brotli decoding of the embedded assets (no MinGW build of brotli exists here).
  add_library(quvo_asset_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.cpp)
  target_link_libraries(quvo_asset_protocol PUBLIC quvo_framework_core PkgConfig::BROTLI
    PRIVATE quvo_defaults)
  pkg_check_modules(BROTLI_ENCODER REQUIRED IMPORTED_TARGET libbrotlienc)
  quvo_add_test(asset_protocol_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/asset_protocol_test.cpp
    LIBS quvo_asset_protocol PkgConfig::BROTLI_ENCODER)

  # The WebKitGTK backend.
  add_library(quvo_framework STATIC
    ${CMAKE_CURRENT_LIST_DIR}/builder_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_app_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_window_linux.cpp)
  target_link_libraries(quvo_framework PUBLIC quvo_framework_core quvo_asset_protocol
    PkgConfig::WEBKIT PRIVATE quvo_defaults)
endif()

# Test helpers (fake application handle) for framework and shell tests.
add_library(quvo_framework_testing INTERFACE)
target_link_libraries(quvo_framework_testing INTERFACE quvo_framework_core)

quvo_add_test(framework_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_pattern_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/body_spool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_target_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_test.cpp
  LIBS quvo_framework_testing)

if(NOT WIN32)
  quvo_add_test(gtk_app_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_app_test.cpp LIBS quvo_framework)
endif()
