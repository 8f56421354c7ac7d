# Start-up (exec -> first paint), idle memory (PSS per process), idle CPU and the bridge round
# trip of the program beside a minimal WebKitGTK window. Built always, run by hand:
#   xvfb-run -a dbus-run-session -- python3 bench/shell_startup.py --build <build dir>
if(KALMIR_BUILD_GUI)
  kalmir_require_pkg(BENCH_GTK gtk+-3.0 libgtk-3-dev)
  kalmir_require_pkg(BENCH_WEBKIT webkit2gtk-4.1 libwebkit2gtk-4.1-dev)
  add_executable(bench_shell_minimal_webview ${CMAKE_CURRENT_LIST_DIR}/shell_minimal_webview.cpp)
  target_link_libraries(bench_shell_minimal_webview PRIVATE PkgConfig::BENCH_GTK PkgConfig::BENCH_WEBKIT)
  kalmir_warnings(bench_shell_minimal_webview)
  target_compile_options(bench_shell_minimal_webview PRIVATE -Wno-old-style-cast -Wno-cast-align -Wno-pedantic)
endif()
