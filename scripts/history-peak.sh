#!/usr/bin/env bash
# The peak memory of `--history` over a ledger of RUNS runs (300,000 unless given), for the
# table, the CSV and the tags: streamed, it does not grow with the ledger.
#   scripts/history-peak.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$1 runs=${2:-300000}
work=$(mktemp -d /tmp/velmar-history-peak.XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 - "$work/Velmar-history.jsonl" "$runs" <<'PY'
import sys
path, runs = sys.argv[1], int(sys.argv[2])
with open(path, "w") as out:
    for i in range(runs):
        rid = f"run-{i}"
        out.write('{"event":"start","run_id":"%s","run":"update","started":"2027-01-01T10:00:00Z","pc":"bench-1","serial_number":null}\n' % rid)
        out.write('{"event":"end","run_id":"%s","run":"update","started":"2027-01-01T10:00:00Z","ended":"2027-01-01T10:31:05Z",'
                  '"serial_number":%d,"hardware_version":"7","firmware_before":{"arm":"v1","m16c":"v2"},'
                  '"firmware_after":{"arm":"v3","m16c":"v4"},"images":[{"target":"/dev/hd/hdc","file":"appli.bin",'
                  '"sha256":"ab12","completed":true}],"result":"completed","outcome":"OpFin","failure_reason":null}\n'
                  % (rid, 1000 + i % 90000))
PY
echo "$(stat -c %s "$work/Velmar-history.jsonl") bytes, $runs runs"
for args in "--history" "--history --csv" "--history --tags"; do
  # AddressSanitizer's quarantine of freed memory is not the program's: off.
  peak=$(cd "$work" && ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0:detect_leaks=0" \
    /usr/bin/time -f %M "$(realpath "$build")/velmar-loader" $args 2>&1 >/dev/null | tail -1)
  echo "$args: peak RSS $peak KiB"
done
