# Shared third-party targets. Everything comes from Debian's packages (or the
# mingw-w64 sysroot for the Windows build, see cmake/mingw-w64.cmake).
find_package(Threads REQUIRED)
find_package(PkgConfig)
if(WIN32)
  include(KalmirWin32)  # header links, nlohmann_json config, GoogleTest from source
endif()

# Standalone Asio, header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(kalmir_asio INTERFACE)
target_include_directories(kalmir_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(kalmir_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# With optimisation GCC reports these two inside Asio's own scheduler and coroutine frames
# (inlined, so the system-header exemption does not apply); they are not ours to fix.
target_compile_options(kalmir_asio INTERFACE
  $<$<CXX_COMPILER_ID:GNU>:-Wno-null-dereference -Wno-mismatched-new-delete>)
target_link_libraries(kalmir_asio INTERFACE Threads::Threads)
if(WIN32)
  target_compile_definitions(kalmir_asio INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_libraries(kalmir_asio INTERFACE ws2_32 mswsock)
endif()

find_package(nlohmann_json 3.11 REQUIRED)

if(KALMIR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KALMIR_BUILD_BENCH AND NOT WIN32)
  find_package(benchmark QUIET)
endif()

if(NOT WIN32)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
endif()
