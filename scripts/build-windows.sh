#!/usr/bin/env bash
# Cross-builds the Windows program with Debian's mingw-w64 into build-win/ (velmar-loader.exe,
# the panel files, the help PDF: the folder runs as it is) and zips it as
# build-win/velmar-loader-VERSION-windows-x86_64.zip, then builds the installer from the same
# files as build-win/velmar-loader-VERSION-windows-x86_64.msi (wixl, Debian's msitools).
# Signing: with VELMAR_SIGN_CERT (the signer's certificate chain, PEM) and VELMAR_SIGN_KEY
# (its private key, PEM), the program and the installer are signed with osslsigncode, and a
# VELMAR_SIGN_TIMESTAMP server (a URL) countersigns them; without them both stay unsigned,
# as said at the end. scripts/test.sh --windows signs with a certificate it makes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --windows
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build build-win
signing=0
if [[ -n "${VELMAR_SIGN_CERT:-}" || -n "${VELMAR_SIGN_KEY:-}" ]]; then
  [[ -r "${VELMAR_SIGN_CERT:-}" && -r "${VELMAR_SIGN_KEY:-}" ]] ||
    { echo "velmar: VELMAR_SIGN_CERT and VELMAR_SIGN_KEY must both name readable files" >&2; exit 1; }
  signing=1
fi
sign() {  # FILE: signed in place (a signature already there is replaced)
  local ts=()
  [[ -n "${VELMAR_SIGN_TIMESTAMP:-}" ]] && ts=(-ts "$VELMAR_SIGN_TIMESTAMP")
  osslsigncode sign -certs "$VELMAR_SIGN_CERT" -key "$VELMAR_SIGN_KEY" -h sha256 -n Velmar-loader \
    "${ts[@]}" -in "$1" -out "$1.signing" >/dev/null
  mv "$1.signing" "$1"
}
# The driver step's tests need the stand-in installer signed and unsigned, and the root
# that signed it.
cp build-win/tests/velmar-stand-in-installer.exe build-win/tests/velmar-stand-in-installer-unsigned.exe
if ((signing)); then
  osslsigncode remove-signature -in build-win/tests/velmar-stand-in-installer-unsigned.exe \
    -out build-win/tests/unsigned.tmp >/dev/null 2>&1 && mv build-win/tests/unsigned.tmp build-win/tests/velmar-stand-in-installer-unsigned.exe
  rm -f build-win/tests/unsigned.tmp
  sign build-win/velmar-loader.exe
  sign build-win/tests/velmar-stand-in-installer.exe
  openssl x509 -in "$VELMAR_SIGN_CERT" -outform DER -out build-win/tests/signing-root.cer
fi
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

# The installer, from the zip's files: per machine, under Program Files, a Start-menu entry.
unpacked=$(ls -d build-win/unpacked/*/)
version=$(basename "$unpacked" | sed -E 's/^velmar-loader-(.*)-windows-x86_64$/\1/')
msi=build-win/velmar-loader-$version-windows-x86_64.msi
rm -f "$msi"
wixl -a x64 -D Version="$version" -D SourceDir="${unpacked%/}" -o "$msi" packaging/windows/velmar-loader.wxs
if ((signing)); then
  sign "$msi"
  osslsigncode verify -CAfile "$VELMAR_SIGN_CERT" -in "$msi" >/dev/null ||
    { echo "velmar: the signature of $msi does not verify" >&2; exit 1; }
  echo "velmar: $msi (signed)"
else
  echo "velmar: $msi (not signed: no VELMAR_SIGN_CERT and VELMAR_SIGN_KEY)"
fi
