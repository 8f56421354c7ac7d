# kalmir_context: build_app_context(), the embedded page, the window icon, the permissions.
set(_kalmir_root ${CMAKE_CURRENT_LIST_DIR}/..)

set(KALMIR_UPDATE_ENDPOINT
    "http://127.0.0.1:8788/updates/com.anonymous.kalmir/velto/{{target}}-{{arch}}?currentVersion={{current_version}}"
    CACHE STRING
    "Update-information URL template of the updater: https, or plain http to a loopback host. The default is the development update server on loopback; release builds set the operator's HTTPS address.")
set(KALMIR_UPDATE_PUBKEY "" CACHE STRING
    "Update-signature public key: the 152-character Base64 text of a minisign public-key file. Empty (the default) builds a program that refuses every update; development and test runs make their own key pair (minisign -G -W) and pass -DKALMIR_UPDATE_PUBKEY=$(base64 -w0 key.pub); no secret key is ever committed.")

# A development build (make build) trusts a key pair of its own, made once in the build
# directory, so the loopback update server can publish signed releases for `make run` and
# the tests. Release builds leave this off and pass the operator's key.
option(KALMIR_DEV_UPDATE_KEY "Without KALMIR_UPDATE_PUBKEY: make and trust a development key pair in the build directory" OFF)
set(KALMIR_DEV_UPDATE_SECRET "")
if(KALMIR_DEV_UPDATE_KEY AND KALMIR_UPDATE_PUBKEY STREQUAL "")
  set(_dev_key ${CMAKE_BINARY_DIR}/dev-update/update.key)
  set(_dev_pub ${CMAKE_BINARY_DIR}/dev-update/update.pub)
  find_program(KALMIR_MINISIGN minisign)
  if(NOT KALMIR_MINISIGN)
    message(FATAL_ERROR "KALMIR_DEV_UPDATE_KEY needs minisign")
  endif()
  if(NOT EXISTS ${_dev_key} OR NOT EXISTS ${_dev_pub})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/dev-update)
    execute_process(COMMAND ${KALMIR_MINISIGN} -G -W -f -p ${_dev_pub} -s ${_dev_key}
                    RESULT_VARIABLE _dev_rc OUTPUT_QUIET)
    if(NOT _dev_rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the development key pair")
    endif()
  endif()
  # Base64 of the whole public-key file, as the updater's setting takes it.
  execute_process(COMMAND base64 -w0 ${_dev_pub} OUTPUT_VARIABLE KALMIR_UPDATE_PUBKEY
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _dev_rc)
  if(NOT _dev_rc EQUAL 0)
    message(FATAL_ERROR "base64 failed on ${_dev_pub}")
  endif()
  set(KALMIR_DEV_UPDATE_SECRET ${_dev_key})
  message(STATUS "kalmir: development update key ${_dev_pub}")
endif()

if(NOT KALMIR_UPDATE_ENDPOINT MATCHES "^https?://[^/\"\n]+/")
  message(FATAL_ERROR "KALMIR_UPDATE_ENDPOINT must be an http(s) URL with a host and a path")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/update_endpoint.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KALMIR_LOOPBACK_HOSTS_FILE})
kalmir_update_endpoint_problem("${KALMIR_UPDATE_ENDPOINT}" _endpoint_problem)
if(NOT _endpoint_problem STREQUAL "")
  message(FATAL_ERROR "${_endpoint_problem}")
endif()
string(FIND "${KALMIR_UPDATE_ENDPOINT}" ")kalmir" _bad_endpoint)
string(LENGTH "${KALMIR_UPDATE_PUBKEY}" _pubkey_len)
if(NOT _bad_endpoint EQUAL -1)
  message(FATAL_ERROR "KALMIR_UPDATE_ENDPOINT contains ')kalmir'")
