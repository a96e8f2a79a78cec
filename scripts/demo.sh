#!/usr/bin/env bash
# The main job with no instrument attached: a whole update against the virtual instrument.
# A window when a display exists, the terminal front end otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
cd build
# Demo firmware beside the program, a factory-fresh virtual instrument.
./velmar-sim --make-demo . --full-size
rm -rf demo-instrument
# The virtual instrument keeps the real one's pace (about 27 minutes for a whole update); every
# wait and timeout of both at a twentieth: about a minute and a half.
export VELMAR_TIME_SCALE=${VELMAR_TIME_SCALE:-0.05}
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${VELMAR_TEXT:-}" ]]; then
  exec ./velmar-loader --simulate demo-instrument
fi
# No display: the terminal front end, with a technician who presses Enter on every popup
# (the answers are typed ahead; each popup takes the next one).
{ printf 'upgrade\n'; printf '\n%.0s' {1..40}; } | ./velmar-loader --text --simulate demo-instrument
echo
echo "velmar: the log of this run is $(pwd)/Velmar.log, its record $(pwd)/Velmar-report.json"
