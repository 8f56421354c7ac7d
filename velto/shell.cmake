# velto_shell: application builder, command bridge, event bus, single instance and the
# platform backend (GTK3 + WebKitGTK 4.1 + Ayatana AppIndicator on Linux).
set(_velto_shell_src
  ${CMAKE_CURRENT_LIST_DIR}/src/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/init_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/builder.cpp)

if(NOT WIN32 AND KALMIR_BUILD_GUI)
  pkg_check_modules(VELTO_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
  add_library(velto_shell STATIC ${_velto_shell_src}
    ${CMAKE_CURRENT_LIST_DIR}/src/single_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_app.cpp)
  target_link_libraries(velto_shell PUBLIC velto_core PRIVATE kalmir::common PkgConfig::VELTO_GTK)
  kalmir_warnings(velto_shell)
  # GTK's and WebKit's own headers trip the stricter warnings.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_app.cpp PROPERTIES
    COMPILE_OPTIONS "-Wno-old-style-cast;-Wno-cast-align;-Wno-pedantic")

  option(KALMIR_WEBVIEW_AUTOMATION "Honour --automation (WebKitWebDriver) in this build" ON)

  if(KALMIR_BUILD_TESTS)
    add_executable(shell_tests
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_bridge_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_events_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_single_instance_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_menu_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/json_reader_test.cpp)
    target_link_libraries(shell_tests PRIVATE velto_shell GTest::gtest_main)
    kalmir_warnings(shell_tests)
    gtest_discover_tests(shell_tests TEST_PREFIX shell. DISCOVERY_TIMEOUT 60)
  endif()
endif()
