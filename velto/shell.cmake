# velto_shell: application builder, command bridge, event bus, single instance and the
# platform backend (GTK3 + WebKitGTK 4.1 + Ayatana AppIndicator on Linux).
set(_velto_shell_src
  ${CMAKE_CURRENT_LIST_DIR}/src/bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/init_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/builder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/shell_core.cpp)

if(NOT WIN32 AND KALMIR_BUILD_GUI)
  kalmir_require_pkg(VELTO_GTK gtk+-3.0 libgtk-3-dev)
  kalmir_require_pkg(VELTO_WEBKIT webkit2gtk-4.1 libwebkit2gtk-4.1-dev)
  kalmir_require_pkg(VELTO_INDICATOR ayatana-appindicator3-0.1 libayatana-appindicator3-dev)
  add_library(velto_shell STATIC ${_velto_shell_src}
    ${CMAKE_CURRENT_LIST_DIR}/src/single_instance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/single_instance_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/process_posix.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_body_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_tray.cpp)
  target_link_libraries(velto_shell PUBLIC velto_core velto_image PRIVATE kalmir::common
    PkgConfig::VELTO_GTK PkgConfig::VELTO_WEBKIT PkgConfig::VELTO_INDICATOR)
  velto_embed_script(velto_shell kBridgeScript ${CMAKE_CURRENT_LIST_DIR}/src/bridge.js)
  kalmir_warnings(velto_shell)
  # GTK's and WebKit's own headers trip the stricter warnings.
  set_source_files_properties(
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_app.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_body_stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_window.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_tray.cpp PROPERTIES
    COMPILE_OPTIONS "-Wno-old-style-cast;-Wno-cast-align;-Wno-pedantic")

  option(KALMIR_WEBVIEW_AUTOMATION "Honour --automation (WebKitWebDriver) in this build" ON)

  if(KALMIR_BUILD_TESTS)
    kalmir_add_gtest(shell_tests PREFIX shell. LIBS velto_shell PkgConfig::VELTO_GTK SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_bridge_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_core_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_events_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_single_instance_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/shell_menu_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/json_reader_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/gtk_body_stream_test.cpp)
  endif()
endif()
