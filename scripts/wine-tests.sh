#!/usr/bin/env bash
# Runs one suite of the Windows cross build under Wine, in the prefix $WINEPREFIX.
#   wine-tests.sh CROSS_BUILD_DIR SUITE
# SUITE is a name of CROSS_BUILD_DIR/wine-programs.txt. "service" first registers
# kalmird-sim as the automatic-start service KalmirDaemon, starts it, runs the suite and
# removes the service again. Exit code 77: the suite's program is not part of the build.
set -uo pipefail
build=${1:?usage: wine-tests.sh CROSS_BUILD_DIR SUITE}
suite=${2:?usage: wine-tests.sh CROSS_BUILD_DIR SUITE}
here=$(cd "$(dirname "$0")" && pwd)
run="$here/wine-run.sh"
export GTEST_COLOR=no

program() { sed -n "s/^$1=//p" "$build/wine-programs.txt" 2>/dev/null | head -n 1; }

exe=$(program "$suite")
if [ -z "$exe" ] || [ ! -f "$exe" ]; then
  echo "wine-tests: no program for '$suite' in $build/wine-programs.txt; skipped" >&2
  exit 77
fi

sc() { KALMIR_WINE_TIMEOUT=60 "$run" sc "$@"; }

service_state() { sc query KalmirDaemon 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *\([0-9]\).*/\1/p'; }

remove_service() {
  sc stop KalmirDaemon >/dev/null 2>&1
  for _ in $(seq 1 100); do
    state=$(service_state)
    [ -z "$state" ] || [ "$state" = 1 ] && break
    sleep 0.1
  done
  sc delete KalmirDaemon >/dev/null 2>&1
  return 0
}

if [ "$suite" = service ]; then
  sim=$(program sim)
  if [ -z "$sim" ] || [ ! -f "$sim" ]; then
    echo "wine-tests: kalmird-sim.exe is not built" >&2
    exit 1
  fi
  sim_win=$(WINEDEBUG=-all timeout 60 winepath -w "$sim")
  remove_service
  sc create KalmirDaemon binPath= "\"$sim_win\" --service" start= auto >/dev/null || {
    echo "wine-tests: sc create KalmirDaemon failed" >&2
    exit 1
  }
  sc start KalmirDaemon >/dev/null
  up=0
  for _ in $(seq 1 300); do
    if [ "$(service_state)" = 4 ]; then up=1; break; fi
    sleep 0.1
  done
  if [ $up -ne 1 ]; then
    echo "wine-tests: KalmirDaemon did not reach RUNNING" >&2
    sc query KalmirDaemon >&2
    remove_service
    exit 1
  fi
  trap remove_service EXIT
fi

KALMIR_WINE_TIMEOUT=${KALMIR_WINE_TIMEOUT:-240} "$run" "$exe"
