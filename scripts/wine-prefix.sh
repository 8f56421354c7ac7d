#!/usr/bin/env bash
# Makes a fresh 64-bit Wine prefix at DIR (removing any old one) for the Wine tests:
# no debugger pop-ups, no Mono/Gecko installers, room for services to start on a busy
# machine, every step bounded and saying what it waited for when it gives up.
#   wine-prefix.sh DIR
#   KALMIR_WINE_BUDGET  seconds for the whole script (default 300)
set -uo pipefail
wine_tag=wine-prefix
# shellcheck source=wine-lib.sh
. "$(dirname "$0")/wine-lib.sh"
dir=${1:?usage: wine-prefix.sh DIR}
export WINEPREFIX=$dir
wine_env
wine_budget_start "${KALMIR_WINE_BUDGET:-300}"

fail() {
  wine_say "$1"
  [ -n "${2:-}" ] && wine_show_log "$2"
  exit 1
}

# An earlier run's server would keep serving the removed prefix's files.
if [ -d "$dir" ]; then
  wine_session_end || fail "the Wine processes of the old prefix $dir do not end"
  rm -rf "$dir" || fail "cannot remove the old prefix $dir"
fi
logs=$(wine_logs) || fail "cannot make a log directory beside $dir"
log=$logs/prefix.log
: >"$log"

# The first start of Wine in a new prefix writes the whole Windows tree and registry; on a
# new or busy machine that takes minutes.
wine_step --log "$log" 240 "wineboot -i to make the new prefix $dir" \
  wineboot -i || fail "wineboot -i failed" "$log"

# A crashing test program must fail its test, not wait for a debugger dialog. Wine's service
# manager gives a service 10 s to connect before it kills it, too little on a loaded machine.
reg=$logs/prefix-settings.reg
cat >"$reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="0"
"Debugger"=-

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control]
"ServicesPipeTimeout"="60000"
REG
wine_step --log "$log" 120 "reg import of the test settings" \
  wine reg import "Z:${reg//\//\\}" || fail "the test settings were not stored" "$log"
# Wine writes the registry to the prefix when its server exits.
wine_step 60 "the Wine server to save the prefix and exit" wineserver -w ||
  fail "the Wine server of the new prefix did not exit"
[ -d "$dir/drive_c/windows/system32" ] || fail "wineboot -i left no $dir/drive_c/windows/system32" "$log"
grep -q '"ServicesPipeTimeout"="60000"' "$dir/system.reg" ||
  fail "the test settings are not in $dir/system.reg" "$log"
echo "wine-prefix: ready at $dir"
