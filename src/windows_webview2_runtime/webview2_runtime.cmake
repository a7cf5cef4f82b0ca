# The WebView2 runtime manager's foundation: the compiled-in runtime metadata, its JSON files
# and the managed folder's checks. Built for both targets; the Linux shell never calls it.
if(NOT DEFINED QUVO_RELEASE_HOST OR NOT DEFINED QUVO_NODE)
  message(FATAL_ERROR "config/app_context.cmake must come first: it holds the release settings")
endif()

# Digests of the vendor's files of the pinned version; they cannot be had offline, and a build
# without them compiles a document that is rejected, so it always uses the system runtime.
set(QUVO_WEBVIEW2_ARCHIVE_SHA256 "" CACHE STRING "SHA-256 of the pinned WebView2 runtime cabinet")
set(QUVO_WEBVIEW2_MSEDGE_DLL_SHA256 "" CACHE STRING "SHA-256 of the pinned runtime's msedge.dll")
set(QUVO_WEBVIEW2_MSEDGEWEBVIEW2_EXE_SHA256 "" CACHE STRING
  "SHA-256 of the pinned runtime's msedgewebview2.exe")
set(QUVO_WEBVIEW2_ICUDTL_DAT_SHA256 "" CACHE STRING "SHA-256 of the pinned runtime's icudtl.dat")
set(QUVO_WEBVIEW2_SOURCE_FILE_ID "" CACHE STRING
  "The vendor CDN's file identifier of the pinned cabinet (provenance only)")

set(quvo_runtime_generated ${CMAKE_BINARY_DIR}/generated/webview2_runtime)
# Rewritten only when a setting changes, which then regenerates the document.
file(CONFIGURE OUTPUT ${quvo_runtime_generated}/settings.json CONTENT [[{
  "releaseHost": "@QUVO_RELEASE_HOST@",
  "releaseAccount": "@QUVO_RELEASE_ACCOUNT@",
  "sourceFileId": "@QUVO_WEBVIEW2_SOURCE_FILE_ID@",
  "archiveSha256": "@QUVO_WEBVIEW2_ARCHIVE_SHA256@",
  "msedgeDllSha256": "@QUVO_WEBVIEW2_MSEDGE_DLL_SHA256@",
  "msedgewebview2ExeSha256": "@QUVO_WEBVIEW2_MSEDGEWEBVIEW2_EXE_SHA256@",
  "icudtlDatSha256": "@QUVO_WEBVIEW2_ICUDTL_DAT_SHA256@"
}
]] @ONLY)
add_custom_command(
  OUTPUT ${quvo_runtime_generated}/runtime_metadata_generated.cpp
  COMMAND ${QUVO_NODE} ${PROJECT_SOURCE_DIR}/config/generate-runtime-metadata.mjs
    --out ${quvo_runtime_generated}/runtime_metadata_generated.cpp
    --settings ${quvo_runtime_generated}/settings.json
  DEPENDS ${PROJECT_SOURCE_DIR}/config/generate-runtime-metadata.mjs
    ${PROJECT_SOURCE_DIR}/config/cpp-literals.mjs ${PROJECT_SOURCE_DIR}/config/release-settings.mjs
    ${PROJECT_SOURCE_DIR}/config/webview2-runtime.json ${quvo_runtime_generated}/settings.json
  COMMENT "Generating the WebView2 runtime metadata"
  VERBATIM)

add_library(quvo_webview2_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/managed_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_fs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_repair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_system.cpp
  ${quvo_runtime_generated}/runtime_metadata_generated.cpp)
target_include_directories(quvo_webview2_runtime PUBLIC ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)
target_link_libraries(quvo_webview2_runtime PUBLIC quvo_json quvo_plugin_common quvo_http_client
  Threads::Threads PRIVATE quvo_defaults)
if(WIN32)
  target_sources(quvo_webview2_runtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/runtime_fs_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_system_win.cpp)
  target_link_libraries(quvo_webview2_runtime PRIVATE bcrypt)
else()
  find_package(OpenSSL REQUIRED)
  target_sources(quvo_webview2_runtime PRIVATE ${CMAKE_CURRENT_LIST_DIR}/runtime_fs_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_system_posix.cpp)
  target_link_libraries(quvo_webview2_runtime PRIVATE OpenSSL::Crypto)
endif()

# The portable tests run on both targets: on Windows over the real Win32 layer under Wine.
set(quvo_runtime_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/managed_dir_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_files_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_fs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_json_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_metadata_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_repair_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_second_launch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_selection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_system_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_world_test_support.cpp)
if(WIN32)
  list(APPEND quvo_runtime_test_sources ${CMAKE_CURRENT_LIST_DIR}/runtime_test_support_win.cpp)
else()
  list(APPEND quvo_runtime_test_sources ${CMAKE_CURRENT_LIST_DIR}/runtime_test_support_posix.cpp)
endif()
quvo_add_test(webview2_runtime_test
  SOURCES ${quvo_runtime_test_sources}
  LIBS quvo_webview2_runtime Threads::Threads)
target_compile_definitions(webview2_runtime_test PRIVATE
  QUVO_RUNTIME_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/testdata")

# The repair tests' cabinet, made with gcab from the files the test world pins (see
# runtime_world_test_support.cpp); the stand-in for expand.exe lays out the same tree.
set(quvo_test_cab_tree ${CMAKE_CURRENT_BINARY_DIR}/webview2-test-cab)
set(quvo_test_cab_folder Microsoft.WebView2.FixedVersionRuntime.151.0.4129.101.x64)
string(REPEAT "abcdefghijklmnopqrstuvwxyz" 240 quvo_test_dll)
string(REPEAT "x" 300 quvo_test_exe)
string(REPEAT "i" 100 quvo_test_icu)
file(CONFIGURE OUTPUT ${quvo_test_cab_tree}/${quvo_test_cab_folder}/msedge.dll
  CONTENT "${quvo_test_dll}")
file(CONFIGURE OUTPUT ${quvo_test_cab_tree}/${quvo_test_cab_folder}/msedgewebview2.exe
  CONTENT "${quvo_test_exe}")
file(CONFIGURE OUTPUT ${quvo_test_cab_tree}/${quvo_test_cab_folder}/icudtl.dat
  CONTENT "${quvo_test_icu}")
find_program(QUVO_GCAB gcab REQUIRED)
add_custom_command(
  OUTPUT ${quvo_test_cab_tree}.cab
  COMMAND ${QUVO_GCAB} -c -z ${quvo_test_cab_tree}.cab ${quvo_test_cab_folder}/msedge.dll
    ${quvo_test_cab_folder}/msedgewebview2.exe ${quvo_test_cab_folder}/icudtl.dat
  WORKING_DIRECTORY ${quvo_test_cab_tree}
  COMMENT "Making the runtime tests' cabinet"
  VERBATIM)
add_custom_target(webview2_test_cab DEPENDS ${quvo_test_cab_tree}.cab)
add_dependencies(webview2_runtime_test webview2_test_cab)
target_link_libraries(webview2_runtime_test PRIVATE quvo_plugin_testing)
target_compile_definitions(webview2_runtime_test PRIVATE
  QUVO_RUNTIME_TEST_CAB="${quvo_test_cab_tree}.cab"
  QUVO_RUNTIME_TEST_CAB_TREE="${quvo_test_cab_tree}")

# The second-launch test runs both probes from its own folder.
add_dependencies(webview2_runtime_test runtime_start_probe single_instance_probe)
add_custom_command(TARGET webview2_runtime_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:single_instance_probe>
    $<TARGET_FILE_DIR:webview2_runtime_test>
  VERBATIM)
