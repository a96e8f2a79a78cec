# Sourced by the scripts that run the Windows program under Wine.
#   wine_session PREFIX SCREEN    e.g. wine_session build-win/wineprefix 1024x600x24
# Exports a Wine prefix of the project's own (made once), starts a virtual display that Wine
# knows before its first program, and ends both when the calling script exits.
wine_session() {
  export WINEPREFIX=$PWD/$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -k >/dev/null 2>&1 || true  # a server kept by a run that was cut short
  local fdfile=$WINEPREFIX.display
  mkdir -p "$(dirname "$fdfile")"
  rm -f "$fdfile"
  Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp 3>"$fdfile" 2>/dev/null &
  wine_xvfb=$!
  trap 'wineserver -k >/dev/null 2>&1 || true; kill $wine_xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [[ -s $fdfile ]] && break; sleep 0.1; done
  [[ -s $fdfile ]] || { echo "velmar: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(head -1 "$fdfile")
  [[ -d $WINEPREFIX/dosdevices ]] || wineboot -i >/dev/null 2>&1 || true
  [[ -d $WINEPREFIX/dosdevices ]] || { echo "velmar: Wine could not make its prefix in $WINEPREFIX" >&2; exit 1; }
  # No window manager runs on the virtual display: Wine draws the window frames itself, as
  # Windows does, instead of waiting for a manager to map them.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w  # the server wineboot started ends first: a second cannot start beside it
}
