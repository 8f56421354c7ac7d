#!/usr/bin/env bash
# Runs one suite of the Windows cross build under Wine, in the prefix $WINEPREFIX, in a Wine
# session of its own that ends with the suite.
#   wine-tests.sh CROSS_BUILD_DIR SUITE
#   KALMIR_WINE_BUDGET  seconds for the whole script (default 300)
# SUITE is a name of CROSS_BUILD_DIR/wine-programs.txt. "service" first registers
# kalmird-sim as the automatic-start service KalmirDaemon, starts it, runs the suite and
# removes the service again. Exit code 77: the suite's program is not part of the build.
set -uo pipefail
wine_tag=wine-tests
# shellcheck source=wine-lib.sh
. "$(dirname "$0")/wine-lib.sh"
build=${1:?usage: wine-tests.sh CROSS_BUILD_DIR SUITE}
suite=${2:?usage: wine-tests.sh CROSS_BUILD_DIR SUITE}
export GTEST_COLOR=no
if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/drive_c" ]; then
  wine_say "no Wine prefix; set WINEPREFIX (scripts/wine-prefix.sh DIR makes one)"
  exit 2
fi
wine_env
wine_budget_start "${KALMIR_WINE_BUDGET:-300}"

program() { sed -n "s/^$1=//p" "$build/wine-programs.txt" 2>/dev/null | head -n 1; }

exe=$(program "$suite")
if [ -z "$exe" ] || [ ! -f "$exe" ]; then
  wine_say "no program for '$suite' in $build/wine-programs.txt; skipped"
  exit 77
fi

# --- the service KalmirDaemon, through sc.exe ----------------------------------------------

sc_answer=""
sc_status=0
# sc LIMIT WHAT ARGS...: sc.exe's answer in sc_answer, its status in sc_status.
sc() {
  local limit=$1 what=$2
  shift 2
  sc_answer=$(wine_step "$limit" "$what" wine sc "$@" | tr -d '\r')
  sc_status=$?
  return "$sc_status"
}

say_sc_answer() {
  wine_say "sc.exe answered (status $sc_status):"
  printf '%s\n' "${sc_answer:-(nothing)}" | sed 's/^/    /' >&2
  wine_show_log "$wine_session_log"
}

# state: the service's state number (1 stopped, 2 starting, 3 stopping, 4 running), empty
# when it is not registered.
state=""
query_state() {
  sc 30 "sc query KalmirDaemon" query KalmirDaemon
  state=$(sed -n 's/.*STATE *: *\([0-9]\).*/\1/p' <<<"$sc_answer")
  # No answer at all is not "not registered".
  [ "$sc_status" -eq 124 ] && state="unknown (sc query did not answer)"
  return 0
}

# wait_for_state STATE WHAT SECONDS: STATE "" waits until the service is gone.
wait_for_state() {
  local wanted=$1 what=$2 limit=$3
  # The last query needs a moment of the budget too.
  local left=$((wine_deadline - SECONDS - 1))
  [ "$left" -lt "$limit" ] && limit=$((left > 0 ? left : 0))
  local started=$SECONDS
  while :; do
    query_state
    if [ "$state" = "$wanted" ]; then
      [ $((2 * (SECONDS - started))) -ge "$limit" ] && [ "$limit" -ge 10 ] &&
        wine_say "KalmirDaemon took $((SECONDS - started)) s of the $limit s it may take to be $what"
      return 0
    fi
    [ $((SECONDS - started)) -ge "$limit" ] && break
    sleep 0.2
  done
  wine_say "gave up waiting for KalmirDaemon to be $what after $((SECONDS - started)) s;" \
    "state now: ${state:-not registered}"
  say_sc_answer
  return 1
}

remove_service() {
  query_state
  [ -z "$state" ] && return 0
  if [ "$state" != 1 ]; then
    sc 30 "sc stop KalmirDaemon" stop KalmirDaemon
    wait_for_state 1 stopped 60 || return 1
  fi
  sc 30 "sc delete KalmirDaemon" delete KalmirDaemon || {
    wine_say "sc delete KalmirDaemon failed"
    say_sc_answer
    return 1
  }
  wait_for_state "" "removed" 60
}

add_service() {
  local sim sim_win
  sim=$(program sim)
  if [ -z "$sim" ] || [ ! -f "$sim" ]; then
    wine_say "kalmird-sim.exe is not built"
    return 1
  fi
  sim_win=$(wine_step 30 "winepath -w $sim" winepath -w "$sim") || return 1
  remove_service || return 1
  sc 30 "sc create KalmirDaemon" create KalmirDaemon binPath= "\"$sim_win\" --service" start= auto || {
    wine_say "sc create KalmirDaemon failed"
    say_sc_answer
    return 1
  }
  # Wine's service manager answers only once the service has connected, or it gave up on it.
  sc 90 "sc start KalmirDaemon (the service manager starting kalmird-sim)" start KalmirDaemon || {
    wine_say "sc start KalmirDaemon failed"
    say_sc_answer
    return 1
  }
  wait_for_state 4 running 90
}

# --- the suite -----------------------------------------------------------------------------

finish() {
  local status=$1
  if [ "$suite" = service ] && [ -n "$wine_session_started" ]; then
    # Time to clean up even when the suite used up its own.
    wine_budget_start 90
    remove_service || {
      wine_say "KalmirDaemon could not be removed after the suite"
      [ "$status" -eq 0 ] && status=1
    }
  fi
  wine_budget_start 60
  [ -n "$wine_session_started" ] && ! wine_session_end && {
    wine_say "the Wine session of $WINEPREFIX did not end"
    [ "$status" -eq 0 ] && status=1
  }
  exit "$status"
}
trap 'wine_say "stopped by a signal"; finish 143' TERM INT

wine_session_start || finish 1
if [ "$suite" = service ]; then
  add_service || finish 1
fi
limit=$((wine_deadline - SECONDS))
[ "$limit" -lt 30 ] && limit=30
wine_step "$limit" "the $suite suite ($(basename "$exe")) to finish" wine "$exe"
status=$?
[ $status -ne 0 ] && [ $status -ne 124 ] && wine_say "the $suite suite failed (status $status)"
finish $status
