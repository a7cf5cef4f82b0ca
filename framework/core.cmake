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
  ${CMAKE_CURRENT_LIST_DIR}/open_bodies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/posted_call.cpp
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

  # The WebKitGTK backend, compiled once: into the module the shell carries and loads once its
  # plugins are prepared (so a later launch never loads the engine), and into a static library
  # for the tests. The module takes the framework core from the executable that loads it.
  add_library(quvo_webkitgtk_objects OBJECT
    ${CMAKE_CURRENT_LIST_DIR}/asset_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_app_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk_window_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/render_mode_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webkitgtk_module_linux.cpp)
  set_target_properties(quvo_webkitgtk_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(quvo_webkitgtk_objects PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(quvo_webkitgtk_objects PRIVATE quvo_json PkgConfig::WEBKIT PkgConfig::BROTLI
    quvo_defaults)

  add_library(quvo-admin-webkitgtk MODULE $<TARGET_OBJECTS:quvo_webkitgtk_objects>)
  set_target_properties(quvo-admin-webkitgtk PROPERTIES PREFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(quvo-admin-webkitgtk PRIVATE PkgConfig::WEBKIT PkgConfig::BROTLI
    quvo_defaults)
  target_link_options(quvo-admin-webkitgtk PRIVATE
    LINKER:--version-script=${CMAKE_CURRENT_LIST_DIR}/webkitgtk_module.map)
  set_property(TARGET quvo-admin-webkitgtk APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/webkitgtk_module.map)

  add_library(quvo_webkitgtk STATIC $<TARGET_OBJECTS:quvo_webkitgtk_objects>)
  target_link_libraries(quvo_webkitgtk PUBLIC quvo_framework_core PkgConfig::WEBKIT
    PkgConfig::BROTLI)

  # What an application links: the builder, which prepares the plugins and then loads the
  # module from the bytes the executable carries. An executable linking it exports our own
  # symbols to the module, and must hold the whole core (src/lib/shell.cmake).
  enable_language(ASM)
  set(quvo_webkitgtk_module ${CMAKE_CURRENT_BINARY_DIR}/quvo-admin-webkitgtk.so)
  set(quvo_webkitgtk_image ${CMAKE_CURRENT_BINARY_DIR}/webkitgtk_module_image.S)
  file(CONFIGURE OUTPUT ${quvo_webkitgtk_image} CONTENT [=[
  .section .rodata
  .balign 64
  .global quvo_webkitgtk_module_begin
quvo_webkitgtk_module_begin:
  .incbin "@quvo_webkitgtk_module@"
  .global quvo_webkitgtk_module_end
quvo_webkitgtk_module_end:
  .section .note.GNU-stack,"",@progbits
]=] @ONLY)
  set_source_files_properties(${quvo_webkitgtk_image} PROPERTIES
    OBJECT_DEPENDS ${quvo_webkitgtk_module})
  add_library(quvo_framework STATIC
    ${CMAKE_CURRENT_LIST_DIR}/builder_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/webkitgtk_loader_linux.cpp
    ${quvo_webkitgtk_image})
  add_dependencies(quvo_framework quvo-admin-webkitgtk)
  target_link_libraries(quvo_framework PUBLIC quvo_framework_core PRIVATE quvo_defaults)
  target_link_options(quvo_framework INTERFACE
    LINKER:--dynamic-list=${CMAKE_CURRENT_LIST_DIR}/webkitgtk_exports.list)
endif()

# Test helpers (fake application handle) for framework and shell tests.
add_library(quvo_framework_testing INTERFACE)
target_link_libraries(quvo_framework_testing INTERFACE quvo_framework_core)

quvo_add_test(framework_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_pattern_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/body_spool_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_target_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open_bodies_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plugin_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posted_call_test.cpp
  LIBS quvo_framework_testing)

if(NOT WIN32)
  quvo_add_test(gtk_app_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_app_test.cpp ${CMAKE_CURRENT_LIST_DIR}/render_mode_linux_test.cpp
    LIBS quvo_webkitgtk)
endif()
