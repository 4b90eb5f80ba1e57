#!/usr/bin/env bash
# Photographs every tab of the window connected to the virtual meter, on a screen of the given size with a window
# manager and a 32-pixel panel (as a field laptop's), one picture per tab: OUTDIR/WxH-N.png.
#   scripts/screenshot-tabs.sh [WxH] [build-dir] [OUTDIR]      default 1366x768 build docs/window-WxH
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1366x768}
build=$(cd "${2:-build}" && pwd)
out=$(realpath -m "${3:-docs/window-$size}")
mkdir -p "$out"
tests/support/with_screen.sh "$size" 32 bash -c '
  set -eu
  build=$1 out=$2 size=$3
  sim_out=$(mktemp)
  "$build/tamris-sim" >"$sim_out" &
  sim=$!
  trap "kill $sim 2>/dev/null || true; rm -f $sim_out" EXIT
  for _ in $(seq 50); do grep -q "^PORT " "$sim_out" && break; sleep 0.1; done
  port=$(awk "/^PORT /{print \$2; exit}" "$sim_out")
  cd "$build"
  for tab in 0 1 2 3 4 5 6 7 8; do
    TAMRIS_TAB=$tab TAMRIS_PORT="$port" TAMRIS_AUTOCONNECT=1 ./tamris-monitor >/dev/null 2>&1 &
    app=$!
    sleep 3  # connected, framed and painted
    import -window root "$out/$size-$tab.png"
    kill "$app"; wait "$app" 2>/dev/null || true
  done
' _ "$build" "$out" "$size"
echo "screenshots: $out"
