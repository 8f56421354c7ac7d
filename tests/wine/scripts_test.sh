#!/usr/bin/env bash
# The Wine scripts against stand-ins for wine, wineserver, wineboot and winepath: a step that
# hangs, fails or is killed must end the script with a message saying what it waited for,
# within the script's budget, and the service suite must clean up on every way out.
#   scripts_test.sh SCRIPTS_DIR
set -uo pipefail
scripts=$(cd "${1:?usage: scripts_test.sh SCRIPTS_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fakes=$work/bin
mkdir -p "$fakes"

# FAKE_HANG / FAKE_FAIL / FAKE_KILL: the step (a program's name: wineboot, cmd, sc-start,
# suite, ...) that hangs, fails with a message, or dies of SIGKILL. FAKE_START_STATE: the
# state sc start leaves the service in (default 4, running).
cat >"$fakes/fake" <<'EOF'
#!/usr/bin/env bash
step=$1
shift
case "${FAKE_HANG:-}" in "$step") exec sleep 600 ;; esac
case "${FAKE_FAIL:-}" in "$step") echo "fake $step: broken" >&2; exit 3 ;; esac
case "${FAKE_KILL:-}" in "$step") kill -KILL $$ ;; esac
state=$FAKE_DIR/service-state
case "$step" in
  wineboot) mkdir -p "$WINEPREFIX/drive_c/windows/system32"; : >"$WINEPREFIX/system.reg" ;;
  reg) echo '"ServicesPipeTimeout"="60000"' >>"$WINEPREFIX/system.reg" ;;
  sc-query) [ -f "$state" ] || exit 1; echo "        STATE              : $(cat "$state")  X" ;;
  sc-create) echo 1 >"$state" ;;
  sc-start) echo "${FAKE_START_STATE:-4}" >"$state" ;;
  sc-stop) [ -f "$state" ] && echo 1 >"$state" ;;
  sc-delete) rm -f "$state" ;;
  suite) echo "fake suite ran" ;;
esac
exit 0
EOF
cat >"$fakes/wine" <<'EOF'
#!/usr/bin/env bash
case "$1" in
  sc) exec "$(dirname "$0")/fake" "sc-$2" ;;
  cmd | reg) exec "$(dirname "$0")/fake" "$1" ;;
  *) exec "$(dirname "$0")/fake" suite ;;
esac
EOF
cat >"$fakes/wineboot" <<'EOF'
#!/usr/bin/env bash
exec "$(dirname "$0")/fake" wineboot
EOF
cat >"$fakes/wineserver" <<'EOF'
#!/usr/bin/env bash
exec "$(dirname "$0")/fake" "wineserver$1"
EOF
cat >"$fakes/winepath" <<'EOF'
#!/usr/bin/env bash
echo 'Z:\fake\kalmird-sim.exe'
EOF
chmod +x "$fakes"/*

# A cross build with the two programs the suites name.
build=$work/win32
mkdir -p "$build"
: >"$build/suite.exe"
: >"$build/kalmird-sim.exe"
printf 'x25519=%s\nservice=%s\nsim=%s\n' "$build/suite.exe" "$build/suite.exe" \
  "$build/kalmird-sim.exe" >"$build/wine-programs.txt"

failures=0
# name | environment | command (from the scripts dir) | status | pattern the output must hold
cases=(
  "program that hangs|FAKE_HANG=suite KALMIR_WINE_TIMEOUT=1|wine-run.sh prog.exe|124|gave up waiting for prog.exe to finish under Wine: not done after 1 s"
  "program that dies of SIGKILL|FAKE_KILL=suite|wine-run.sh prog.exe|137|ended by signal 9 while waiting for prog.exe"
  "first wineboot that hangs|FAKE_HANG=wineboot KALMIR_WINE_BUDGET=2|wine-prefix.sh PREFIX|1|gave up waiting for wineboot -i to make the new prefix"
  "wineboot that fails|FAKE_FAIL=wineboot|wine-prefix.sh PREFIX|1|fake wineboot: broken"
  "settings that hang|FAKE_HANG=reg KALMIR_WINE_BUDGET=2|wine-prefix.sh PREFIX|1|gave up waiting for reg import of the test settings"
  "prefix made|-|wine-prefix.sh PREFIX|0|ready at"
  "session boot that hangs|FAKE_HANG=cmd KALMIR_WINE_BUDGET=2|wine-tests.sh BUILD x25519|1|gave up waiting for the Wine session to boot"
  "old server that does not end|FAKE_HANG=wineserver-w KALMIR_WINE_BUDGET=2|wine-tests.sh BUILD x25519|1|gave up waiting for the Wine server of * to exit"
  "old processes that do not end|FAKE_HANG=wineserver-k KALMIR_WINE_BUDGET=2|wine-tests.sh BUILD x25519|1|gave up waiting for the Wine server of * to end its processes"
  "shutdown that hangs|FAKE_HANG=wineserver-k KALMIR_WINE_BUDGET=2|wine-shutdown.sh PREFIX|1|gave up waiting for the Wine server of * to end its processes"
  "suite that hangs|FAKE_HANG=suite KALMIR_WINE_BUDGET=2|wine-tests.sh BUILD x25519|124|gave up waiting for the x25519 suite (suite.exe) to finish"
  "suite that fails|FAKE_FAIL=suite|wine-tests.sh BUILD x25519|3|the x25519 suite failed (status 3)"
  "service never running|FAKE_START_STATE=2 KALMIR_WINE_BUDGET=3|wine-tests.sh BUILD service|1|gave up waiting for KalmirDaemon to be running after ? s; state now: 2"
  "service start refused|FAKE_FAIL=sc-start|wine-tests.sh BUILD service|1|fake sc-start: broken"
  "service start that hangs|FAKE_HANG=sc-start KALMIR_WINE_BUDGET=2|wine-tests.sh BUILD service|1|gave up waiting for sc start KalmirDaemon"
  "service suite that hangs|FAKE_HANG=suite KALMIR_WINE_BUDGET=2|wine-tests.sh BUILD service|124|gave up waiting for the service suite"
  "service suite passes|-|wine-tests.sh BUILD service|0|fake suite ran"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name environment command want_status want_text <<<"$row"
  case_dir=$work/case
  rm -rf "$case_dir"
  mkdir -p "$case_dir/prefix/drive_c"
  [[ $command == wine-prefix.sh* ]] && rm -rf "$case_dir/prefix"
  command=${command//PREFIX/$case_dir/prefix}
  command=${command//BUILD/$build}
  [ "$environment" = - ] && environment=
  started=$SECONDS
  # shellcheck disable=SC2086 # the command and its environment are words
  output=$(cd "$case_dir" && env PATH="$fakes:$PATH" FAKE_DIR="$case_dir" \
    WINEPREFIX="$case_dir/prefix" $environment "$scripts"/$command 2>&1)
  status=$?
  problem=""
  [ "$status" = "$want_status" ] || problem="status $status, not $want_status"
  # shellcheck disable=SC2053 # a pattern
  [[ $output == *$want_text* ]] || problem="${problem:+$problem; }no \"$want_text\""
  # The service is removed on every way out of its suite.
  [ -f "$case_dir/service-state" ] && problem="${problem:+$problem; }KalmirDaemon left registered"
  # Stuck steps end within the budget (2 s) and its clean-up, not at a step's own limit.
  [ $((SECONDS - started)) -gt 30 ] && problem="${problem:+$problem; }took $((SECONDS - started)) s"
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name: $problem"
    printf '%s\n' "$output" | sed 's/^/    /'
  else
    echo "ok: $name"
  fi
done
[ "$failures" -eq 0 ]
