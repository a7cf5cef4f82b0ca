# The admin API certificate pinned for the browser engine (after shell.cmake, which makes
# the library it joins).
target_sources(quvo_shell_commands PRIVATE ${CMAKE_CURRENT_LIST_DIR}/trusted_certificate.cpp)
quvo_add_test(trusted_certificate_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trusted_certificate_test.cpp
  LIBS quvo_shell_commands)
