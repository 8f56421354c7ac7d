#!/usr/bin/env bash
# Runs one Windows program under Wine, quietly and bounded by a timeout. The Wine prefix
# must already exist (scripts/wine-prefix.sh makes a fresh one); the prefix in $WINEPREFIX
# is used, else $KALMIR_WINEPREFIX. Also the cross build's CMAKE_CROSSCOMPILING_EMULATOR.
#   KALMIR_WINE_TIMEOUT  seconds before the program is stopped (default 120)
set -uo pipefail
wine_tag=wine-run
# shellcheck source=wine-lib.sh
. "$(dirname "$0")/wine-lib.sh"
WINEPREFIX=${WINEPREFIX:-${KALMIR_WINEPREFIX:-}}
if [ -z "$WINEPREFIX" ] || [ ! -d "$WINEPREFIX/drive_c" ]; then
  wine_say "no Wine prefix; set WINEPREFIX (scripts/wine-prefix.sh DIR makes one)"
  exit 2
fi
wine_env
wine_step "${KALMIR_WINE_TIMEOUT:-120}" "$(basename "${1:-wine}") to finish under Wine" wine "$@"
