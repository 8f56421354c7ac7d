# Start-up (exec -> page ready) and idle memory (PSS of the process tree) of the program
# beside a minimal WebKitGTK window. Built always, run by hand:
#   xvfb-run -a dbus-run-session -- python3 bench/shell_startup.py --build <build dir>
if(NOT WIN32 AND KALMIR_BUILD_GUI AND TARGET kalmir)
  pkg_check_modules(BENCH_WEBKIT IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  if(BENCH_WEBKIT_FOUND)
    add_executable(bench_shell_minimal_webview ${CMAKE_CURRENT_LIST_DIR}/shell_minimal_webview.cpp)
    target_link_libraries(bench_shell_minimal_webview PRIVATE PkgConfig::BENCH_WEBKIT)
    kalmir_warnings(bench_shell_minimal_webview)
    target_compile_options(bench_shell_minimal_webview PRIVATE -Wno-old-style-cast -Wno-cast-align -Wno-pedantic)
  endif()
endif()
