#!/usr/bin/env bash
# Takes docs/screenshot-connection.png: the program under a virtual X server (Xvfb), connected to the virtual meter.
# Usage: scripts/screenshot.sh [build-dir] [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
out=$(realpath -m "${2:-docs/screenshot-connection.png}")

sim_out=$(mktemp)
"$build/tamris-sim" >"$sim_out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do grep -q '^PORT ' "$sim_out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2; exit}' "$sim_out")
[ -n "$port" ] || { echo "screenshot: the virtual meter did not start" >&2; exit 1; }

# Inside the X server: start the program (it presses "Соединение" itself), give it time to connect and paint, then
# photograph the whole screen.
xvfb-run -a -s "-screen 0 1457x830x24" bash -c '
  cd "$0"
  TAMRIS_PORT="$1" TAMRIS_AUTOCONNECT=1 ./tamris-monitor &
  app=$!
  sleep 3
  import -window root "$2"
  kill "$app"; wait "$app" 2>/dev/null || true
' "$build" "$port" "$out"
echo "screenshot: $out"
