#!/usr/bin/env bash
# Runs the benchmarks; prints ratios measured in this one run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_BENCH=ON -DVELMAR_TESTS=OFF >/dev/null
cmake --build build-bench
./build-bench/bench/velmar-bench "$@"
