#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a temporary root and uses it as installed: the packaged
# virtual meter serves, the packaged launcher starts the program offscreen, connects, and the program's working files
# land in the per-user state directory, not in the home or the current directory.
#   tests/package/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
sim=""
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/tamris-monitor_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for need in libmodbus5 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins libqt6svg6; do
  [[ "$depends" == *"$need"* ]] || fail "Depends lacks $need: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/tamris-monitor usr/bin/tamris-sim usr/bin/tamris-cli usr/lib/tamris-monitor/tamris-monitor \
         usr/lib/tamris-monitor/c_files/main.so usr/share/applications/tamris-monitor.desktop \
         usr/share/icons/hicolor/scalable/apps/tamris-monitor.svg; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
exec_line=$(grep '^Exec=' "$root/usr/share/applications/tamris-monitor.desktop")
[ "$exec_line" = "Exec=tamris-monitor" ] || fail "desktop entry runs $exec_line"

home="$work/home"
mkdir -p "$home" "$work/cwd"
"$root/usr/bin/tamris-sim" >"$work/sim.out" &
sim=$!
for _ in $(seq 200); do grep -q '^PORT ' "$work/sim.out" && break; sleep 0.05; done
port=$(awk '/^PORT /{print $2; exit}' "$work/sim.out")
[ -n "$port" ] || fail "the packaged virtual meter named no port"

# A successful connect empties error.txt in the program's working directory: that file shows where it runs.
state="$home/.local/state/tamris-monitor"
(cd "$work/cwd" && exec env -u XDG_STATE_HOME HOME="$home" QT_QPA_PLATFORM=offscreen TAMRIS_PORT="$port" \
   TAMRIS_AUTOCONNECT=1 "$root/usr/bin/tamris-monitor" >"$work/app.out" 2>&1) &
app=$!
for _ in $(seq 600); do [ -e "$state/error.txt" ] && break; kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
[ -e "$state/error.txt" ] || { cat "$work/app.out" >&2; fail "the program never connected from the package"; }
[ "$(readlink -f "$state/c_files/main.so")" = "$(readlink -f "$root/usr/lib/tamris-monitor/c_files/main.so")" ] ||
  fail "the state directory does not link to the installed library"
[ ! -e "$work/cwd/error.txt" ] || fail "error.txt landed in the current directory"
[ ! -e "$home/error.txt" ] || fail "error.txt landed in the home directory"

kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true; app=""  # the line is the companion's now

# The companion runs from the package without a display and finds the installed device library from its own place.
(cd "$work/cwd" && env -u DISPLAY "$root/usr/bin/tamris-cli" --help >"$work/cli-help.out" 2>&1) ||
  { cat "$work/cli-help.out" >&2; fail "tamris-cli --help failed"; }
grep -q '^  archive' "$work/cli-help.out" || fail "tamris-cli --help names no archive command"
(cd "$work/cwd" && env -u DISPLAY "$root/usr/bin/tamris-cli" archive --port "$port" --address 1 --archive daily \
   --from "$(date -d '5 days ago' +%d/%m/%y) 00:00:00" --to "$(date -d '2 days ago' +%d/%m/%y) 00:00:00" --out "$work/cli" >"$work/cli.out" 2>&1) ||
  { cat "$work/cli.out" >&2; fail "tamris-cli archive failed from the package"; }
[ "$(grep -c $'\r$' "$work/cli/1-daily.csv")" = 4 ] || fail "tamris-cli wrote no heading and three records"
echo "package: $(basename "$deb") unpacked, started, connected; tamris-cli read an archive"
