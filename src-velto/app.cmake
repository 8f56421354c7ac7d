# The program: start-up, setup hook, tray and window handlers (kalmir_app), and `kalmir`.

add_library(kalmir_app STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/lib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/tray_menu.cpp)
target_include_directories(kalmir_app PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(kalmir_app PUBLIC velto_shell velto_plugins kalmir_vpn kalmir_context)
target_compile_definitions(kalmir_app PRIVATE KALMIR_HAVE_VELTO_PLUGINS)
if(KALMIR_WEBVIEW_AUTOMATION)
  target_compile_definitions(kalmir_app PRIVATE KALMIR_WEBVIEW_AUTOMATION)
endif()
kalmir_warnings(kalmir_app)

add_executable(kalmir ${CMAKE_CURRENT_LIST_DIR}/src/main.cpp)
target_link_libraries(kalmir PRIVATE kalmir_app)
kalmir_warnings(kalmir)

if(KALMIR_BUILD_TESTS)
  kalmir_add_gtest(app_tests PREFIX shell.app. SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/app_handlers_test.cpp
    LIBS kalmir_app)
endif()

# End-to-end: the real program under Xvfb and a session bus, driven by WebKitWebDriver.
# They drive the web view through automation, so a build without it has none.
if(KALMIR_BUILD_TESTS AND KALMIR_BUILD_E2E AND KALMIR_WEBVIEW_AUTOMATION)
  kalmir_require_program(KALMIR_XVFB_RUN xvfb xvfb-run)
  kalmir_require_program(KALMIR_DBUS_RUN_SESSION dbus dbus-run-session)
  kalmir_require_program(KALMIR_WEBDRIVER webkit2gtk-driver WebKitWebDriver)
  find_package(X11 QUIET)
  if(NOT X11_FOUND)
    message(FATAL_ERROR "Xlib is missing: install the Debian package libx11-dev, or configure with -DKALMIR_BUILD_E2E=OFF")
  endif()
  kalmir_require_pkg(KALMIR_E2E_GIO gio-2.0 libglib2.0-dev)
  set(_e2e ${CMAKE_CURRENT_LIST_DIR}/../tests/e2e)
  add_executable(kalmir_e2e_helper ${_e2e}/e2e_helper.cpp)
  target_link_libraries(kalmir_e2e_helper PRIVATE PkgConfig::KALMIR_E2E_GIO X11::X11)
  kalmir_warnings(kalmir_e2e_helper)
  target_compile_options(kalmir_e2e_helper PRIVATE -Wno-old-style-cast -Wno-cast-align -Wno-pedantic)
  set(_e2e_cases page_and_bridge events refusals frames close_to_tray second_instance start_hidden
                 storage_persists hostile_messages second_instance_bounds navigation replaced_lock)
  set(_e2e_sim)
  if(TARGET kalmird-sim)
    list(APPEND _e2e_cases daemon)
    set(_e2e_sim --sim $<TARGET_FILE:kalmird-sim>)
  endif()
  foreach(case ${_e2e_cases})
    add_test(NAME e2e.${case}
      COMMAND ${KALMIR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
              ${KALMIR_DBUS_RUN_SESSION} --
              ${Python3_EXECUTABLE} ${_e2e}/shell_e2e.py
              --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
              --artifacts ${CMAKE_BINARY_DIR}/artifacts ${_e2e_sim} ${case})
    set_tests_properties(e2e.${case} PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
  endforeach()
  # A laptop screen lower than the window.
  add_test(NAME e2e.small_screen
    COMMAND ${KALMIR_XVFB_RUN} -a -s "-screen 0 1366x768x24"
            ${KALMIR_DBUS_RUN_SESSION} --
            ${Python3_EXECUTABLE} ${_e2e}/shell_e2e.py
            --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
            --artifacts ${CMAKE_BINARY_DIR}/artifacts ${_e2e_sim} small_screen)
  set_tests_properties(e2e.small_screen PROPERTIES TIMEOUT 180 RUN_SERIAL TRUE)
  # The account screens against the development service (on its fixed loopback port).
  if(TARGET kalmird-sim)
    foreach(case email code expired non_json stalled)
      add_test(NAME e2e.account.${case}
        COMMAND ${KALMIR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                ${KALMIR_DBUS_RUN_SESSION} --
                ${Python3_EXECUTABLE} ${_e2e}/account_e2e.py
                --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
                --artifacts ${CMAKE_BINARY_DIR}/artifacts --sim $<TARGET_FILE:kalmird-sim> ${case})
      set_tests_properties(e2e.account.${case} PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
    endforeach()
  endif()
  # The VPN road with kalmird-sim and the development service.
  if(TARGET kalmird-sim)
    foreach(case connect_flows home_screens hostile_wireguard refused_while_connected keypair_failing)
      add_test(NAME e2e.vpn.${case}
        COMMAND ${KALMIR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                ${KALMIR_DBUS_RUN_SESSION} --
                ${Python3_EXECUTABLE} ${_e2e}/vpn_e2e.py
                --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
                --sim $<TARGET_FILE:kalmird-sim> --artifacts ${CMAKE_BINARY_DIR}/artifacts ${case})
      set_tests_properties(e2e.vpn.${case} PROPERTIES TIMEOUT 400 RUN_SERIAL TRUE)
    endforeach()
  endif()

  # Keyboard, accessible names, the language of parts and dark mode; the native pop-up is read
  # off the X screen.
  if(TARGET kalmird-sim)
    kalmir_require_program(KALMIR_XDOTOOL xdotool xdotool)
    kalmir_require_program(KALMIR_IMPORT imagemagick import)
    foreach(case keyboard switch_states names language_of_parts)
      add_test(NAME e2e.a11y.${case}
        COMMAND ${KALMIR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
                ${KALMIR_DBUS_RUN_SESSION} --
                ${Python3_EXECUTABLE} ${_e2e}/a11y_e2e.py
                --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
                --sim $<TARGET_FILE:kalmird-sim> --artifacts ${CMAKE_BINARY_DIR}/artifacts ${case})
      set_tests_properties(e2e.a11y.${case} PROPERTIES TIMEOUT 400 RUN_SERIAL TRUE)
    endforeach()
  endif()

  # Settings, updates, diagnostics, help and about. The update cases need the development
  # update key (make build makes one) and run where the servers' fixed ports are private.
  set(_e2e_pages autostart language screens update_install update_tampered update_mandatory update_screens
                 update_stalled update_reload update_reload_installed)
  if(TARGET kalmird-sim)
    list(APPEND _e2e_pages diagnostics)
  endif()
  set(_e2e_key)
  if(KALMIR_DEV_UPDATE_SECRET)
    set(_e2e_key --update-key ${KALMIR_DEV_UPDATE_SECRET})
  endif()
  # The update dialog by keyboard, offered by the same servers.
  if(TARGET kalmird-sim)
    add_test(NAME e2e.a11y.update_dialog
      COMMAND ${_e2e}/isolated.sh ${KALMIR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
              ${KALMIR_DBUS_RUN_SESSION} --
              ${Python3_EXECUTABLE} ${_e2e}/a11y_e2e.py
              --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
              --sim $<TARGET_FILE:kalmird-sim> --artifacts ${CMAKE_BINARY_DIR}/artifacts ${_e2e_key} update_dialog)
    set_tests_properties(e2e.a11y.update_dialog PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
                         SKIP_REGULAR_EXPRESSION ": skipped \\(")
  endif()
  foreach(case ${_e2e_pages})
    add_test(NAME e2e.settings.${case}
      COMMAND ${_e2e}/isolated.sh ${KALMIR_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
              ${KALMIR_DBUS_RUN_SESSION} --
              ${Python3_EXECUTABLE} ${_e2e}/settings_e2e.py
              --app $<TARGET_FILE:kalmir> --helper $<TARGET_FILE:kalmir_e2e_helper>
              --artifacts ${CMAKE_BINARY_DIR}/artifacts ${_e2e_sim} ${_e2e_key} ${case})
    set_tests_properties(e2e.settings.${case} PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE
                         SKIP_REGULAR_EXPRESSION ": skipped \\(")
  endforeach()
endif()
