#!/usr/bin/env bash
# Proves that a change kept the program's behaviour: builds REV (default HEAD) and the work
# tree, makes three runs with each against the virtual instrument (a whole update: storage,
# application, M16C, R8C; a bootloader-mode update; a clean-up), and compares what the
# instrument received (commands.log, chip.log) and the log, byte for byte. With --pacing
# status the work tree's runs pace the chips by their status register: then the status
# requests (and those a busy chip dropped) and the log's line that says so are left out of
# the comparison, and everything else must match.
# The chips' read-back (page reads after the last page, and its log line) is left out of the
# comparison on both sides.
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
runs=(update bootloader cleanup)
run() {  # build folder, run folder, extra options
  for kind in "${runs[@]}"; do
    local dir="$2/$kind"
    mkdir -p "$dir/prog" "$dir/work"
    cp "$1/velmar-loader" "$1/velmar-sim" "$1"/Velmar-loader-*.ui "$dir/prog/"
    (cd "$dir/prog" && ./velmar-sim --make-demo . >/dev/null)
    # Lines 2 to 5 of the ini: every step, or "2 4 6 8" for the bootloader.
    # The answers: Enter takes each popup's default; the bootloader's question has none (its
    # default is No), so that run answers every popup with its first button.
    local steps='3s/.*/1\r/;4s/.*/1\r/;5s/.*/1\r/;6s/.*/1\r/' command=upgrade done="Done with succes." answer=''
    [[ $kind == bootloader ]] && steps='3s/.*/2\r/;4s/.*/4\r/;5s/.*/6\r/;6s/.*/8\r/' answer=1
    [[ $kind == cleanup ]] && command=cleanup done="'Clean-up' has been completed"
    sed -i "$steps" "$dir/prog/Velmar-loader.ini"
    (cd "$dir/work" && { printf '%s\n' "$command"; for _ in {1..40}; do printf '%s\n' "$answer"; done; } |
      VELMAR_TIME_SCALE=0.05 timeout 300 ../prog/velmar-loader --text --simulate inst ${3:-} >out.txt 2>&1) || true
    grep -q "$done" "$dir/work/out.txt" || { echo "same-run: the $kind run in $dir did not complete" >&2; exit 1; }
  done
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
# Every run has its own id (its time and a random part), named in the log's header line.
# The chips' read-back after their last page (the page reads, the log's line that says they
# read back as written) is left out on both sides: a revision before it has none.
filter() {
  if [[ $pacing == status ]]; then
    grep -av -e ' read-status' -e ' lost 0x00070' "$1" |
      perl -0pe 's/velmar-loader: the chips are paced by their status register\r\n//' || true
  else
    cat "$1"
  fi | grep -av -e ' read 0x' -e ' read refused 0x' |
    perl -0pe 's/(M16C|R8C): \d+ pages read back as written\r\n//g' |
    perl -pe 's/\b\d{8}T\d{6}Z-[0-9a-f]{16}\b/RUN-ID/g'
}
same=0
for kind in "${runs[@]}"; do
  for f in inst/commands.log inst/chip.log Velmar.log; do
    before="$tmp/before/$kind/work/$f" after="$tmp/after/$kind/work/$f"
    [[ -e $before || -e $after ]] || continue  # a run that programs no chip has no chip.log
    if cmp -s <(filter "$before") <(filter "$after"); then
      echo "same-run: $kind: $f byte-equal ($(wc -c <"$after") bytes)"
    else
      echo "same-run: $kind: $f differs from $rev's" >&2
      same=1
    fi
  done
done
exit $same
