#!/usr/bin/env bash
# The release archive as a technician meets it: unpacked anywhere, installed for the
# desktop and the adapter, and a whole simulated update run from its folder.
set -euo pipefail
build=$1
: "${VELMAR_RUN_LIMIT:?run by ctest, which gives the test its time settings}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "package test: $*" >&2
  # What a technician would send in: the end of the log and the report's failure.
  if [[ -f "$tmp/work/Velmar.log" ]]; then
    echo "--- end of Velmar.log:" >&2
    tail -c 1500 "$tmp/work/Velmar.log" | tr '\r' '\n' | grep -v '^$' >&2
  fi
  [[ -f "$tmp/work/Velmar-report.json" ]] && grep -A6 '"failure"' "$tmp/work/Velmar-report.json" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >/dev/null
archive=$(ls "$tmp"/out/velmar-loader-*-linux-x86_64.tar.gz)
mkdir "$tmp/unpacked"
tar xzf "$archive" -C "$tmp/unpacked"
folder=$(ls -d "$tmp"/unpacked/velmar-loader-*-linux-x86_64)
for f in velmar-loader velmar-sim Velmar-loader-1.ui Velmar-loader-2.ui Velmar-loader-3.ui Velmar-loader-4.ui \
         "Reading before install.pdf" report.md INSTALL.txt install-linux.sh 70-velmar-loader.rules velmar-loader.svg; do
  [[ -e "$folder/$f" ]] || fail "$f missing from the archive"
done
"$folder/velmar-loader" --version | grep -q "front ends: terminal" || fail "--version"

# Installing the udev rule and the menu entry, then removing them (into a folder of our own).
root=$tmp/root
VELMAR_INSTALL_ROOT=$root "$folder/install-linux.sh" >/dev/null
cmp -s "$folder/70-velmar-loader.rules" "$root/etc/udev/rules.d/70-velmar-loader.rules" ||
  fail "the installed udev rule is not the one shipped beside it"
grep -q 'ATTRS{product}=="\*Velmar\*", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"' \
  "$root/etc/udev/rules.d/70-velmar-loader.rules" || fail "udev rule"
grep -qx "Exec=\"$folder/velmar-loader\"" "$root/usr/local/share/applications/velmar-loader.desktop" || fail "Exec"
grep -qx "Path=$folder" "$root/usr/local/share/applications/velmar-loader.desktop" || fail "Path"
[[ -f "$root/usr/local/share/icons/hicolor/scalable/apps/velmar-loader.svg" ]] || fail "icon"
# /usr/share belongs to the system's packages: nothing of the script's goes there.
[[ ! -e "$root/usr/share" ]] || fail "installed under /usr/share: $(find "$root/usr/share" -type f)"
desktop-file-validate "$root/usr/local/share/applications/velmar-loader.desktop" || fail "the menu entry is not valid"
# An earlier script's entry and icon under /usr/share go with --uninstall.
mkdir -p "$root/usr/share/applications" "$root/usr/share/icons/hicolor/scalable/apps"
touch "$root/usr/share/applications/velmar-loader.desktop" "$root/usr/share/icons/hicolor/scalable/apps/velmar-loader.svg"
VELMAR_INSTALL_ROOT=$root "$folder/install-linux.sh" --uninstall >/dev/null
[[ -z "$(find "$root" -type f)" ]] || fail "--uninstall left files behind: $(find "$root" -type f)"

# As the user who owns the folder, not root: the entry and icon in that user's
# ~/.local/share, no rule, nothing outside the user's home. Root tries it as nobody.
mine=$tmp/mine
mkdir -p "$mine/home" "$mine/velmar-loader"
cp "$folder/install-linux.sh" "$folder/velmar-loader.svg" "$mine/velmar-loader/"
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    chown -R nobody: "$mine" && chmod 755 "$tmp"
    setpriv --reuid=nobody --regid=nogroup --clear-groups env -u XDG_DATA_HOME HOME="$mine/home" "$@"
  else
    env -u XDG_DATA_HOME HOME="$mine/home" "$@"
  fi
}
as_owner "$mine/velmar-loader/install-linux.sh" >"$tmp/user-install" 2>&1 || fail "install as the folder's owner: $(cat "$tmp/user-install")"
user_entry=$mine/home/.local/share/applications/velmar-loader.desktop
grep -qx "Exec=\"$mine/velmar-loader/velmar-loader\"" "$user_entry" || fail "user install: Exec"
[[ -f "$mine/home/.local/share/icons/hicolor/scalable/apps/velmar-loader.svg" ]] || fail "user install: icon"
grep -q "needs root" "$tmp/user-install" || fail "user install: the rule's need of root not said"
[[ $(find "$mine/home" -type f | wc -l) -eq 2 ]] || fail "user install: $(find "$mine/home" -type f)"
as_owner "$mine/velmar-loader/install-linux.sh" --uninstall >/dev/null || fail "user uninstall"
[[ -z "$(find "$mine/home" -type f)" ]] || fail "user --uninstall left files behind"

