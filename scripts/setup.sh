#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, if any is missing.
#   scripts/setup.sh            the Linux program, its tests and the demo
#   scripts/setup.sh --windows  also the Windows cross build and Wine to test it
#   scripts/setup.sh --vm       also QEMU and mmdebstrap for the virtual-machine pass
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev
  libudev-dev libsystemd-dev nlohmann-json3-dev unixodbc-dev
  postgresql odbc-postgresql python3
  qt6-base-dev qt6-tools-dev libqt6opengl6-dev libgl-dev
  clang-14 libclang-rt-14-dev
  lrzsz srecord coreutils
  dbus-daemon python3-dbusmock
  xvfb xauth x11-apps imagemagick fonts-dejavu-core
  dpkg-dev build-essential debhelper devscripts fakeroot lintian desktop-file-utils appstream
  chromium
)

if [[ "${1:-}" == "--windows" ]]; then
  # mingw-w64 with POSIX threads (std::thread), GoogleTest's sources to build with it, and
  # 64-bit Wine to run what it builds.
  # rsvg-convert and ImageMagick turn the SVG icon into the program's .ico. wixl (with
  # msitools) builds the MSI; osslsigncode signs it and the program.
  packages+=(g++-mingw-w64-x86-64-posix googletest wine wine64 librsvg2-bin msitools wixl wixl-data
             osslsigncode)
fi

if [[ "${1:-}" == "--vm" ]]; then
  # The guest is made from Debian's packages (mmdebstrap, e2fsprogs's mke2fs -d) and booted
  # with QEMU's software emulation.
  packages+=(qemu-system-x86 mmdebstrap e2fsprogs)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "velmar: installing ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # apt-get may leave a package out without failing: every one must be there now.
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      { echo "velmar: $p could not be installed" >&2; exit 1; }
  done
fi
