#!/usr/bin/env bash
# Photographs the Windows program's window under Wine into docs/: the main window in French,
# German and English, a restart popup, the completion and the station's overview, taken while the window tests
# drive whole updates of virtual instruments. Wine draws the window frames itself here
# (no window manager), as on a plain Windows desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh
cmake -S . -B build-wine -G Ninja -DVELMAR_QT=OFF -DVELMAR_WINDOWS_BUILD="$PWD/build-win" >/dev/null
cmake --build build-wine --target velmar-sim velmar_wine_tests

source scripts/wine-session.sh
wine_session build-win/shots-prefix 1280x800x24
VELMAR_WINDOWS_BUILD=$PWD/build-win VELMAR_SCREENSHOTS=$PWD/docs \
  build-wine/tests/velmar_wine_tests --gtest_filter='*ThroughTheWindow*'
ls -l docs/window-*.png