endif()
if(NOT _pubkey_len EQUAL 0 AND (NOT _pubkey_len EQUAL 152 OR NOT KALMIR_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$"))
  message(FATAL_ERROR "KALMIR_UPDATE_PUBKEY must be empty or 152 characters of Base64")
endif()

kalmir_require_pkg(BROTLIDEC libbrotlidec libbrotli-dev)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "Python 3 is missing: install the Debian package python3")
endif()

include(${_kalmir_root}/tools/embed-assets/embed-assets.cmake)
if(NOT KALMIR_EMBED_ASSETS_EXECUTABLE AND NOT TARGET kalmir-embed-assets)
  message(FATAL_ERROR "kalmir_context: a cross build needs a host-built embed-assets tool (-DKALMIR_EMBED_ASSETS_EXECUTABLE=...)")
endif()

# The Brotli lookup, on its own so tests can build tables of their own.
add_library(kalmir_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/src/assets.cpp)
target_include_directories(kalmir_assets PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(kalmir_assets PUBLIC velto_core PRIVATE PkgConfig::BROTLIDEC)
kalmir_warnings(kalmir_assets)

# The built page when there is one; otherwise a placeholder, so the native build never
# waits for npm. The globs notice dist/ appearing and configure again.
set(KALMIR_PAGE_DIST ${_kalmir_root}/dist CACHE PATH
    "The page's build output to embed; without an index.html there, a placeholder page is embedded")
file(GLOB_RECURSE _kalmir_dist_probe CONFIGURE_DEPENDS ${KALMIR_PAGE_DIST}/*)
if(EXISTS ${KALMIR_PAGE_DIST}/index.html)
  set(_kalmir_page ${KALMIR_PAGE_DIST})
else()
  set(_kalmir_page ${CMAKE_CURRENT_LIST_DIR}/src/assets-placeholder)
endif()
kalmir_embed_assets(_kalmir_assets_cpp embedded_assets ${_kalmir_page})

set(_kalmir_icon_rgba ${CMAKE_CURRENT_BINARY_DIR}/default_window_icon.rgba)
add_custom_command(
  OUTPUT ${_kalmir_icon_rgba}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/icons/make-icons.py --rgba ${_kalmir_icon_rgba}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icons/make-icons.py
  COMMENT "Drawing the default window icon"
  VERBATIM)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/icon.cpp PROPERTIES
  OBJECT_DEPENDS ${_kalmir_icon_rgba}
  COMPILE_DEFINITIONS "KALMIR_ICON_RGBA_PATH=\"${_kalmir_icon_rgba}\"")

set(_kalmir_context_gen ${CMAKE_CURRENT_BINARY_DIR}/context-generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/src/context_config.hpp.in
               ${_kalmir_context_gen}/context_config.hpp @ONLY)

add_library(kalmir_context STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/permissions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/icon.cpp
  ${_kalmir_assets_cpp}
  ${_kalmir_icon_rgba})
target_include_directories(kalmir_context PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src
                           PRIVATE ${_kalmir_context_gen})
# The permissions grant from the command lists the plug-ins declare.
target_link_libraries(kalmir_context PUBLIC velto_core kalmir_assets PRIVATE velto_plugins)
kalmir_warnings(kalmir_context)

if(KALMIR_BUILD_TESTS)
  kalmir_add_gtest(context_tests PREFIX context. SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/context_test.cpp
    LIBS kalmir_context)
  kalmir_add_gtest(permissions_tests PREFIX acl. SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/permissions_test.cpp
    LIBS kalmir_context)
  add_test(NAME context.update_endpoint
           COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/tests/update_endpoint_test.cmake)

  # The generator's own tests need it built here, not handed over by a cross build.
  if(TARGET kalmir_embed_assets_lib)
    set(_kalmir_fixture ${CMAKE_CURRENT_LIST_DIR}/tests/assets_fixture_dist)
    kalmir_embed_assets(_kalmir_fixture_cpp fixture_assets ${_kalmir_fixture})
    kalmir_add_gtest(assets_tests PREFIX assets. LIBS kalmir_assets kalmir_embed_assets_lib
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/assets_test.cpp ${_kalmir_fixture_cpp})
    target_compile_definitions(assets_tests PRIVATE
      "KALMIR_ASSETS_FIXTURE=\"${_kalmir_fixture}\"")
  endif()
endif()
