#!/usr/bin/env bash
# Runs every phase against every fault the virtual instrument can inject, in one process,
# and prints the matrix (phase x fault -> ending, seconds). About a quarter of an hour.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_SANITIZE=ON >/dev/null
cmake --build build-check
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
./build-check/tests/velmar_tests --gtest_filter='Faults/FaultMatrix.*' --gtest_brief=1 | grep -v '^demo firmware'
