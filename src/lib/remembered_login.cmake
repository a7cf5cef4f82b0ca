# Remembered sign-ins and the credential store binding beneath them.
add_library(quvo_remembered_login STATIC
  ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remembered_login.cpp)
target_include_directories(quvo_remembered_login PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quvo_remembered_login PUBLIC quvo_defaults)
if(WIN32)
  target_sources(quvo_remembered_login PRIVATE ${CMAKE_CURRENT_LIST_DIR}/credential_store_win.cpp)
  target_link_libraries(quvo_remembered_login PUBLIC advapi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_sources(quvo_remembered_login PRIVATE ${CMAKE_CURRENT_LIST_DIR}/credential_store_linux.cpp)
  target_link_libraries(quvo_remembered_login PUBLIC PkgConfig::LIBSECRET)
endif()

quvo_add_test(remembered_login_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remembered_login_test.cpp
  LIBS quvo_remembered_login)

# The real store: the Windows Credential Manager under Wine, or on Linux a private session
# bus with its own unlocked keyring in the build tree, never the developer's own keyring.
if(WIN32)
  quvo_add_test(credential_store_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/credential_store_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/credential_store_win_test.cpp
    LIBS quvo_remembered_login)
else()
  add_executable(credential_store_test ${CMAKE_CURRENT_LIST_DIR}/credential_store_test.cpp)
  target_link_libraries(credential_store_test PRIVATE quvo_defaults quvo_remembered_login
    GTest::gtest_main GTest::gmock)
  set(quvo_keyring_home ${CMAKE_CURRENT_BINARY_DIR}/credential_store_test_home)
  add_test(NAME credential_store_test
    COMMAND dbus-run-session -- ${PROJECT_SOURCE_DIR}/scripts/lib/with-keyring
            $<TARGET_FILE:credential_store_test>)
  set_tests_properties(credential_store_test PROPERTIES
    ENVIRONMENT "XDG_DATA_HOME=${quvo_keyring_home}/data;XDG_RUNTIME_DIR=${quvo_keyring_home}/run"
    FIXTURES_REQUIRED quvo_keyring_home)
  add_test(NAME credential_store_test_home
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quvo_keyring_home}/data ${quvo_keyring_home}/run)
  set_tests_properties(credential_store_test_home PROPERTIES FIXTURES_SETUP quvo_keyring_home)
endif()

# The four commands over the bodies, linked into the shell's command dispatcher.
add_library(quvo_remembered_login_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/remembered_login_commands.cpp)
target_link_libraries(quvo_remembered_login_commands
  PUBLIC quvo_remembered_login quvo_framework_core PRIVATE quvo_defaults)

quvo_add_test(remembered_login_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/remembered_login_commands_test.cpp
  LIBS quvo_shell_commands quvo_remembered_login_commands quvo_framework_testing)
