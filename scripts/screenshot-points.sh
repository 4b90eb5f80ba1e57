#!/usr/bin/env bash
# Takes docs/screenshot-points.png: the points tab reading live values from the virtual meter, under a virtual X
# server (Xvfb). The tab and the button are clicked by their place in the fixed-size window.
# Usage: scripts/screenshot-points.sh [build-dir] [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
out=$(realpath -m "${2:-docs/screenshot-points.png}")

sim_out=$(mktemp)
"$build/tamris-sim" >"$sim_out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do grep -q '^PORT ' "$sim_out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2; exit}' "$sim_out")
[ -n "$port" ] || { echo "screenshot: the virtual meter did not start" >&2; exit 1; }

# Inside the X server: start the program (it connects by itself), select "Точки", press "Чтение данных", let a few
# seconds of live values come in, then photograph the whole screen.
xvfb-run -a -s "-screen 0 1457x830x24" bash -c '
  cd "$0"
  TAMRIS_PORT="$1" TAMRIS_AUTOCONNECT=1 ./tamris-monitor &
  app=$!
  sleep 3
  xdotool mousemove 211 51 click 1        # the tab "Точки"
  sleep 0.5
  xdotool mousemove ${3:-60} ${4:-85} click 1   # "Чтение данных"
  sleep 3
  xdotool mousemove 1400 800
  import -window root "$2"
  kill "$app"; wait "$app" 2>/dev/null || true
' "$build" "$port" "$out"
echo "screenshot: $out"
