#!/usr/bin/env bash
# Ends every Wine process of the test prefix (the service included).
#   wine-shutdown.sh WINEPREFIX
#   KALMIR_WINE_BUDGET  seconds for the whole script (default 70)
set -uo pipefail
wine_tag=wine-shutdown
# shellcheck source=wine-lib.sh
. "$(dirname "$0")/wine-lib.sh"
export WINEPREFIX=${1:?usage: wine-shutdown.sh WINEPREFIX}
[ -d "$WINEPREFIX" ] || exit 0
wine_env
wine_budget_start "${KALMIR_WINE_BUDGET:-70}"
wine_session_end || {
  wine_say "Wine processes of $WINEPREFIX are still running"
  exit 1
}
