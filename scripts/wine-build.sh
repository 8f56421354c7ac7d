#!/usr/bin/env bash
# Configures (once) and builds the Windows cross build with mingw-w64: the transport, the
# daemon client, their tests, kalmird-sim and the Wine test programs.
#   wine-build.sh SOURCE_DIR BUILD_DIR [KALMIR_WERROR=ON|OFF]
#   KALMIR_WINE_JOBS    parallel compile jobs (default 4)
#   KALMIR_WINE_BUDGET  seconds for the whole script (default 870)
set -uo pipefail
wine_tag=wine-build
# shellcheck source=wine-lib.sh
. "$(dirname "$0")/wine-lib.sh"
src=${1:?usage: wine-build.sh SOURCE_DIR BUILD_DIR [ON|OFF]}
build=${2:?usage: wine-build.sh SOURCE_DIR BUILD_DIR [ON|OFF]}
werror=${3:-OFF}
wine_budget_start "${KALMIR_WINE_BUDGET:-870}"

for tool in x86_64-w64-mingw32-g++-posix cmake ninja; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    wine_say "$tool is missing (scripts/bootstrap.sh installs it)"
    exit 1
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  wine_step 300 "the cross build to configure in $build" cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DKALMIR_BUILD_GUI=OFF -DKALMIR_BUILD_BENCH=OFF \
    -DKALMIR_WERROR="$werror" || exit 1
else
  # Picks up new files and a changed warning setting; cheap when nothing changed.
  wine_step 300 "the cross build to configure again in $build" \
    cmake "$build" -DKALMIR_WERROR="$werror" >/dev/null || exit 1
fi
wine_step 870 "the cross build in $build" cmake --build "$build" -j "${KALMIR_WINE_JOBS:-4}" || exit 1
[ -f "$build/wine-programs.txt" ] || {
  wine_say "the cross build made no $build/wine-programs.txt"
  exit 1
}
