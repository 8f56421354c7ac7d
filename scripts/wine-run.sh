#!/usr/bin/env bash
# Runs one Windows program under Wine, quietly and bounded by a timeout. The Wine prefix
# must already exist (scripts/wine-prefix.sh makes a fresh one); the prefix in $WINEPREFIX
# is used, else $KALMIR_WINEPREFIX. Also the cross build's CMAKE_CROSSCOMPILING_EMULATOR.
#   KALMIR_WINE_TIMEOUT  seconds before the program is killed (default 120)
set -euo pipefail
WINEPREFIX=${WINEPREFIX:-${KALMIR_WINEPREFIX:-}}
if [ -z "$WINEPREFIX" ] || [ ! -d "$WINEPREFIX/drive_c" ]; then
  echo "wine-run: no Wine prefix; set WINEPREFIX (scripts/wine-prefix.sh DIR makes one)" >&2
  exit 2
fi
# Console programs only: no window may open on whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
exec timeout --kill-after=10 "${KALMIR_WINE_TIMEOUT:-120}" wine "$@"
