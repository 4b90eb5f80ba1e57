#!/usr/bin/env bash
# Sets up, builds, starts the virtual meter and the program with the meter's port already in the port box; stops the
# virtual meter when the program closes.
#   ./run.sh                      the program against the virtual meter (tamris-sim)
#   ./run.sh --port /dev/ttyUSB0  only the program, with that port preselected, for a real meter
# Extra arguments after "--" go to tamris-sim, e.g. ./run.sh -- --line-speed --baud 9600.
set -euo pipefail
cd "$(dirname "$0")"

port=""
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || { echo "run.sh: --port needs a path" >&2; exit 2; }; port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

./scripts/install-deps.sh
./scripts/build.sh build --program

# The program loads ./c_files/main.so relative to its working directory: it runs from the build directory.
if [ -n "$port" ]; then
  cd build
  TAMRIS_PORT="$port" exec ./tamris-monitor
fi

sim_out=$(mktemp)
./build/tamris-sim "${sim_args[@]}" >"$sim_out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -f "$sim_out"' EXIT
# The virtual meter names its pseudo-terminal on its first line: "PORT /dev/pts/N".
for _ in $(seq 100); do
  grep -q '^PORT ' "$sim_out" && break
  kill -0 "$sim" 2>/dev/null || { echo "run.sh: the virtual meter did not start" >&2; exit 1; }
  sleep 0.1
done
port=$(awk '/^PORT /{print $2; exit}' "$sim_out")
[ -n "$port" ] || { echo "run.sh: the virtual meter did not name its port" >&2; exit 1; }
echo "Virtual meter on $port (address 1). Press \"Соединение\" to connect."
cd build
TAMRIS_PORT="$port" ./tamris-monitor
