#!/usr/bin/env bash
# Configures and builds into the given directory; extra arguments go to cmake's configure step.
# TAMRIS_WERROR=ON in the environment turns warnings into errors (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRIS_WERROR="${TAMRIS_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
