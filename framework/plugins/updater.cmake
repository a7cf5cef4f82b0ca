# Self-update: manifest and versions everywhere; download and minisign verification
# (libsodium) on Linux; the passive MSI installer on Windows.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

add_library(quvo_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/updater/semantic_version.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater/update_manifest.cpp)
target_include_directories(quvo_updater PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_updater PUBLIC quvo_defaults quvo_plugin_common quvo_http_client quvo_json)
if(WIN32)
  target_sources(quvo_updater PRIVATE ${CMAKE_CURRENT_LIST_DIR}/updater/passive_installer_win.cpp)
  target_link_libraries(quvo_updater PUBLIC shell32)
  quvo_add_test(updater_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater/update_manifest_test.cpp
    LIBS quvo_updater)
else()
  pkg_check_modules(QUVO_SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_sources(quvo_updater PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/updater/minisign.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater/updater.cpp)
  target_link_libraries(quvo_updater PUBLIC PkgConfig::QUVO_SODIUM)
  quvo_add_test(updater_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater/updater_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/updater/update_manifest_test.cpp
    LIBS quvo_updater quvo_plugin_testing)
endif()
