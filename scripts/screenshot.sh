#!/usr/bin/env bash
# Photographs the program under a virtual X server (Xvfb), connected to the virtual meter.
# Usage: scripts/screenshot.sh [connection|points|config-heat-system|config-total-heat|config-point|situations|archives|ledger|archive-chart|trend]
#                             [build-dir] [output.png]
#   connection  the connection tab after connecting            (default docs/screenshot-connection.png)
#   points      the points tab reading live values             (default docs/screenshot-points.png)
#   config-*    the configuration tab with heat system 2, the total heat or point 3 read
#                                                              (default docs/screenshot-config-*.png)
#   situations  the abnormal situations tab after reading heat system 2 (default docs/screenshot-situations.png)
#   archives    the archives tab after reading last month's daily archive (default docs/screenshot-archives.png)
#   ledger      the ledger window over last month's daily archive, heat system 1 (default docs/screenshot-ledger.png)
#   archive-chart  the archive chart window over a week of hourly records (the window alone)
#   trend       the points trend window after half a minute of live reading (the window alone)
# Tabs and buttons are clicked by their place in the fixed-size window.
set -euo pipefail
cd "$(dirname "$0")/.."
scene=${1:-connection}
case "$scene" in
  connection|points|config-heat-system|config-total-heat|config-point|situations|archives|ledger|archive-chart|trend) ;;
  *) echo "usage: $0 [connection|points|config-heat-system|config-total-heat|config-point|situations|archives|ledger|archive-chart|trend] [build-dir]" \
          "[output.png]" >&2
     exit 2 ;;
esac
build=$(cd "${2:-build}" && pwd)
out=$(realpath -m "${3:-docs/screenshot-$scene.png}")

sim_out=$(mktemp)
"$build/tamris-sim" >"$sim_out" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true; rm -f "$sim_out"' EXIT
for _ in $(seq 50); do grep -q '^PORT ' "$sim_out" && break; sleep 0.1; done
port=$(awk '/^PORT /{print $2; exit}' "$sim_out")
[ -n "$port" ] || { echo "screenshot: the virtual meter did not start" >&2; exit 1; }

# Inside the X server: start the program (it presses "Соединение" itself), give it time to connect and paint, play
# the scene, then photograph the whole screen.
xvfb-run -a -s "-screen 0 1457x830x24" bash -c '
  cd "$0"
  TAMRIS_PORT="$1" TAMRIS_AUTOCONNECT=1 ./tamris-monitor &
  app=$!
  # Presses the left button at x y, then waits the given seconds for the program to answer.
  click() { xdotool mousemove "$1" "$2" click 1; sleep "$3"; }
  sleep 3
  if [ "$3" = points ]; then
    click 211 51 0.5   # the tab "Точки"
    click 60 85 3      # "Чтение данных"
    xdotool mousemove 1400 800
  fi
  case "$3" in config-*)
    click 520 51 0.5   # the tab "Конфигурация системы"
    click 161 651 1.5  # "Считать конфигурацию каналов"
  esac
  if [ "$3" = config-heat-system ]; then
    click 512 116 2    # "Теплосистема 2": its formulas are read on the switch
  elif [ "$3" = config-total-heat ]; then
    click 775 116 0.5  # "Суммарная теплота"
    click 650 143 1    # "Прочитать"
  elif [ "$3" = config-point ]; then
    click 405 485 0.5  # point "3"
    click 463 669 1    # "Считать конфигурацию точки"
  fi
  if [ "$3" = situations ]; then
    click 676 51 0.5   # the tab "Нештат. ситуации"
    click 205 83 0.5   # "Теплосистема 2"
    click 63 112 2     # "Прочитать"
  fi
  if [ "$3" = ledger ] || [ "$3" = archives ]; then
    # Last month, from the day before it (the starting reading) to the first of this month.
    from=$(date -d "$(date +%Y-%m-01) -1 month -1 day" +"%d/%m/%y 00:00:00")
    to=$(date +"01/%m/%y 00:00:00")
    click 927 51 0.5   # the tab "Архивы"
    click 136 83 0.5   # "Суточный"
    xdotool mousemove 104 138 click 1 key ctrl+a type "$from"
    xdotool mousemove 270 138 click 1 key ctrl+a type "$to"
    click 396 110 5    # "Прочитать"
  fi
  if [ "$3" = ledger ]; then
    click 788 110 3    # "Отчет": the formulas of heat system 1 are read, the preview drawn
  fi
  case "$3" in config-*|situations|archives|ledger) xdotool mousemove 1400 800 ;; esac
  window=root
  if [ "$3" = archive-chart ]; then
    click 900 51 0.5   # the tab "Архивы"
    xdotool mousemove 104 138 click 1 key ctrl+a type "$(date -u -d "-7 days" +%d/%m/%y) 00:00:00"
    xdotool mousemove 270 138 click 1 key ctrl+a type "$(date -u +%d/%m/%y) 00:00:00"
    click 396 111 5    # "Прочитать"
    click 788 138 1.5  # "График"
    window=$(xdotool search --name "^График архива$" | head -1)
  elif [ "$3" = trend ]; then
    click 211 51 0.5   # the tab "Точки"
    click 60 79 0      # "Чтение данных"
    click 230 79 30    # "Тренд"
    window=$(xdotool search --name "^Тренд точек$" | head -1)
  fi
  import -window "$window" "$2"
  kill "$app"; wait "$app" 2>/dev/null || true
' "$build" "$port" "$out" "$scene"
echo "screenshot: $out"
