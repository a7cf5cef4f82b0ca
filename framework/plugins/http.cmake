# The HTTP client seam (libcurl on Linux, WinHTTP on Windows) with its cookie jar.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

add_library(quvo_http_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/http/http_url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/cookie_jar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/http_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http/redirect.cpp)
target_include_directories(quvo_http_client PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_http_client PUBLIC quvo_defaults quvo_plugin_common quvo_json
  quvo_framework_core)
if(WIN32)
  target_sources(quvo_http_client PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http/http_client_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http/cookie_file_win.cpp)
  target_link_libraries(quvo_http_client PUBLIC winhttp crypt32)
else()
  find_package(CURL REQUIRED)
  target_sources(quvo_http_client PRIVATE ${CMAKE_CURRENT_LIST_DIR}/http/http_client_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/http/cookie_file_posix.cpp)
  target_link_libraries(quvo_http_client PUBLIC CURL::libcurl)
endif()

quvo_add_test(http_client_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http/http_client_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http/cookie_jar_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http/http_url_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http/redirect_test.cpp
  LIBS quvo_http_client quvo_plugin_testing)
