#!/bin/sh
# Installs (or with --uninstall removes) the udev rule for the Velmar's USB adapter and a
# menu entry that starts velmar-loader from this folder. As root: the rule, and the entry
# and its icon under /usr/local/share (/usr/share belongs to the system's packages). As the
# user who owns this folder: the entry and its icon under ~/.local/share, for that user
# only; the rule needs root.
#
# Root takes nothing from this folder it need not: the rule is written from here, and the
# icon is copied only from a folder that nobody but root and the invoking user can change,
# and only when it is a plain file, not a link to some other file.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
rule=/etc/udev/rules.d/70-velmar-loader.rules
# Tests point the system's folders at a folder of their own.
root=${VELMAR_INSTALL_ROOT:-}

refuse() {
  echo "install-linux.sh: $*" >&2
  exit 1
}

if [ "$(id -u)" -eq 0 ] || [ -n "$root" ]; then
  system=1
  share=/usr/local/share
  invoker=${SUDO_UID:-$(id -u)}
else
  system=0
  [ -n "${HOME:-}" ] || refuse "HOME is not set: no ~/.local/share to install into"
  share=${XDG_DATA_HOME:-$HOME/.local/share}
  invoker=$(id -u)
  owner=$(stat -c %u "$here")
  [ "$owner" = "$invoker" ] ||
    refuse "$here belongs to another user (uid $owner): run it as that user, or as root (sudo ./install-linux.sh)"
fi
entry=$share/applications/velmar-loader.desktop
icon=$share/icons/hicolor/scalable/apps/velmar-loader.svg
# Where versions of this script before 1.1.0 put them, among the packages' files.
old_entry=/usr/share/applications/velmar-loader.desktop
old_icon=/usr/share/icons/hicolor/scalable/apps/velmar-loader.svg

# This folder and every folder above it: owned by root or the invoking user, and writable
# by nobody else (a shared folder with the sticky bit, as /tmp, keeps others' hands off).
trusted_folders() {
  dir=$here
  while :; do
    [ -L "$dir" ] && refuse "$dir is a symbolic link"
    owner=$(stat -c %u "$dir")
    mode=$(stat -c %a "$dir")
    if [ "$owner" != 0 ] && [ "$owner" != "$invoker" ]; then
      refuse "$dir belongs to another user (uid $owner): unpack the loader in a folder of yours"
    fi
    # Group or others may write (the octal digits' 2 bit), without the sticky bit.
    if [ $(((0$mode & 022) != 0 && (0$mode & 01000) == 0)) -eq 1 ]; then
      refuse "$dir can be written by other users (mode $mode): unpack the loader in a folder of yours"
    fi
    [ "$dir" = / ] && break
    dir=$(dirname "$dir")
  done
}

plain_file() {
  [ -L "$1" ] && refuse "$1 is a symbolic link"
  [ -f "$1" ] || refuse "$1 is missing or not a plain file"
}

case "$here" in
  *"
"*) refuse "the folder's name holds a line break: rename it" ;;
esac

# Exec= takes the program as one quoted argument: inside the quotes ", `, $ and \ are
# escaped with a backslash; then the value's own rule doubles every backslash
# (freedesktop.org's rules for desktop entries, "The Exec key"). A % was refused above.
desktop_exec() {
  printf '"%s"' "$(printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')"
}
# Path= is a plain string value: only the backslash is escaped.
desktop_string() {
  printf '%s' "$1" | sed -e 's/\\/\\\\/g'
}

# Only the Velmar's ttys: any other serial device keeps its state.
retrigger() {
  if [ "$system" = 1 ] && [ -z "$root" ] && command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload-rules || true
    for dev in /sys/class/tty/ttyUSB*; do
      [ -e "$dev" ] || continue
      if udevadm info --attribute-walk --path="$dev" 2>/dev/null | grep -q 'ATTRS{product}==".*Velmar'; then
        udevadm trigger --action=change "$dev" || true
      fi
    done
  fi
}

write_rule() {
  mkdir -p "$root$(dirname "$rule")"
  cat >"$root$rule" <<'RULE'
# The Velmar's FTDI USB adapter (its product string names the instrument): the user at the
# seat may open it, with no "dialout" group and no new login; ModemManager leaves it alone
# (it would send modem commands to the instrument's shell and take its answers).
SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{product}=="*Velmar*", TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"
RULE
  chmod 644 "$root$rule"
}

case "${1:-}" in
  --uninstall)
    if [ "$system" = 0 ]; then
      rm -f "$entry" "$icon"
      echo "velmar-loader: menu entry $entry removed"
      exit 0
    fi
    rm -f "$root$rule" "$root$entry" "$root$icon" "$root$old_entry"
    # The Debian package installs an icon of this name: an earlier script's copy goes only
    # when no package owns the file.
    if ! dpkg-query -S "$old_icon" >/dev/null 2>&1; then rm -f "$root$old_icon"; fi
    retrigger
    echo "velmar-loader: udev rule and menu entry removed"
    ;;
  "")
    # Exec= quotes the path, and inside quotes a % (even the doubled %% of a literal one) is
    # left undefined by the desktop entry rules: a menu may start nothing or a wrong path.
    # No quoting without it holds a path with blanks. (--uninstall still works from there.)
    case "$here" in
      *%*) refuse "the folder's name holds a %, which a menu entry cannot start a program from: rename it (\"$here\")" ;;
    esac
    trusted_folders
    plain_file "$here/velmar-loader.svg"
    umask 022
    # The rule only as root: the user's own install touches nothing of root's.
    if [ "$system" = 1 ]; then write_rule; fi
    mkdir -p "$root$(dirname "$entry")" "$root$(dirname "$icon")"
    install -m 644 "$here/velmar-loader.svg" "$root$icon"
    # The program keeps its ini and firmware beside itself and its log where it starts:
    # the entry starts it in its own folder.
    {
      echo "[Desktop Entry]"
      echo "Type=Application"
      echo "Name=Velmar-loader"
      echo "Comment=Update the firmware of the Velmar installation tester"
      # printf, not echo: dash's echo would undo the backslashes.
      printf 'Exec=%s\n' "$(desktop_exec "$here/velmar-loader")"
      printf 'Path=%s\n' "$(desktop_string "$here")"
      echo "Icon=velmar-loader"
      echo "Terminal=false"
      echo "Categories=Utility;Electronics;"
    } >"$root$entry"
    chmod 644 "$root$entry"
    if [ "$system" = 0 ]; then
      echo "velmar-loader: menu entry $entry installed for $(id -un)"
      echo "velmar-loader: the udev rule for the instrument's adapter needs root: sudo ./install-linux.sh"
      exit 0
    fi
    retrigger
    echo "velmar-loader: udev rule $rule and menu entry $entry installed"
    echo "velmar-loader: plug the instrument in again so the rule takes effect"
    ;;
  *)
    echo "usage: install-linux.sh [--uninstall]" >&2
    exit 2
    ;;
esac
