# The program: start-up, setup hook, tray and window handlers (kalmir_app), and `kalmir`.
if(WIN32 OR NOT KALMIR_BUILD_GUI OR NOT TARGET velto_shell)
  return()
endif()
if(NOT TARGET kalmir_vpn OR NOT TARGET kalmir_context)
  message(STATUS "kalmir: program skipped (needs kalmir_vpn and kalmir_context)")
  return()
endif()

add_library(kalmir_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/lib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/tray_menu.cpp)
target_include_directories(kalmir_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(kalmir_app PUBLIC velto_shell kalmir_vpn kalmir_context)
if(TARGET velto_plugins)
  target_link_libraries(kalmir_app PUBLIC velto_plugins)
  target_compile_definitions(kalmir_app PRIVATE KALMIR_HAVE_VELTO_PLUGINS)
endif()
if(KALMIR_WEBVIEW_AUTOMATION)
  target_compile_definitions(kalmir_app PRIVATE KALMIR_WEBVIEW_AUTOMATION)
endif()
kalmir_warnings(kalmir_app)

add_executable(kalmir ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
target_link_libraries(kalmir PRIVATE kalmir_app)
kalmir_warnings(kalmir)

if(KALMIR_BUILD_TESTS)
  add_executable(app_tests ${CMAKE_CURRENT_LIST_DIR}/tests/app_handlers_test.cpp)
  target_link_libraries(app_tests PRIVATE kalmir_app GTest::gtest_main)
  kalmir_warnings(app_tests)
  gtest_discover_tests(app_tests TEST_PREFIX shell.app. DISCOVERY_TIMEOUT 60)
endif()
