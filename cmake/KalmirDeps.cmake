# Shared third-party targets. Everything comes from Debian's packages (or the
# mingw-w64 sysroot for the Windows build, see cmake/mingw-w64.cmake).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# kalmir_require_pkg(<prefix> <pkg-config module> <Debian package>): PkgConfig::<prefix>,
# or a configure error that names the package to install.
macro(kalmir_require_pkg prefix module package)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
  if(NOT ${prefix}_FOUND)
    message(FATAL_ERROR "${module} is missing: install the Debian package ${package}")
  endif()
endmacro()

# kalmir_require_program(<var> <package> <names...>): the program's path in <var>, or a
# configure error that names the package to install.
function(kalmir_require_program var package)
  find_program(${var} NAMES ${ARGN})
  if(NOT ${var})
    message(FATAL_ERROR "${ARGV2} is missing: install the Debian package ${package}")
  endif()
endfunction()
if(WIN32)
  include(KalmirWin32)  # header links, nlohmann_json config, GoogleTest from source
endif()

# Standalone Asio, header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp)
if(NOT ASIO_INCLUDE_DIR)
  message(FATAL_ERROR "asio.hpp is missing: install the Debian package libasio-dev")
endif()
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

find_package(nlohmann_json 3.11 QUIET)
if(NOT nlohmann_json_FOUND)
  message(FATAL_ERROR "nlohmann/json 3.11 is missing: install the Debian package nlohmann-json3-dev")
endif()

if(KALMIR_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "GoogleTest is missing: install the Debian packages libgtest-dev and libgmock-dev, or configure with -DKALMIR_BUILD_TESTS=OFF")
  endif()
endif()
if(KALMIR_BUILD_BENCH AND NOT WIN32)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    message(FATAL_ERROR "Google Benchmark is missing: install the Debian package libbenchmark-dev, or configure with -DKALMIR_BUILD_BENCH=OFF")
  endif()
endif()

if(NOT WIN32)
  kalmir_require_pkg(SODIUM libsodium libsodium-dev)
  kalmir_require_pkg(SYSTEMD libsystemd libsystemd-dev)
endif()
