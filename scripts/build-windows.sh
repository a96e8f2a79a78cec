#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's mingw-w64 into build-win/ (velmar-loader.exe,
# the panel files, the help PDF: the folder runs as it is) and zips it as
# build-win/velmar-loader-VERSION-windows-x86_64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build build-win
rm -f build-win/velmar-loader-*-windows-x86_64.zip
(cd build-win && cpack -G ZIP >/dev/null)
zip=$(ls build-win/velmar-loader-*-windows-x86_64.zip)
listing=$(cmake -E tar tf "$zip")
for f in velmar-loader.exe Velmar-loader-1.ui Velmar-loader-2.ui Velmar-loader-3.ui Velmar-loader-4.ui "Reading before install.pdf" \
         report.md INSTALL-windows.txt; do
  grep -q "/$f\$" <<<"$listing" || { echo "velmar: $f missing from $zip" >&2; exit 1; }
done
# Unpacked as a technician would: the tests under Wine run the program from there.
rm -rf build-win/unpacked
mkdir -p build-win/unpacked
(cd build-win/unpacked && cmake -E tar xf "../$(basename "$zip")")
echo "velmar: $zip"
