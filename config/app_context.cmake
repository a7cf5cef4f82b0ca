# The application context: config/*.json and the console build turned into compiled-in C++.
set(QUVO_RELEASE_HOST "github.com" CACHE STRING "Release-hosting host of the update manifest")
set(QUVO_RELEASE_ACCOUNT "quvo" CACHE STRING "Release account that owns quvo-admin-releases")
set(QUVO_UPDATER_PUBKEY "" CACHE STRING
  "Base64 minisign public key for update packages; empty means every update check fails")
set(QUVO_ADMIN_API_ORIGIN "http://127.0.0.1:10337" CACHE STRING
  "Admin API origin the console calls; the native HTTP allow-list admits /admin/ and /esports/ on it")
option(QUVO_USE_DEV_SERVER "Load the console from the Vite dev server instead of the assets" OFF)

find_program(QUVO_NODE node REQUIRED)
find_program(QUVO_NPM npm)

set(quvo_config_dir ${PROJECT_SOURCE_DIR}/config)
set(quvo_generated_dir ${CMAKE_BINARY_DIR}/generated/config)
set(quvo_console_dir ${PROJECT_SOURCE_DIR}/console)

# Rewritten only when the value changes, so that the console and the context follow a new origin.
set(quvo_api_origin_stamp ${CMAKE_BINARY_DIR}/generated/admin-api-origin.txt)
file(CONFIGURE OUTPUT ${quvo_api_origin_stamp} CONTENT "${QUVO_ADMIN_API_ORIGIN}\n")

set(quvo_context_args --out ${quvo_generated_dir}/app_context_generated.cpp
  --release-host ${QUVO_RELEASE_HOST} --release-account ${QUVO_RELEASE_ACCOUNT}
  --api-origin ${QUVO_ADMIN_API_ORIGIN})
if(QUVO_UPDATER_PUBKEY)
  list(APPEND quvo_context_args --pubkey ${QUVO_UPDATER_PUBKEY})
endif()
if(QUVO_USE_DEV_SERVER)
  list(APPEND quvo_context_args --use-dev-server)
endif()
add_custom_command(
  OUTPUT ${quvo_generated_dir}/app_context_generated.cpp
  COMMAND ${QUVO_NODE} ${quvo_config_dir}/generate-context.mjs ${quvo_context_args}
  DEPENDS ${quvo_config_dir}/generate-context.mjs ${quvo_config_dir}/cpp-literals.mjs
    ${quvo_config_dir}/api-origin.mjs ${quvo_api_origin_stamp}
    ${quvo_config_dir}/app.json ${quvo_config_dir}/windows.json ${quvo_config_dir}/updater.json
    ${quvo_config_dir}/capabilities.json
  COMMENT "Generating the application context"
  VERBATIM)

set(quvo_embed_args --out-dir ${quvo_generated_dir})
set(quvo_embed_depends ${quvo_config_dir}/embed-assets.mjs ${quvo_config_dir}/cpp-literals.mjs)
if(WIN32)
  list(APPEND quvo_embed_args --windows)
endif()
if(QUVO_BUILD_CONSOLE)
  file(GLOB_RECURSE quvo_console_sources CONFIGURE_DEPENDS
    ${quvo_console_dir}/src/* ${quvo_console_dir}/assets/* ${quvo_console_dir}/public/*)
  set(quvo_console_stamp ${CMAKE_BINARY_DIR}/generated/console-build.stamp)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${quvo_console_stamp}
    COMMAND ${CMAKE_COMMAND} -E env VITE_QUVO_ADMIN_API_ORIGIN=${QUVO_ADMIN_API_ORIGIN}
      ${QUVO_NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${quvo_console_stamp}
    WORKING_DIRECTORY ${quvo_console_dir}
    DEPENDS ${quvo_console_sources} ${quvo_console_dir}/index.html
      ${quvo_console_dir}/package.json ${quvo_console_dir}/vite.config.ts
      ${quvo_console_dir}/tsconfig.json ${quvo_api_origin_stamp}
    COMMENT "Building the console (npm run build)"
    VERBATIM)
  list(APPEND quvo_embed_args --dist ${quvo_console_dir}/dist)
  list(APPEND quvo_embed_depends ${quvo_console_stamp})
endif()
add_custom_command(
  OUTPUT ${quvo_generated_dir}/embedded_assets.cpp ${quvo_generated_dir}/embedded_assets.S
    ${quvo_generated_dir}/embedded_assets.bin
  COMMAND ${QUVO_NODE} ${quvo_config_dir}/embed-assets.mjs ${quvo_embed_args}
  DEPENDS ${quvo_embed_depends}
  COMMENT "Compressing the console into the asset table"
  VERBATIM)
# The assembler file only pulls in the blob.
enable_language(ASM)
set_source_files_properties(${quvo_generated_dir}/embedded_assets.S PROPERTIES
  OBJECT_DEPENDS ${quvo_generated_dir}/embedded_assets.bin)

add_library(quvo_app_context STATIC
  ${quvo_generated_dir}/app_context_generated.cpp
  ${quvo_generated_dir}/embedded_assets.cpp
  ${quvo_generated_dir}/embedded_assets.S)
target_link_libraries(quvo_app_context PUBLIC quvo_framework_core PRIVATE quvo_defaults)
target_include_directories(quvo_app_context PUBLIC ${PROJECT_SOURCE_DIR})

quvo_add_test(app_context_test
  SOURCES ${quvo_config_dir}/app_context_test.cpp
  LIBS quvo_app_context)
add_test(NAME api_origin_test COMMAND ${QUVO_NODE} --test ${quvo_config_dir}/api-origin.test.mjs)
if(QUVO_BUILD_CONSOLE AND NOT WIN32)
  find_package(OpenSSL REQUIRED)
  quvo_add_test(embedded_assets_test
    SOURCES ${quvo_config_dir}/embedded_assets_test.cpp
    LIBS quvo_app_context quvo_asset_protocol OpenSSL::Crypto)
  target_compile_definitions(embedded_assets_test PRIVATE
    QUVO_CONSOLE_DIST="${quvo_console_dir}/dist")
endif()
