#!/usr/bin/env bash
# Proves that a change kept the program's behaviour: builds REV (default HEAD) and the work
# tree, runs one whole update (storage, application, M16C, R8C) with each against the
# virtual instrument, and compares what the instrument received (commands.log, chip.log)
# and the log, byte for byte. With --pacing status the work tree's run paces the chips by
# their status register: then the status requests (and those a busy chip dropped) and the
# log's line that says so are left out of the comparison, and everything else must match.
#   scripts/same-run.sh [REV] [--pacing status]
set -euo pipefail
cd "$(dirname "$0")/.."
rev=HEAD
pacing=fixed
while (($#)); do
  case "$1" in
    --pacing) pacing=${2:?}; shift 2 ;;
    *) rev=$1; shift ;;
  esac
done
tmp=$(mktemp -d)
trap 'git worktree remove --force "$tmp/rev" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
git worktree add --detach "$tmp/rev" "$rev" >/dev/null
build() {  # source folder, build folder
  cmake -S "$1" -B "$2" -G Ninja -DVELMAR_QT=OFF -DVELMAR_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$2" --target velmar-loader velmar-sim >/dev/null
}
run() {  # build folder, run folder, extra options
  mkdir -p "$2/prog" "$2/work"
  cp "$1/velmar-loader" "$1/velmar-sim" "$1"/Velmar-loader-*.ui "$2/prog/"
  (cd "$2/prog" && ./velmar-sim --make-demo . >/dev/null)
  # Every step: lines 2 to 5 of the ini.
  sed -i '3s/.*/1\r/;4s/.*/1\r/;5s/.*/1\r/;6s/.*/1\r/' "$2/prog/Velmar-loader.ini"
  (cd "$2/work" && { printf 'upgrade\n'; printf '\n%.0s' {1..40}; } |
    VELMAR_TIME_SCALE=0.05 timeout 300 ../prog/velmar-loader --text --simulate inst ${3:-} >out.txt 2>&1) || true
  grep -q "Done with succes." "$2/work/out.txt" || { echo "same-run: the update in $2 did not complete" >&2; exit 1; }
}
build "$tmp/rev" "$tmp/rev-build" &
build . "$tmp/tree-build"
wait
run "$tmp/rev-build" "$tmp/before" &
extra=
[[ $pacing == status ]] && extra="--pacing status"
run "$tmp/tree-build" "$tmp/after" "$extra"
wait
# What status pacing adds: the status requests, those a busy chip dropped (0x70), the line
# that names the pacing.
filter() {
  if [[ $pacing == status ]]; then
    grep -av -e ' read-status' -e ' lost 0x00070' "$1" |
      perl -0pe 's/velmar-loader: the chips are paced by their status register\r\n//' || true
  else
    cat "$1"
  fi
}
same=0
for f in inst/commands.log inst/chip.log Velmar.log; do
  if cmp -s <(filter "$tmp/before/work/$f") <(filter "$tmp/after/work/$f"); then
    echo "same-run: $f byte-equal ($(wc -c <"$tmp/after/work/$f") bytes)"
  else
    echo "same-run: $f differs from $rev's" >&2
    same=1
  fi
done
exit $same
