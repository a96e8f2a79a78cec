#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
#   scripts/test.sh               the Debian package, then the whole suite once
#   scripts/test.sh --all         the whole suite, then --tsan, --windows and --vm (what CI runs)
#   scripts/test.sh --stress [N]  the suite N times in a row (default 5) with two CPU busy
#                                 loops running beside it: it must pass on a loaded machine
#   scripts/test.sh --tsan        the threaded suites under ThreadSanitizer
#   scripts/test.sh --windows     the Windows cross build: its zip, its suites under Wine, and
#                                 whole runs of it under Wine against the virtual instrument
#   scripts/test.sh --vm          the real kernel's serial stack: a Debian guest under QEMU with
#                                 the FTDI driver, udev and a pulled cable (tests/vm_test.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1
busy=0
tsan=0
windows=0
vm=0
case "${1:-}" in
  "") ;;
  --stress) runs=${2:-5}; busy=2 ;;
  --tsan) tsan=1 ;;
  --windows) windows=1 ;;
  --vm) vm=1 ;;
  --all)
    # Each pass says how long it took: CI has a time budget, and this is where it goes.
    for pass in "" --tsan --windows --vm; do
      start=$SECONDS
      bash scripts/test.sh $pass
      echo "velmar: pass ${pass:---main} took $((SECONDS - start)) s"
    done
    exit ;;
  *) echo "usage: scripts/test.sh [--all | --stress [RUNS] | --tsan | --windows | --vm]" >&2; exit 2 ;;
esac

if ((vm)); then
  bash scripts/setup.sh --vm
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  # The guest runs a Release build of the programs, without the sanitizers: under software
  # emulation they would slow the loader far more than the line it waits on.
  cmake -S . -B build-vm -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_QT=OFF -DVELMAR_TESTS=OFF >/dev/null
  cmake --build build-vm --target velmar-loader velmar-sim
  # Made once (about a minute and 0.8 GB), then kept while its inputs are the same.
  start=$SECONDS
  guest=$($SUDO bash tests/vm/build-guest.sh "${VELMAR_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmar-vm}")
  [[ -s $guest/rootfs.ext4 ]] || { echo "velmar: no guest image in '$guest'" >&2; exit 1; }
  echo "velmar: the guest took $((SECONDS - start)) s (made, or found made)"
  # The host's side (the simulator and the test that drives the guest) in the main suite's tree.
  cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON \
    -DVELMAR_VM_GUEST="$guest" -DVELMAR_VM_PROGRAMS="$PWD/build-vm" >/dev/null
  cmake --build build-check --target velmar-sim velmar_vm_tests
  (cd build-check && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/../tests/lsan.supp \
     ctest --output-on-failure -L vm)
  exit
fi

if ((windows)); then
  # The program, the installer and the stand-in driver installer are signed as a release is,
  # by a certificate of the tests' own (a self-made root; the tests trust it in their prefix).
  signing=build-win/test-signing
  if [[ ! -s $signing/cert.pem || ! -s $signing/key.pem ]]; then
    mkdir -p "$signing"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Velmar-loader test signing" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,digitalSignature,keyCertSign" \
      -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
  fi
  VELMAR_SIGN_CERT=$signing/cert.pem VELMAR_SIGN_KEY=$signing/key.pem bash scripts/build-windows.sh
  # The Wine prefix's COM ports are mapped by the tests. The window's tests need a display:
  # a virtual one of a netbook's 1024x600, the smallest screen the window must fit.
  source scripts/wine-session.sh
  wine_session build-win/wineprefix 1024x600x24
  wineserver -p 30 >/dev/null 2>&1  # one server for the whole run instead of one per test
  # Wine starts its own services with the first program; started here, they hold none of
  # the test runner's pipes open after a test ends.
  wine build-win/velmar-loader.exe --version >/dev/null 2>&1
  (cd build-win && ctest --output-on-failure -j2 --timeout 300)
  # The Linux side: the simulator and the tests that drive the Windows program under Wine,
  # built in the main suite's tree (already built there by --all: only the Wine tests are new).
  cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON \
    -DVELMAR_WINDOWS_BUILD="$PWD/build-win" >/dev/null
  cmake --build build-check --target velmar-sim velmar_wine_tests
  (cd build-check && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$PWD/../tests/lsan.supp \
     ctest --output-on-failure -j2 --timeout 400 -L wine)
  exit
fi

if ((tsan)); then
  # ThreadSanitizer over the suites that start the worker thread or a front end's threads
  # (not the link suites: they start no thread of the loader's). It slows the code about
  # tenfold, so its build lengthens every timeout of the loader and the simulator, and every
  # limit the tests put on them, fivefold (the timeout slack, tests/CMakeLists.txt); the
  # fixed waits keep their length. Only a race may fail this pass, never the machine's pace.
  # The runs against a prompt without '$' are left to the main suite: every read of theirs
  # lasts a whole timeout, and their threads are those of the runs with '$'. Four at a time
  # on two cores: these tests mostly wait on the line and the technician's restarts.
  # The station's runs (three loaders in one process: the terminal's router and front ends,
  # the window's overview and its queue of popups) are among them.
  bash scripts/setup.sh
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_TSAN=ON >/dev/null
  cmake --build build-tsan
  cd build-tsan
  # PacedIntoTheChip counts the status requests a busy chip sees: a measure of the pacing at
  # the line's own timeouts, which this build stretches fivefold; one thread runs it, so the
  # main suite judges it.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -j4 -R 'Update\.|FirmwareCheck\.|Erasures\.DemoFirmware|Forwarder|Central|Terminal|QtPanel|Dispatch\.|Field/|Boot/|Failures/|Firmware/|Chips/|Pc/AwakeThroughTheRun|Cli\.Station|Cli\.Signal|Cli\.Json|StationWindow\.|StationAsks\.|StationTerminal\.' -E 'NoDollar|PacedIntoTheChip'
  exit
fi

bash scripts/setup.sh
# The Debian package, built and checked with lintian and the desktop's validators (about a
# minute); the suite's Package.DebianPackageUpdatesFromUsr unpacks it and runs an update.
bash scripts/build-deb.sh build-deb
deb=$PWD/build-deb/velmar-loader_$(dpkg-parsechangelog -l debian/changelog -S Version)_amd64.deb
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON -DVELMAR_DEB="$deb" >/dev/null
cmake --build build-check
# The window is part of the product: its tests must have been built and must run.
if [[ ! -x build-check/tests/velmar_qt_tests ]]; then
  echo "velmar: the window's tests were not built (build-check/tests/velmar_qt_tests missing)" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Qt's own caches look like leaks to LeakSanitizer; the loader's code is checked by the main suite.
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp

loops=()
stop_loops() { ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null; true; }
trap stop_loops EXIT
for ((i = 0; i < busy; i++)); do
  (while :; do :; done) &
  loops+=($!)
done
((busy)) && echo "velmar: $busy CPU busy loops running beside the suite"

# A short smoke run of every fuzz target (scripts/fuzz.sh SECONDS for a real campaign).
if ((runs == 1)); then
  bash scripts/fuzz.sh "${VELMAR_FUZZ_SECONDS:-15}"
fi

cd build-check
for ((run = 1; run <= runs; run++)); do
  ((runs > 1)) && echo "velmar: run $run of $runs"
  ctest --output-on-failure -j2 --timeout 300 -LE 'wine|vm'
done
