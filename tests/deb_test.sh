#!/usr/bin/env bash
# The Debian package as it installs: its files where the system looks for them, and a whole
# simulated update run from the unpacked /usr/bin against a release kept apart from it.
set -euo pipefail
deb=$1
source_dir=$2
: "${VELMAR_RUN_LIMIT:?run by ctest, which gives the test its time settings}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "deb test: $*" >&2
  if [[ -f "$tmp/work/Velmar.log" ]]; then
    echo "--- end of Velmar.log:" >&2
    tail -c 1500 "$tmp/work/Velmar.log" | tr '\r' '\n' | grep -v '^$' >&2
  fi
  exit 1
}

root=$tmp/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/velmar-loader usr/bin/velmar-sim \
         usr/share/velmar-loader/Velmar-loader-{1,2,3,4}.ui "usr/share/velmar-loader/Reading before install.pdf" \
         usr/share/applications/org.velmar.loader.desktop usr/share/metainfo/org.velmar.loader.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/velmar-loader.svg \
         usr/share/man/man1/velmar-loader.1.gz usr/share/man/man1/velmar-sim.1.gz; do
  [[ -f "$root/$f" ]] || fail "$f missing from the package"
done
# The rule the install script writes, byte for byte.
cmp -s "$source_dir/packaging/70-velmar-loader.rules" "$root/usr/lib/udev/rules.d/70-velmar-loader.rules" ||
  fail "the package's udev rule is not packaging/70-velmar-loader.rules"
loader=$root/usr/bin/velmar-loader
"$loader" --version | grep -q "front ends: terminal, Qt" || fail "--version: $("$loader" --version)"

# No release yet: ~/Velmar is where it looked, said on stderr and in the status box, and
# the start ends as a missing firmware file ends it, leaving nothing in ~/Velmar.
export HOME=$tmp/home
mkdir -p "$HOME" "$tmp/work"
cd "$tmp/work"
said="No release found (no Velmar-loader.ini) in: $HOME/Velmar"
how="or \"release = DIR\" in $HOME/Velmar/Velmar-loader.settings"
status=0
timeout "$VELMAR_RUN_LIMIT" "$loader" --text </dev/null >out.txt 2>err.txt || status=$?
[[ $status -eq 1 ]] || fail "no release: exit status $status, not 1"
grep -qF "velmar-loader: $said" err.txt || fail "no release: stderr does not say where it looked: $(cat err.txt)"
grep -qF "$how" err.txt || fail "no release: stderr does not say how to name one: $(cat err.txt)"
grep -qF "$said" out.txt || fail "no release: the status box does not say where it looked: $(tail -5 out.txt)"
grep -qF "Cannot find file." out.txt || fail "no release: not ended as a missing file"
[[ ! -e "$HOME/Velmar" ]] || fail "no release: $(find "$HOME/Velmar") left in ~/Velmar"

# The settings of ~/Velmar name the release: the folder named is where it looks.
mkdir -p "$HOME/Velmar" "$tmp/empty"
echo "release = ../../empty" >"$HOME/Velmar/Velmar-loader.settings"
timeout "$VELMAR_RUN_LIMIT" "$loader" --text </dev/null >out.txt 2>err.txt || true
grep -qF "No release found (no Velmar-loader.ini) in: $HOME/Velmar/../../empty" err.txt ||
  fail "release = DIR in ~/Velmar/Velmar-loader.settings not followed: $(cat err.txt)"

# A whole update from the unpacked program, its release (demo firmware) named by --release.
release=$tmp/release
"$root/usr/bin/velmar-sim" --make-demo "$release" >/dev/null
touch "$tmp/before"
{ printf 'upgrade\n'; printf '\n%.0s' {1..40}; } |
  timeout "$VELMAR_RUN_LIMIT" "$loader" --text --simulate instrument --release "$release" >out.txt 2>&1 ||
  fail "the loader failed: $(tail -5 out.txt)"
grep -q "Done with succes." out.txt || fail "no completion: $(tail -5 out.txt)"
grep -q "marker.prod 0" instrument/instrument.txt || fail "marker left on the instrument"
grep -q '"result": "completed"' Velmar-report.json || fail "no completed run report in the working folder"
# The release folder holds what the run keeps beside the ini; the program's folders nothing.
[[ -f "$release/Velmar-loader.lock" ]] || fail "the folder lock is not in the release folder"
[[ -s "$release/Velmar-erasures.jsonl" ]] || fail "the record of erasures is not beside the release's ini"
[[ "$release/Velmar-loader.ini" -nt "$tmp/before" ]] || fail "the ini was not written back into the release folder"
written=$(find "$root" -newer "$tmp/before")
[[ -z "$written" ]] || fail "written into the installed program's folders: $written"
echo "deb test: $(basename "$deb"): files, no release, release named by the settings, and a whole update: ok"
