#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 60) from the seed corpora in
# fuzz/corpus, and prints its executions and findings. Exits non-zero on any finding;
# the reproducer is left in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }

bash scripts/setup.sh
CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_FUZZ=ON \
  -DVELMAR_QT=OFF -DVELMAR_TESTS=OFF >/dev/null
cmake --build build-fuzz

mkdir -p build-fuzz/findings
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for target in srecord config answers xmodem terminal ledger; do
  # The seeds stay as they are in the repository; what the run learns goes to a work copy.
  work=$root/build-fuzz/corpus/$target
  mkdir -p "$work"
  log=build-fuzz/$target.log
  if build-fuzz/fuzz/${target}_fuzz -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
       -artifact_prefix="$root/build-fuzz/findings/$target-" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    result=clean
  else
    result="FINDING (see $log)"
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  echo "fuzz: $target: ${runs:-?} executions in ${seconds} s: $result"
done
exit $failed
