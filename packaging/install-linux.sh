#!/bin/sh
# Installs (or with --uninstall removes) the udev rule for the Velmar's USB adapter and a
# menu entry that starts velmar-loader from this folder. Run as root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
rule=/etc/udev/rules.d/70-velmar-loader.rules
entry=/usr/share/applications/velmar-loader.desktop
icon=/usr/share/icons/hicolor/scalable/apps/velmar-loader.svg
# Tests point these at a folder of their own.
root=${VELMAR_INSTALL_ROOT:-}

if [ "$(id -u)" -ne 0 ] && [ -z "$root" ]; then
  echo "install-linux.sh: run it as root (sudo ./install-linux.sh)" >&2
  exit 1
fi
reload() {
  if [ -z "$root" ] && command -v udevadm >/dev/null 2>&1; then
    udevadm control --reload-rules || true
    udevadm trigger --subsystem-match=tty || true
  fi
}

case "${1:-}" in
  --uninstall)
    rm -f "$root$rule" "$root$entry" "$root$icon"
    reload
    echo "velmar-loader: udev rule and menu entry removed"
    ;;
  "")
    mkdir -p "$root$(dirname "$rule")" "$root$(dirname "$entry")" "$root$(dirname "$icon")"
    install -m 644 "$here/70-velmar-loader.rules" "$root$rule"
    install -m 644 "$here/velmar-loader.svg" "$root$icon"
    # The program keeps its ini and firmware beside itself and its log where it starts:
    # the entry starts it in its own folder. Quotes keep a folder with blanks whole.
    {
      echo "[Desktop Entry]"
      echo "Type=Application"
      echo "Name=Velmar-loader"
      echo "Comment=Update the firmware of the Velmar installation tester"
      echo "Exec=\"$here/velmar-loader\""
      echo "Path=$here"
      echo "Icon=velmar-loader"
      echo "Terminal=false"
      echo "Categories=Utility;Electronics;"
    } >"$root$entry"
    chmod 644 "$root$entry"
    reload
    echo "velmar-loader: udev rule $rule and menu entry $entry installed"
    echo "velmar-loader: plug the instrument in again so the rule takes effect"
    ;;
  *)
    echo "usage: install-linux.sh [--uninstall]" >&2
    exit 2
    ;;
esac
