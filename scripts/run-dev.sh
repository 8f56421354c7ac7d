#!/usr/bin/env bash
# Starts the program in a private session-like setup: its own system bus (dbus-daemon), the
# development daemon kalmird-sim on it with its fake systemd, the loopback update server and
# the mock service when there is one; the program is pointed at all of them. Extra
# arguments go to the program (e.g. --start-hidden). Everything stops when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
app=$build_dir/src-velto/kalmir
sim=$build_dir/kalmird-sim/kalmird-sim
for bin in "$app" "$sim"; do
  [ -x "$bin" ] || { echo "run-dev: $bin is not built (make build)" >&2; exit 1; }
done

work=$(mktemp -d -t kalmir-dev.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_file() {  # wait_file FILE WHAT
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  echo "run-dev: $2 did not come up" >&2
  exit 1
}

# A system bus of our own: the fake systemd owns its name there, the program asks it.
dbus-daemon --config-file="$PWD/tests/support/system-bus.conf" --address="unix:path=$work/system_bus_socket" \
  --nofork --print-address=3 3>"$work/system-bus.address" &
pids+=($!)
wait_file "$work/system-bus.address" "the private system bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"

# The development daemon, reported by the fake systemd as KalmirDaemon.service.
export KALMIR_DAEMON_SOCKET="$work/daemon.sock"
"$sim" --socket "$KALMIR_DAEMON_SOCKET" --fake-systemd --ready-fd 3 3>"$work/sim.ready" &
pids+=($!)
wait_file "$work/sim.ready" "kalmird-sim"

# The update server the development build asks (127.0.0.1:8788) and the mock service (the
# website origin, which answers the page's update-information request) share one release
# directory. It is kept from run to run: what was published stays on offer until removed.
releases=$(realpath -m "$build_dir/dev-releases")
mkdir -p "$releases"
if [ -f tools/update-server/update_server.py ]; then
  python3 tools/update-server/update_server.py serve --dir "$releases" --port 8788 \
    >"$work/update-server.log" 2>&1 &
  pids+=($!)
  if [ -f "$build_dir/dev-update/update.key" ]; then
    echo "run-dev: publish an update with" >&2
    echo "  tools/update-server/update_server.py publish --dir $releases --package $app --version 1.15.0 --secret-key $build_dir/dev-update/update.key [--mandatory]" >&2
  fi
fi

# The mock of the service API, once there is one.
for mock in tools/mock-service/run tools/mock-service/mock_service.py; do
  if [ -f "$mock" ]; then
    case "$mock" in
      *.py) python3 "$mock" --release-dir "$releases" >"$work/mock-service.log" 2>&1 & ;;
      *) "$mock" --release-dir "$releases" >"$work/mock-service.log" 2>&1 & ;;
    esac
    pids+=($!)
    break
  fi
done

# A copy runs, so an installed update replaces it and not the build's program. It lives
# beside the build, not in $work: start at sign-in records the path of the running program,
# and that entry must still start something after this run. Renamed into place, so a copy
# still running from an earlier run keeps its own file.
keep=$(realpath -m "$build_dir/dev-run")
mkdir -p "$keep"
cp "$app" "$keep/kalmir.new"
mv -f "$keep/kalmir.new" "$keep/kalmir"
program="$keep/kalmir"
run=("$program" "$@")
echo "run-dev: the program runs from $program (start at sign-in points there; it stays after the run)" >&2
# The program's own per-user state (lock, hand-over socket, tray images) stays private too.
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$work}"
# The session bus and the X server are started here, not by wrappers around the program,
# so they outlive it when an update restarts it.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  dbus-daemon --session --nofork --print-address=3 3>"$work/session-bus.address" &
  pids+=($!)
  wait_file "$work/session-bus.address" "the session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session-bus.address")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-dev: no display; running under Xvfb" >&2
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_file "$work/display" "Xvfb"
  export DISPLAY=":$(head -n1 "$work/display")"
fi
# In the background so that Ctrl-C / TERM reach the trap and stop everything.
"${run[@]}" &
app_pid=$!
pids+=("$app_pid")
set +e
wait "$app_pid"
status=$?
set -e
# After an update the program restarts itself (the old instance waits in a child until it
# has ended, then the new one starts): keep everything up while a copy of this run still
# runs. One started otherwise from the same file (at sign-in, say) lacks this run's daemon.
running_copy() {
  local exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [ "${exe% (deleted)}" = "$program" ] || continue
    grep -qszxF "KALMIR_DAEMON_SOCKET=$KALMIR_DAEMON_SOCKET" "$p/environ" && return 0
  done
  return 1
}
sleep 1
while running_copy; do sleep 1; done
exit $status
