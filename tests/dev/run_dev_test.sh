#!/usr/bin/env bash
# scripts/run-dev.sh with stand-ins for the program (a copy of sleep, so its /proc exe is
# its own file, as the program's is) and for kalmird-sim: what a development run leaves
# for the next one. Prints "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d -t kalmir-run-dev-test.XXXXXX)
linger=
trap '[ -n "$linger" ] && kill "$linger" 2>/dev/null; rm -rf "$tmp"' EXIT
build=$tmp/build
mkdir -p "$build/src-velto" "$build/kalmird-sim"
cp "$(command -v sleep)" "$build/src-velto/kalmir"
cat >"$build/kalmird-sim/kalmird-sim" <<'SIM'
#!/bin/sh
# --ready-fd 3: report ready, then stay until stopped.
echo ready >&3
exec sleep 300
SIM
chmod +x "$build/kalmird-sim/kalmird-sim"
# No X server and no session bus of the run's own: the stand-in needs neither.
export DISPLAY=:stand-in DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export TMPDIR=$tmp

passed=0 failed=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what" >&2; fi
}

# The path the running program reads from /proc/self/exe, which start at sign-in records.
run_and_read_exe() {  # run_and_read_exe SECONDS -> the program's exe path on stdout
  "$root/scripts/run-dev.sh" "$build" "$1" 2>"$tmp/run-dev.log" &
  local dev=$! exe=
  for _ in $(seq 100); do
    for p in $(pgrep -P "$dev"); do
      exe=$(readlink "/proc/$p/exe" 2>/dev/null) || continue
      case $exe in */kalmir) break 2 ;; *) exe= ;; esac
    done
    sleep 0.1
  done
  timeout 30 tail --pid="$dev" -f /dev/null || kill "$dev"
  wait "$dev"
  echo "$exe"
}

# A release published before a run, as `update_server.py publish` leaves it.
mkdir -p "$build/dev-releases/packages"
echo '{"version": "1.15.0"}' >"$build/dev-releases/linux-x86_64.json"

exe=$(run_and_read_exe 1)
check "the program was seen running" [ -n "$exe" ]
check "start at sign-in would point at a file that outlives the run ($exe)" [ -x "$exe" ]
check "the published release is kept" [ -f "$build/dev-releases/linux-x86_64.json" ]

# A copy from the same file still running outside the run (one started at sign-in): the
# next run replaces the file under it and does not wait for it to end.
"$exe" 60 &
linger=$!
start=$(date +%s)
exe2=$(run_and_read_exe 1)
check "a second run starts the same file" [ "$exe2" = "$exe" ]
check "a second run ends without waiting for a copy it did not start" [ $(($(date +%s) - start)) -lt 20 ]
check "the copy started outside the run still runs" kill -0 "$linger"
check "the published release is still kept" [ -f "$build/dev-releases/linux-x86_64.json" ]

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
