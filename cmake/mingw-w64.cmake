# Cross build for 64-bit Windows with mingw-w64 (POSIX thread model, for std::thread and
# friends). Programs are linked statically so they run under Wine or on a bare Windows
# without the mingw runtime DLLs beside them.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# Header-only dependencies and GoogleTest are wired up by cmake/KalmirWin32.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KALMIR_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${KALMIR_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KALMIR_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KALMIR_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR NAMES ${KALMIR_MINGW_TRIPLE}-gcc-ar-posix ${KALMIR_MINGW_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES ${KALMIR_MINGW_TRIPLE}-gcc-ranlib-posix ${KALMIR_MINGW_TRIPLE}-ranlib)

# Only the mingw sysroot is searched for libraries, headers and packages; the host's
# /usr/include must never leak into a Windows compile.
set(CMAKE_FIND_ROOT_PATH /usr/${KALMIR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest in the cross build runs the programs under Wine; test discovery waits until the
# tests run, so building needs no Wine at all.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

set(KALMIR_BUILD_GUI OFF CACHE BOOL "The Windows build has no GTK shell" FORCE)
