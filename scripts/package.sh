#!/usr/bin/env bash
# Builds the Debian package: build/tamris-monitor_<version>-<revision>_<arch>.deb, installable with
#   sudo apt install ./build/tamris-monitor_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --package
./scripts/build.sh build --program
# Only this build's package is left to install: an older version's would match the same glob.
rm -f build/tamris-monitor_*.deb
(cd build && cpack -G DEB >/dev/null)
ls "$PWD"/build/tamris-monitor_*.deb
