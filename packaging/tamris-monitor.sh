#!/bin/sh
# Starts the installed program. It loads c_files/main.so and writes error.txt relative to its working directory, so it
# runs from a per-user state directory that links to the installed library: never from the user's home or from
# wherever the launcher was started.
set -e
here=$(dirname "$(readlink -f "$0")")
libdir=$(readlink -f "$here/../lib/tamris-monitor")
# Help and version need no state directory (nor a home to make one in).
for arg; do
  case $arg in
    --) break ;;
    -h|--help|-V|--version) exec "$libdir/tamris-monitor" "$arg" ;;
  esac
done
state=${XDG_STATE_HOME:-${HOME:?HOME is not set}/.local/state}/tamris-monitor
mkdir -p "$state"
ln -sfn "$libdir/c_files" "$state/c_files"
cd "$state"
exec "$libdir/tamris-monitor" "$@"
