#!/usr/bin/env bash
# Makes a fresh 64-bit Wine prefix at DIR (removing any old one) for the Wine tests:
# no debugger pop-ups, no Mono/Gecko installers, every step bounded by a timeout.
set -euo pipefail
dir=${1:?usage: wine-prefix.sh DIR}
# Console programs only: no window may open on whatever display the caller has.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$dir WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

if [ -d "$dir" ]; then
  timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$dir"
fi
mkdir -p "$(dirname "$dir")"
timeout 240 wineboot -i >/dev/null 2>&1
# A crashing test program must fail its test, not wait for a debugger dialog.
timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Auto /t REG_SZ /d 0 /f >/dev/null 2>&1
timeout 60 wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /f >/dev/null 2>&1 || true
timeout 60 wineserver -w
test -d "$dir/drive_c/windows/system32"
echo "wine-prefix: ready at $dir"
