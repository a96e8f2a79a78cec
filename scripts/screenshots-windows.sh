#!/usr/bin/env bash
# Photographs the Windows program's window under Wine into docs/: the main window in French,
# German and English, a restart popup and the completion, taken while the window test
# drives a whole update of the virtual instrument. Wine draws the window frames itself here
# (no window manager), as on a plain Windows desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh
cmake -S . -B build-wine -G Ninja -DVELMAR_QT=OFF -DVELMAR_WINDOWS_BUILD="$PWD/build-win" >/dev/null
cmake --build build-wine --target velmar-sim velmar_wine_tests

export WINEPREFIX=$PWD/build-win/shots-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true
rm -f build-win/shots.display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>build-win/shots.display 2>/dev/null &
xvfb=$!
trap 'wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s build-win/shots.display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -1 build-win/shots.display)
[[ -d $WINEPREFIX/dosdevices ]] || wineboot -i >/dev/null 2>&1
wineserver -w
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
VELMAR_WINDOWS_BUILD=$PWD/build-win VELMAR_SCREENSHOTS=$PWD/docs \
  build-wine/tests/velmar_wine_tests --gtest_filter='*ThroughTheWindow*'
ls -l docs/window-*.png