# A folder whose name the desktop entry must escape: quotes, backquote, dollar, backslash
# and blanks reach the menu as the one path they are.
odd="$tmp/odd/it's \"a\" \`b\` \$c \\d e"
mkdir -p "$odd"
cp "$folder/install-linux.sh" "$folder/velmar-loader.svg" "$odd/"
VELMAR_INSTALL_ROOT=$root "$odd/install-linux.sh" >/dev/null || fail "install from $odd"
grep -qxF 'Exec="'"$tmp"'/odd/it'"'"'s \\"a\\" \\`b\\` \\$c \\\\d e/velmar-loader"' \
  "$root/usr/local/share/applications/velmar-loader.desktop" || fail "Exec not escaped: $(grep Exec= "$root/usr/local/share/applications/velmar-loader.desktop")"
grep -qxF 'Path='"$tmp"'/odd/it'"'"'s "a" `b` $c \\d e' "$root/usr/local/share/applications/velmar-loader.desktop" ||
  fail "Path not escaped: $(grep Path= "$root/usr/local/share/applications/velmar-loader.desktop")"
VELMAR_INSTALL_ROOT=$root "$odd/install-linux.sh" --uninstall >/dev/null

# Folders and files root must not trust: each refused, and nothing installed.
refused() {  # what, folder
  if VELMAR_INSTALL_ROOT=$root "$2/install-linux.sh" >/dev/null 2>"$tmp/refusal"; then fail "$1: installed"; fi
  grep -q "install-linux.sh: " "$tmp/refusal" || fail "$1: no reason given"
  [[ -z "$(find "$root" -type f)" ]] || fail "$1: files installed"
}
untrusted() { mkdir -p "$tmp/$1"; cp "$folder/install-linux.sh" "$folder/velmar-loader.svg" "$tmp/$1/"; }
untrusted linked-icon; ln -sf /etc/shadow "$tmp/linked-icon/velmar-loader.svg"
refused "a symbolic link as the icon" "$tmp/linked-icon"
untrusted open-folder; chmod 777 "$tmp/open-folder"
refused "a folder others may write" "$tmp/open-folder"
untrusted "line
break"
refused "a line break in the folder's name" "$tmp/line
break"
# A % in a quoted Exec= argument is undefined for the menus: refused, the reason naming it.
untrusted "100%"
refused "a % in the folder's name" "$tmp/100%"
grep -q "holds a %" "$tmp/refusal" || fail "the % refusal does not say why: $(cat "$tmp/refusal")"

# Demo firmware never lands in a release folder: --make-demo refuses its version folder.
mkdir "$folder/version"
if (cd "$folder" && ./velmar-sim --make-demo . >/dev/null 2>&1); then fail "--make-demo wrote into a release folder"; fi
rmdir "$folder/version"

# A whole update from a demo folder made apart from the release, as INSTALL.txt says,
# started from another folder.
demo=$tmp/velmar-demo
mkdir "$demo"
cp "$folder"/velmar-loader "$folder"/velmar-sim "$folder"/Velmar-loader-*.ui "$demo"/
(cd "$demo" && ./velmar-sim --make-demo . >/dev/null)
mkdir "$tmp/work"
cd "$tmp/work"
{ printf 'upgrade\n'; printf '\n%.0s' {1..40}; } |
  timeout "$VELMAR_RUN_LIMIT" "$demo/velmar-loader" --text --simulate instrument >out.txt 2>&1 ||
  fail "the loader failed: $(tail -5 out.txt)"
grep -q "Done with succes." out.txt || fail "no completion: $(tail -5 out.txt)"
grep -q "marker.prod 0" instrument/instrument.txt || fail "marker left on the instrument"
[[ -s Velmar.log ]] || fail "no log in the working folder"
grep -q '"result": "completed"' Velmar-report.json || fail "no completed run report in the working folder"
[[ -f "$demo/Velmar-loader.ini" ]] || fail "no ini beside the program"
echo "package test: archive, install, uninstall and a whole update from $(basename "$folder"): ok"
