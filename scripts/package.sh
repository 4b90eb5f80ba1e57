#!/usr/bin/env bash
# Builds the Debian package: build/tamris-monitor_<version>_<arch>.deb, installable with
#   sudo apt install ./build/tamris-monitor_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh build --program
(cd build && cpack -G DEB >/dev/null)
ls "$PWD"/build/tamris-monitor_*.deb
