#!/usr/bin/env bash
# Runs a command on a screen of its own: a virtual X server of the given size, the openbox window manager (so windows
# get a frame and a title bar, placed as on a desktop) and a panel of the given height kept free at the bottom (the
# manager's margin, which it announces as the work area). The command sees DISPLAY and QT_QPA_PLATFORM=xcb.
#   with_screen.sh WxH PANEL_PIXELS COMMAND [ARGS...]
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 WxH PANEL_PIXELS COMMAND [ARGS...]" >&2; exit 2; }
size=$1 panel=$2; shift 2
for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/install-deps.sh --tests)" >&2; exit 2; }
done
dir=$(mktemp -d)
server="" manager=""
cleanup() {
  [ -n "$manager" ] && kill "$manager" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
# The server picks a free display itself and tells its number on the descriptor given.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
[ -s "$dir/display" ] || { cat "$dir/xvfb.log" >&2; echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"
sed "s#<bottom>0</bottom>#<bottom>$panel</bottom>#" /etc/xdg/openbox/rc.xml >"$dir/rc.xml"
openbox --config-file "$dir/rc.xml" >"$dir/openbox.log" 2>&1 &
manager=$!
# Ready once the manager has announced itself and its work area on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK _NET_WORKAREA 2>/dev/null | grep -q '_NET_WORKAREA(CARDINAL)' && break
  sleep 0.05
done
QT_QPA_PLATFORM=xcb "$@"
