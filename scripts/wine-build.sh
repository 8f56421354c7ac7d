#!/usr/bin/env bash
# Configures (once) and builds the Windows cross build with mingw-w64: the transport, the
# daemon client, their tests, kalmird-sim and the Wine test programs.
#   wine-build.sh SOURCE_DIR BUILD_DIR [KALMIR_WERROR=ON|OFF]
set -euo pipefail
src=${1:?usage: wine-build.sh SOURCE_DIR BUILD_DIR [ON|OFF]}
build=${2:?usage: wine-build.sh SOURCE_DIR BUILD_DIR [ON|OFF]}
werror=${3:-OFF}

for tool in x86_64-w64-mingw32-g++-posix cmake ninja; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "wine-build: $tool is missing (scripts/bootstrap.sh installs it)" >&2
    exit 1
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKALMIR_BUILD_GUI=OFF -DKALMIR_BUILD_BENCH=OFF \
    -DKALMIR_WERROR="$werror"
else
  # Picks up new files and a changed warning setting; cheap when nothing changed.
  cmake "$build" -DKALMIR_WERROR="$werror" >/dev/null
fi
cmake --build "$build" -j "${KALMIR_WINE_JOBS:-4}"
test -f "$build/wine-programs.txt"
