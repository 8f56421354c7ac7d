# shellcheck shell=bash
# Sourced by the scripts/wine-*.sh: the environment of every Wine step, a bounded step that
# says what it waited for when it gives up, and the Wine session a suite runs in.
# The caller sets wine_tag (the start of its messages) and WINEPREFIX.

# The session's log, and whether this script started a session (for its clean-up).
wine_session_log=${wine_session_log:-}
# shellcheck disable=SC2034 # read by the scripts that source this one
wine_session_started=""

wine_say() { echo "${wine_tag:-wine}: $*" >&2; }

wine_env() {
  # Console programs only: no window may open on whatever display the caller has.
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
}

# Where the steps keep what Wine itself printed, beside the prefix (which is remade).
wine_logs() {
  local dir
  dir="$(dirname "$WINEPREFIX")/wine-logs"
  mkdir -p "$dir" && echo "$dir"
}

wine_show_log() {
  [ -s "$1" ] || return 0
  echo "--- last lines of $1:" >&2
  tail -n 30 "$1" >&2
  echo "---" >&2
}

# The whole script's time, from the test's own limit: each step gets at most what is left,
# so the script reports a stuck step before the test runner kills it without a word.
wine_budget_start() {
  wine_budget=$1
  wine_deadline=$((SECONDS + $1))
}

# wine_step [--log FILE] LIMIT WHAT COMMAND...: runs COMMAND for at most LIMIT seconds (less
# when the budget has less left); with FILE, its input from /dev/null and its output added
# to FILE. When it is stopped or killed, says so on stderr, naming what it waited for, and
# returns 124 (out of time) or the command's status.
wine_step() {
  local log=""
  if [ "$1" = --log ]; then
    log=$2
    shift 2
  fi
  local limit=$1 what=$2
  shift 2
  if [ -n "${wine_deadline:-}" ]; then
    local left=$((wine_deadline - SECONDS))
    if [ "$left" -le 0 ]; then
      wine_say "gave up before $what: the ${wine_budget} s this script has are used up"
      return 124
    fi
    [ "$left" -lt "$limit" ] && limit=$left
  fi
  local started=$SECONDS status=0
  if [ -n "$log" ]; then
    timeout --kill-after=10 "$limit" "$@" </dev/null >>"$log" 2>&1 || status=$?
  else
    timeout --kill-after=10 "$limit" "$@" || status=$?
  fi
  if { [ $status -eq 124 ] || [ $status -eq 137 ]; } && [ $((SECONDS - started)) -ge "$limit" ]; then
    wine_say "gave up waiting for $what: not done after $limit s, stopped $1"
    return 124
  fi
  # A step near its limit is the next one to fail on a busier machine.
  if [ $status -eq 0 ] && [ $((2 * (SECONDS - started))) -ge "$limit" ] && [ "$limit" -ge 10 ]; then
    wine_say "$what took $((SECONDS - started)) s of the $limit s it may take"
  fi
  if [ $status -gt 128 ] && [ $status -lt 160 ]; then
    wine_say "$1 ended by signal $((status - 128)) while waiting for $what" \
      "(a Wine server that ended, or was ended, under it?)"
  fi
  return $status
}

# Ends the prefix's Wine server and every Wine process of it, an earlier run's included.
wine_session_end() {
  local status=0
  # -k fails when no server runs: then there is nothing to end.
  wine_step --log /dev/null 30 "the Wine server of $WINEPREFIX to end its processes" \
    wineserver -k || status=$?
  [ $status -eq 124 ] && return 1
  wine_step 30 "the Wine server of $WINEPREFIX to exit" wineserver -w || return 1
  return 0
}

# A fresh Wine session for a suite: a server that outlives each program (the default one of
# Debian's wineserver ends, with services.exe and every service, as soon as the last program
# does, so each program would boot its own session and auto-start the services again), booted
# once. The session's own processes write to the session log, never to the caller's output:
# the test runner waits for that to close. Ends half a minute after its last program at the
# latest, also when nothing ends it.
wine_session_start() {
  wine_session_end || return 1
  local logs
  logs=$(wine_logs) || return 1
  wine_session_log=$logs/session.log
  : >"$wine_session_log"
  wine_step --log "$wine_session_log" 30 "a Wine server for $WINEPREFIX to start" \
    wineserver -p30 || {
    wine_say "no Wine server for $WINEPREFIX"
    wine_show_log "$wine_session_log"
    return 1
  }
  # shellcheck disable=SC2034
  wine_session_started=1
  # The first program boots the session: wineboot, services.exe and the automatic-start
  # services, whose failures Wine reports on the service channel.
  local status=0
  wine_step --log "$wine_session_log" 120 \
    "the Wine session to boot (wineboot, services.exe, automatic-start services)" \
    env WINEDEBUG=-all,err+service,fixme+service wine cmd /c exit || status=$?
  [ $status -eq 0 ] || {
    wine_say "the Wine session of $WINEPREFIX did not come up (status $status)"
    wine_show_log "$wine_session_log"
    return 1
  }
  return 0
}
