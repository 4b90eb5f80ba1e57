#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as Debian's tools do (lintian, appstreamcli, the
# hardening flags), then unpacks it into a temporary root and uses it as installed: the packaged virtual meter serves,
# the packaged launcher starts the program offscreen, connects, and the program's working files land in the per-user
# state directory, not in the home or the current directory.
#   tests/package/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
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
# What the programs load at run time, which dpkg-shlibdeps cannot see, beside what it finds.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libmodbus5 libqt6widgets6 libqt6serialport6 qt6-qpa-plugins libqt6svg6 qt6-translations-l10n \
            libqt6sql6-sqlite; do
  [[ ", $depends," == *", $need"[\ ,]* ]] || fail "Depends lacks $need: $depends"
done
[[ "$(dpkg-deb -f "$deb" Recommends Suggests)" == *libqt6sql6-psql* ]] ||
  fail "neither Recommends nor Suggests names the PostgreSQL driver"

# Every error and warning fails (overrides, each with its reason, in packaging/lintian-overrides). Lintian calls a
# binary without the hardening flags only an "info", so those tags are failed here by name.
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1 ||
  { cat "$work/lintian.out" >&2; fail "lintian"; }
! grep -E '^[EWI]: .*hardening-' "$work/lintian.out" || fail "lintian finds binaries without the hardening flags"

root="$work/root"
dpkg-deb -x "$deb" "$root"
doc=usr/share/doc/tamris-monitor
metainfo=usr/share/metainfo/io.github.tamris_monitor.tamris_monitor.metainfo.xml
for f in usr/bin/tamris-monitor usr/bin/tamris-sim usr/bin/tamris-cli usr/lib/tamris-monitor/tamris-monitor \
         usr/lib/tamris-monitor/c_files/main.so usr/share/applications/tamris-monitor.desktop \
         usr/share/icons/hicolor/scalable/apps/tamris-monitor.svg "$doc/copyright" "$doc/changelog.Debian.gz" \
         "$metainfo" usr/share/man/man1/tamris-monitor.1.gz usr/share/man/man1/tamris-cli.1.gz \
         usr/share/man/man1/tamris-sim.1.gz; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
exec_line=$(grep '^Exec=' "$root/usr/share/applications/tamris-monitor.desktop")
[ "$exec_line" = "Exec=tamris-monitor" ] || fail "desktop entry runs $exec_line"
changelog_version=$(dpkg-parsechangelog -l "$root/$doc/changelog.Debian.gz" -S Version)
[ "$changelog_version" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's newest entry is $changelog_version, the package $(dpkg-deb -f "$deb" Version)"
grep -qx 'License: GPL-3+' "$root/$doc/copyright" || fail "the copyright file names no GPL-3+ licence"

# The metainfo alone, and beside the desktop entry it names as it is installed.
appstreamcli validate --no-net --strict "$root/$metainfo" >"$work/appstream.out" 2>&1 &&
  appstreamcli validate-tree --no-net --strict "$root" >>"$work/appstream.out" 2>&1 ||
  { cat "$work/appstream.out" >&2; fail "appstreamcli"; }

# The man pages are the programs' own --help: the window's lists the environment it reads.
zcat "$root/usr/share/man/man1/tamris-monitor.1.gz" >"$work/tamris-monitor.1"
grep -qx '.SH ENVIRONMENT' "$work/tamris-monitor.1" && grep -q '^TAMRIS_PORT' "$work/tamris-monitor.1" ||
  fail "the tamris-monitor man page has no environment section from --help"

# Lintian cannot see _FORTIFY_SOURCE in clang's C++ (see packaging/lintian-overrides): the compile commands of the
# shipped sources show Debian's flags, and every shipped ELF is linked with immediate binding and read-only
# relocations.
# The prefix map names the directory dpkg-buildflags ran in, which only the build knows.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags=$(dpkg-buildflags --get CPPFLAGS; dpkg-buildflags --get CXXFLAGS | tr ' ' '\n' | grep -v '^-ffile-prefix-map=')
# Whole outputs are read before they are searched: grep -q ending a pipe early would fail it under pipefail.
commands=$(grep -F '"command": ' "$build/compile_commands.json")
for source in app/main.cpp cli/main.cpp sim/main.cpp link/device/device_link.cpp link/registers.cpp; do
  command=$(grep -F -- " -c $source_dir/$source\"" <<<"$commands" || true)
  [ -n "$command" ] || fail "no compile command of $source"
  for flag in $flags; do
    [[ "$command" == *" $flag "* ]] || fail "$source is compiled without $flag"
  done
done
for elf in usr/bin/tamris-cli usr/bin/tamris-sim usr/lib/tamris-monitor/tamris-monitor \
           usr/lib/tamris-monitor/c_files/main.so; do
  [[ "$(readelf --wide --dynamic "$root/$elf")" =~ FLAGS[^$'\n']*BIND_NOW ]] || fail "/$elf is not linked with -z now"
  [[ "$(readelf --wide --program-headers "$root/$elf")" == *GNU_RELRO* ]] || fail "/$elf is not linked with -z relro"
done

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

# Help and version from the path, with no display, no home and no device library in reach.
for option in help version; do
  (cd "$work/cwd" && env -u DISPLAY -u HOME -u XDG_STATE_HOME QT_QPA_PLATFORM=xcb "$root/usr/bin/tamris-monitor" \
     "--$option" >"$work/$option.out" 2>&1) || { cat "$work/$option.out" >&2; fail "tamris-monitor --$option failed"; }
done
grep -q '^  TAMRIS_PORT=' "$work/help.out" || fail "tamris-monitor --help lists no environment"
[ "$(cat "$work/version.out")" = "tamris-monitor $(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')" ] ||
  fail "tamris-monitor --version says \"$(cat "$work/version.out")\""

# The companion runs from the package without a display and finds the installed device library from its own place.
(cd "$work/cwd" && env -u DISPLAY "$root/usr/bin/tamris-cli" --help >"$work/cli-help.out" 2>&1) ||
  { cat "$work/cli-help.out" >&2; fail "tamris-cli --help failed"; }
grep -q '^  archive' "$work/cli-help.out" || fail "tamris-cli --help names no archive command"
(cd "$work/cwd" && env -u DISPLAY "$root/usr/bin/tamris-cli" archive --port "$port" --address 1 --archive daily \
   --from "$(date -d '5 days ago' +%d/%m/%y) 00:00:00" --to "$(date -d '2 days ago' +%d/%m/%y) 00:00:00" --out "$work/cli" >"$work/cli.out" 2>&1) ||
  { cat "$work/cli.out" >&2; fail "tamris-cli archive failed from the package"; }
[ "$(grep -c $'\r$' "$work/cli/1-daily.csv")" = 4 ] || fail "tamris-cli wrote no heading and three records"
echo "package: $(basename "$deb") unpacked, started, connected; tamris-cli read an archive"
