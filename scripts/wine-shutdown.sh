#!/usr/bin/env bash
# Ends every Wine process of the test prefix (the service included).
#   wine-shutdown.sh WINEPREFIX
set -uo pipefail
export WINEPREFIX=${1:?usage: wine-shutdown.sh WINEPREFIX}
[ -d "$WINEPREFIX" ] || exit 0
timeout 30 wineserver -k 2>/dev/null
exit 0
