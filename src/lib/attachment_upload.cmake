# The attachment upload command over the HTTP client seam, with the charsets of its replies.
add_library(quvo_attachment_upload STATIC
  ${CMAKE_CURRENT_LIST_DIR}/attachment_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/response_text.cpp)
if(WIN32)
  target_sources(quvo_attachment_upload PRIVATE ${CMAKE_CURRENT_LIST_DIR}/response_text_win.cpp)
else()
  target_sources(quvo_attachment_upload PRIVATE ${CMAKE_CURRENT_LIST_DIR}/response_text_linux.cpp)
endif()
target_link_libraries(quvo_attachment_upload
  PUBLIC quvo_framework_core quvo_http_client quvo_plugin_common PRIVATE quvo_defaults)

quvo_add_test(attachment_upload_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/attachment_upload_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/response_text_test.cpp
  LIBS quvo_shell_commands quvo_attachment_upload quvo_framework_testing quvo_plugin_testing)
